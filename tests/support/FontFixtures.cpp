/*
 * Finds installed fonts through fontconfig and makes font files for tests. The lookups return
 * plain strings and code points, so no fontconfig object outlives a call. makeFontCollection joins
 * whole fonts into one file and rewrites their table offsets with the big-endian helpers.
 */
#include "FontFixtures.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include <fontconfig/fontconfig.h>

namespace qvtest {

namespace {

uint32_t be32(const std::string& s, size_t at) {
    // Bytes pass through uint8_t first, since a signed char of 0x80 or more would spread its sign
    // over the higher bits.
    return ((uint32_t)(uint8_t)s[at] << 24) | ((uint32_t)(uint8_t)s[at + 1] << 16) |
           ((uint32_t)(uint8_t)s[at + 2] << 8) | (uint32_t)(uint8_t)s[at + 3];
}

void putBe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (char)((v >> (24 - 8 * i)) & 0xFF);
}

}  // namespace

std::string dejaVuFolder() { return "/usr/share/fonts/truetype/dejavu"; }

std::string systemSansFace() {
    if (!FcInit()) return "";
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    // FcFontMatch expects both substitutions to have been applied to the pattern: first the
    // configuration's rules, then the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* face = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* value = nullptr;
    // The string belongs to the matched pattern, so it is copied into file before that pattern is
    // destroyed.
    if (face && FcPatternGetString(face, FC_FILE, 0, &value) == FcResultMatch && value)
        file = reinterpret_cast<const char*>(value);
    if (face) FcPatternDestroy(face);
    FcPatternDestroy(pattern);
    return file;
}

std::vector<uint32_t> codePointsNoInstalledFontHas(const std::vector<uint32_t>& codePoints) {
    std::vector<uint32_t> missing;
    const bool started = FcInit();
    for (uint32_t cp : codePoints) {
        // Without fontconfig no font can be found, so every code point counts as missing.
        if (!started) {
            missing.push_back(cp);
            continue;
        }
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar(wanted, cp);
        // FcFontList returns fonts whose character set contains this one, so an empty list means
        // no scalable font has the code point.
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
        if (!fonts || fonts->nfont == 0) missing.push_back(cp);
        if (fonts) FcFontSetDestroy(fonts);
        FcObjectSetDestroy(objects);
        FcCharSetDestroy(wanted);
        FcPatternDestroy(pattern);
    }
    return missing;
}

std::string fixtureFont(const std::string& name) { return std::string(QV_FIXTURES_DIR) + "/fonts/" + name; }

std::string readBinaryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBinaryFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Each input must be a readable single font, as its table count is read without a length check.
std::string makeFontCollection(const std::vector<std::string>& fontFiles) {
    // Twelve fixed bytes and a 4-byte offset per font: two fonts make 20.
    const size_t headerSize = 12 + 4 * fontFiles.size();
    std::string header(headerSize, '\0');
    header.replace(0, 4, "ttcf");
    putBe32(header, 4, 0x00010000);
    putBe32(header, 8, (uint32_t)fontFiles.size());
    std::string body;
    for (size_t i = 0; i < fontFiles.size(); ++i) {
        std::string font = readBinaryFile(fontFiles[i]);
        while (font.size() % 4) font += '\0';
        const uint32_t base = (uint32_t)(headerSize + body.size());
        putBe32(header, 12 + 4 * i, base);
        // Table offsets of a collection count from the start of the file.
        const unsigned tables = ((unsigned)(uint8_t)font[4] << 8) | (uint8_t)font[5];
        for (unsigned t = 0; t < tables; ++t) {
            // Table records are 16 bytes after a 12-byte font header, with the offset at byte 8 of
            // each, so record 1 has it at 36. If the font's base is 1020, a table at 300 moves to
            // 1320.
            const size_t record = 12 + 16 * t + 8;
            putBe32(font, record, be32(font, record) + base);
        }
        body += font;
    }
    return header + body;
}

std::string writeBitmapFont(const std::string& path) {
    // CHARS must match the number of glyph blocks, and BITMAP needs one row for each of the 8 rows
    // given by BBX.
    writeBinaryFile(path,
                    "STARTFONT 2.1\nFONT -misc-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                    "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 3\nFAMILY_NAME \"Tiny\"\n"
                    "FONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\n"
                    "SWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\nFF\n81\n81\n81\n81\n81\n81\nFF\n"
                    "ENDCHAR\nENDFONT\n");
    return path;
}

}  // namespace qvtest
