// Font files for font tests: the system's DejaVu fonts, font collections
// assembled from them and the small generated fixture fonts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Folder of the DejaVu fonts shipped by fonts-dejavu-core.
std::string dejaVuFolder();
// The face file fontconfig gives for "sans-serif": the system's default face,
// DejaVu Sans on one machine, Noto Sans on another. Empty when fontconfig
// cannot start.
std::string systemSansFace();
// Those of the code points no installed scalable font has, in their order:
// the ones a text falls back to boxes for on this machine.
std::vector<uint32_t> codePointsNoInstalledFontHas(const std::vector<uint32_t>& codePoints);
// Path of a generated test font under tests/fixtures/fonts (see the script there).
std::string fixtureFont(const std::string& name);

// Writes a one-glyph BDF bitmap font: a face FreeType opens that is no
// TrueType or OpenType face. Returns the path.
std::string writeBitmapFont(const std::string& path);

// A TrueType collection holding the given TrueType files as its faces, in order.
std::string makeFontCollection(const std::vector<std::string>& fontFiles);

std::string readBinaryFile(const std::string& path);
void writeBinaryFile(const std::string& path, const std::string& bytes);

}  // namespace qvtest
