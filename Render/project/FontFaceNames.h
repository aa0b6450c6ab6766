// Family, style and PostScript names of a font face, read with FreeType.
// The font registry and the text engine both name faces through this class,
// so that registry lookups and text layout agree.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace Quorvane {
namespace Core {

class FontFaceNames {
public:
    std::string mFamily;
    std::string mStyle;  // empty when the subfamily repeats the end of the family
    std::string mPostScriptName;
    // A TrueType or OpenType face with a design grid: one the text engine draws.
    bool mDrawable = false;
    // Neither bold nor italic.
    bool mUpright = false;

    // The process's FreeType library, created at first use; null when
    // FreeType cannot be initialised.
    static FT_Library library();

    // Names of an open face: family and subfamily from the name table
    // (typographic names first), FreeType's names for other formats.
    static FontFaceNames fromFace(FT_Face face);

    // Number of faces in a font file; -1 when it is not font data FreeType reads.
    static long faceCount(const std::string& path);
    // Opens face index of a font file and reads its names.
    static bool read(const std::string& path, long index, FontFaceNames& out);
};

}  // namespace Core
}  // namespace Quorvane
