/*
 * Opens SFNT fonts with FreeType, shapes text with HarfBuzz and writes glyph outlines to a path.
 * shapeRun fills a GlyphRun in font design units, which appendOutline scales and turns into path
 * commands. Each thread has its own FreeType library, and each FontFace holds a reference to the
 * library it was opened with. The HarfBuzz font and buffer are created at the first shaping and
 * then reused.
 */
#include "text/FontFace.h"

#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <hb.h>

#include <cmath>
#include <cstdlib>

#include "foundation/SafeFile.h"

namespace Quorvane {
namespace Core {

namespace {

void* ftAlloc(FT_Memory, long size) { return std::malloc((size_t)size); }
void ftFree(FT_Memory, void* block) { std::free(block); }
void* ftRealloc(FT_Memory, long, long size, void* block) { return std::realloc(block, (size_t)size); }

// One allocator for every thread's library; it outlives them all.
FT_MemoryRec_ gMemory = {nullptr, ftAlloc, ftFree, ftRealloc};

struct ThreadLibrary {
    FT_Library library = nullptr;
    // Drops only the thread's own reference; the library lives on while a FontFace still holds
    // one.
    ~ThreadLibrary() {
        if (library) FT_Done_Library(library);
    }
};

// State passed through the outline callbacks for one glyph; the pen is in design units and open
// marks an unclosed contour.
struct OutlineSink {
    GlyphPath* path;
    double scale;
    double penX;
    double penY;
    bool open;

    void map(const FT_Vector* v, double& x, double& y) const {
        // The pen is added before scaling, and y is negated because font outlines point up: with
        // pen (500, 0) and scale 0.01, point (100, 700) becomes (6, -7).
        x = ((double)v->x + penX) * scale;
        y = -((double)v->y + penY) * scale;
    }
};

int moveTo(const FT_Vector* to, void* user) {
    OutlineSink* sink = static_cast<OutlineSink*>(user);
    // FreeType announces the start of a contour but not its end, so each start closes the contour
    // before it; appendOutline closes the last.
    if (sink->open) sink->path->close();
    double x, y;
    sink->map(to, x, y);
    sink->path->moveTo(x, y);
    sink->open = true;
    return 0;
}

int lineTo(const FT_Vector* to, void* user) {
    OutlineSink* sink = static_cast<OutlineSink*>(user);
    double x, y;
    sink->map(to, x, y);
    sink->path->lineTo(x, y);
    return 0;
}

int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    OutlineSink* sink = static_cast<OutlineSink*>(user);
    double x1, y1, x2, y2;
    sink->map(control, x1, y1);
    sink->map(to, x2, y2);
    sink->path->quadTo(x1, y1, x2, y2);
    return 0;
}

int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    OutlineSink* sink = static_cast<OutlineSink*>(user);
    double x1, y1, x2, y2, x3, y3;
    sink->map(c1, x1, y1);
    sink->map(c2, x2, y2);
    sink->map(to, x3, y3);
    sink->path->cubicTo(x1, y1, x2, y2, x3, y3);
    return 0;
}

// The two zeros are shift and delta, so coordinates arrive unchanged and only map scales them.
const FT_Outline_Funcs kOutlineFuncs = {moveTo, lineTo, conicTo, cubicTo, 0, 0};

}  // namespace

// A failed creation leaves the holder empty, so the next call tries again and callers must handle
// null.
FT_Library FontFace::threadLibrary() {
    thread_local ThreadLibrary holder;
    if (!holder.library) {
        FT_Library library = nullptr;
        if (FT_New_Library(&gMemory, &library) == 0) {
            // FT_New_Library accepts a custom allocator but registers no modules; without this
            // call no font format could be opened.
            FT_Add_Default_Modules(library);
            FT_Set_Default_Properties(library);
            holder.library = library;
        }
    }
    return holder.library;
}

