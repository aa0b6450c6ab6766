/*
 * Opens font files with FreeType and turns their name records into UTF-8 family, style and
 * PostScript names. A caller asks faceCount for the number of faces, then calls read for each
 * index; read opens the face, lets fromFace collect the names and closes it again. For SFNT faces
 * the name table is searched by record rank, and the winning record is decoded according to its
 * platform. Both file functions share one FT_Library and hold gFaceLock from before the face is
 * opened until it is freed.
 */
#include "project/FontFaceNames.h"

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <mutex>

#include "foundation/SafeFile.h"

namespace Quorvane {
namespace Core {

namespace {

// Faces of one FT_Library must not be created or freed concurrently.
std::mutex gFaceLock;

// Writes one code point as one to four bytes, six payload bits in each continuation byte: U+20AC
// becomes E2 82 AC. The value is not checked here; utf16BEToUtf8 replaces lone surrogates before
// calling.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// Takes the bytes in pairs, high byte first; an odd last byte is dropped.
std::string utf16BEToUtf8(const FT_Byte* s, FT_UInt length) {
    std::string out;
    for (FT_UInt i = 0; i + 1 < length; i += 2) {
        uint32_t unit = ((uint32_t)s[i] << 8) | s[i + 1];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
            uint32_t low = ((uint32_t)s[i + 2] << 8) | s[i + 3];
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600. The extra step of 2 below, added to the loop's own, skips all four
                // bytes.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner becomes the replacement character. Only its own two
        // bytes are consumed, so the unit after it is still decoded.
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        appendUtf8(out, unit);
    }
    return out;
}

// Mac Roman names are rare fallbacks; bytes above 0x7F are read as Latin-1.
std::string latin1ToUtf8(const FT_Byte* s, FT_UInt length) {
    std::string out;
    // Each byte is its own code point, so 0xE9 comes out as the two bytes C3 A9.
    for (FT_UInt i = 0; i < length; ++i) appendUtf8(out, s[i]);
    return out;
}

// Rank of a name record: Windows Unicode English first, then other Windows
// Unicode names, Unicode platform names and Mac Roman names; 0 when unusable.
int recordRank(const FT_SfntName& name) {
    if (name.platform_id == TT_PLATFORM_MICROSOFT &&
        (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_UCS_4 ||
         name.encoding_id == TT_MS_ID_SYMBOL_CS))
        return name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES ? 4 : 3;
    if (name.platform_id == TT_PLATFORM_APPLE_UNICODE) return 2;
    if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN &&
        name.language_id == TT_MAC_LANGID_ENGLISH)
        return 1;
    return 0;
}

// Goes through all records with this name id and decodes the best one, or returns an empty string
// when none is usable. The record's bytes belong to the face, so the face must stay open until
// this returns.
std::string sfntName(FT_Face face, FT_UShort nameId) {
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    int bestRank = 0;
    FT_SfntName best{};
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != nameId) continue;
        const int rank = recordRank(name);
        // The strict comparison keeps the first of several records with equal rank.
        if (rank > bestRank) {
            bestRank = rank;
            best = name;
        }
    }
    if (bestRank == 0) return std::string();
    if (best.platform_id == TT_PLATFORM_MACINTOSH) return latin1ToUtf8(best.string, best.string_len);
    // Ranks 2 to 4 are all stored as big-endian UTF-16; only the Macintosh record holds single
    // bytes.
    return utf16BEToUtf8(best.string, best.string_len);
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test comes first, as the subtraction would wrap around for a text shorter than end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

FT_Library FontFaceNames::library() {
    // The initialiser runs once even when threads arrive together. A failure is kept as well:
    // later calls get null without another try.
    static FT_Library sLibrary = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
        return lib;
    }();
    return sLibrary;
}

FontFaceNames FontFaceNames::fromFace(FT_Face face) {
    FontFaceNames names;
    if (!face) return names;
    if (FT_IS_SFNT(face)) {
        names.mFamily = sfntName(face, TT_NAME_ID_TYPOGRAPHIC_FAMILY);
        // Family and style fall back separately, so a face with only a typographic family still
        // gets its style from the older record.
        if (names.mFamily.empty()) names.mFamily = sfntName(face, TT_NAME_ID_FONT_FAMILY);
        names.mStyle = sfntName(face, TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY);
        if (names.mStyle.empty()) names.mStyle = sfntName(face, TT_NAME_ID_FONT_SUBFAMILY);
    } else {
        if (face->family_name) names.mFamily = face->family_name;
        if (face->style_name) names.mStyle = face->style_name;
    }
    // A family "Foo Bold" with style "Bold" keeps the family and loses the style, so the registry
    // files it under the empty style.
    if (!names.mStyle.empty() && endsWith(names.mFamily, names.mStyle)) names.mStyle.clear();
    if (const char* ps = FT_Get_Postscript_Name(face)) names.mPostScriptName = ps;
    names.mDrawable = FT_IS_SFNT(face) && face->units_per_EM != 0;
    names.mUpright = (face->style_flags & (FT_STYLE_FLAG_ITALIC | FT_STYLE_FLAG_BOLD)) == 0;
    return names;
}

long FontFaceNames::faceCount(const std::string& path) {
    FT_Library lib = library();
    if (!lib) return -1;
    std::lock_guard<std::mutex> lock(gFaceLock);
    if (!SafeFile::isRegular(path, nullptr)) return -1;
    FT_Face face = nullptr;
    // Index -1 asks FreeType only to recognise the file and report num_faces; no particular face
    // is loaded.
    if (FT_New_Face(lib, path.c_str(), -1, &face) != 0 || !face) return -1;
    const long count = face->num_faces;
    FT_Done_Face(face);
    return count;
}

bool FontFaceNames::read(const std::string& path, long index, FontFaceNames& out) {
    FT_Library lib = library();
    if (!lib || index < 0) return false;
    std::lock_guard<std::mutex> lock(gFaceLock);
    if (!SafeFile::isRegular(path, nullptr)) return false;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), index, &face) != 0 || !face) return false;
    // The names are copied into strings here, before the face that owns the originals is freed. On
    // the failing paths above, out is left untouched.
    out = fromFace(face);
    FT_Done_Face(face);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
