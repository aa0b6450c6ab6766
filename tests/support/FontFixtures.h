// Font files for registry tests: copies of the system's DejaVu fonts and
// font collections assembled from them.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// Folder of the DejaVu fonts shipped by fonts-dejavu-core.
std::string dejaVuFolder();

// A TrueType collection holding the given TrueType files as its faces, in order.
std::string makeFontCollection(const std::vector<std::string>& fontFiles);

std::string readBinaryFile(const std::string& path);
void writeBinaryFile(const std::string& path, const std::string& bytes);

}  // namespace qvtest