bool FontFace::countFaces(const std::string& path, long& count, unsigned& error) {
    count = 0;
    FT_Library library = threadLibrary();
    if (!library) {
        error = FT_Err_Cannot_Open_Resource;
        return false;
    }
    if (!SafeFile::isRegular(path, "Font file")) {
        error = FT_Err_Cannot_Open_Resource;
        return false;
    }
    FT_Face face = nullptr;
    // Index -1 asks FreeType only to recognise the file and report its number of faces.
    const FT_Error err = FT_New_Face(library, path.c_str(), -1, &face);
    if (err != 0 || !face) {
        error = err ? (unsigned)err : (unsigned)FT_Err_Unknown_File_Format;
        return false;
    }
    count = face->num_faces;
    FT_Done_Face(face);
    error = 0;
    return true;
}

// The caller owns the returned object; on failure the result is null and error is nonzero.
FontFace* FontFace::open(const std::string& path, long index, unsigned& error) {
    FT_Library library = threadLibrary();
    if (!library) {
        error = FT_Err_Cannot_Open_Resource;
        return nullptr;
    }
    if (!SafeFile::isRegular(path, nullptr)) {
        error = FT_Err_Cannot_Open_Resource;
        return nullptr;
    }
    FT_Face face = nullptr;
    const FT_Error err = FT_New_Face(library, path.c_str(), index, &face);
    if (err != 0 || !face) {
        error = err ? (unsigned)err : (unsigned)FT_Err_Unknown_File_Format;
        return nullptr;
    }
    // metrics reads SFNT tables and divides by the em size, so both are required here. No FontFace
    // owns the face yet, so it is released by hand.
    if (!FT_IS_SFNT(face) || face->units_per_EM == 0) {
        FT_Done_Face(face);
        error = FT_Err_Unknown_File_Format;
        return nullptr;
    }
    error = 0;
    return new FontFace(library, face, path, index);
}

FontFace::FontFace(FT_Library library, FT_Face face, const std::string& path, long index)
    : mLibrary(library), mFace(face), mPath(path), mIndex(index), mUnitsPerEm(face->units_per_EM) {
    // Balanced by FT_Done_Library in the destructor.
    FT_Reference_Library(mLibrary);
    mNames = FontFaceNames::fromFace(face);
}

FontFace::~FontFace() {
    if (mHbBuffer) hb_buffer_destroy(mHbBuffer);
    if (mHbFont) hb_font_destroy(mHbFont);
    // The face must go before the library reference, because releasing the last reference destroys
    // the library and its remaining faces.
    FT_Done_Face(mFace);
    FT_Done_Library(mLibrary);
}

FontMetrics FontFace::metrics(float size) const {
    FontMetrics m;
    m.size = size;
    // At size 20 with 1000 units per em the scale is 0.02, so an ascender of 800 becomes 16.
    const double scale = (double)size / (double)mUnitsPerEm;
    const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(mFace, FT_SFNT_HHEA));
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(mFace, FT_SFNT_OS2));
    const TT_VertHeader* vhea = static_cast<const TT_VertHeader*>(FT_Get_Sfnt_Table(mFace, FT_SFNT_VHEA));
    const TT_Header* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(mFace, FT_SFNT_HEAD));
    const TT_Postscript* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(mFace, FT_SFNT_POST));

    double ascender = hhea ? hhea->Ascender : 0, descender = hhea ? hhea->Descender : 0;
    double lineGap = hhea ? hhea->Line_Gap : 0;
    // fsSelection bit 7: USE_TYPO_METRICS.
    if (os2 && (os2->fsSelection & 0x80)) {
        ascender = os2->sTypoAscender;
        descender = os2->sTypoDescender;
        lineGap = os2->sTypoLineGap;
    }
    m.ascent = (float)(ascender * scale);
    m.descent = (float)(std::fabs(descender) * scale);
    m.lineGap = (float)(lineGap * scale);
    if (vhea) {
        m.vAscent = (float)(vhea->Ascender * scale);
        m.vDescent = (float)(vhea->Descender * scale);
    }
    // The two heights exist from table version 2 on; 0xFFFF is FreeType's mark for an absent
    // table.
    if (os2 && os2->version >= 2 && os2->version != 0xFFFF) {
        m.xHeight = (float)(os2->sxHeight * scale);
        m.capHeight = (float)(os2->sCapHeight * scale);
    }
    if (os2) {
        m.strikethroughPosition = (float)(-os2->yStrikeoutPosition * scale);
        m.strikethroughThickness = (float)(os2->yStrikeoutSize * scale);
    }
    if (head) {
        m.xMin = (float)(head->xMin * scale);
        // Negating y swaps the ends of the box: at scale 0.01, a font range of -200 to 900 becomes
        // -9 to 2.
        m.yMin = (float)(-head->yMax * scale);
        m.xMax = (float)(head->xMax * scale);
        m.yMax = (float)(-head->yMin * scale);
    }
    if (post) {
        m.underlinePosition = (float)(-post->underlinePosition * scale);
        m.underlineThickness = (float)(post->underlineThickness * scale);
    }
    return m;
}

