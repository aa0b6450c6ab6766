#include "TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace qvtest {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& tag) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / ("qv_" + tag + "_XXXXXX")).string();
    if (!ec && mkdtemp(&pattern[0])) mPath = pattern;
}

TempFolder::~TempFolder() {
    if (mPath.empty()) return;
    std::error_code ec;
    fs::remove_all(mPath, ec);
}

}  // namespace qvtest