bool FontFace::prepareShaping() {
    // The outcome of the first attempt is final, so a file that failed to load is not read again.
    if (mShapingTried) return mHbFont != nullptr;
    mShapingTried = true;
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(mPath.c_str());
    if (!blob) return false;
    hb_face_t* face = hb_face_create(blob, (unsigned)mIndex);
    // HarfBuzz counts references: the face keeps the blob and the font keeps the face, so the
    // local ones can go.
    hb_blob_destroy(blob);
    // Design units: advances are read unhinted from the font's own tables.
    mHbFont = hb_font_create(face);
    hb_face_destroy(face);
    hb_font_set_scale(mHbFont, (int)mUnitsPerEm, (int)mUnitsPerEm);
    mHbBuffer = hb_buffer_create();
    return true;
}

bool FontFace::hasGlyph(uint32_t codepoint) const { return FT_Get_Char_Index(mFace, codepoint) != 0; }

bool FontFace::shapeRun(const uint32_t* text, int length, int start, int count, bool rightToLeft, uint32_t script,
                        GlyphRun& run) {
    run.glyphs.clear();
    if (!prepareShaping()) return false;
    hb_buffer_clear_contents(mHbBuffer);
    // The whole text is passed as context, for example for joining letters, but only count
    // codepoints from start are shaped. Clusters are therefore indices into text, not into the
    // run.
    hb_buffer_add_utf32(mHbBuffer, text, length, (unsigned)start, count);
    hb_buffer_set_direction(mHbBuffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    if (script != 0) hb_buffer_set_script(mHbBuffer, hb_script_from_iso15924_tag(script));
    // Fills in only what is still unset, such as a script left at 0; the direction set above
    // stays.
    hb_buffer_guess_segment_properties(mHbBuffer);
    hb_shape(mHbFont, mHbBuffer, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(mHbBuffer, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(mHbBuffer, &n);
    run.glyphs.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        run.glyphs.push_back({info[i].codepoint, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset, info[i].cluster});
    return true;
}

void FontFace::appendOutline(const GlyphRun& run, double scale, GlyphPath& out) const {
    double pen = 0.0;
    for (const GlyphRun::Glyph& glyph : run.glyphs) {
        // Unscaled loading keeps outlines in the same design units as the shaped advances. A glyph
        // without an outline draws nothing but still moves the pen.
        if (FT_Load_Glyph(mFace, glyph.id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            mFace->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            OutlineSink sink{&out, scale, pen + glyph.xOffset, (double)glyph.yOffset, false};
            FT_Outline_Decompose(&mFace->glyph->outline, &kOutlineFuncs, &sink);
            // A glyph with no contours, such as a space, never opens one, so nothing is closed.
            if (sink.open) out.close();
        }
        pen += glyph.xAdvance;
    }
}

}  // namespace Core
}  // namespace Quorvane
