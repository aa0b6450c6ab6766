/*
 * Wraps mkdtemp and std::filesystem; an empty mPath means no folder was made, and the destructor
 * then deletes nothing.
 */
#include "TempFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qvtest {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& tag) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / ("qv_" + tag + "_XXXXXX")).string();
    // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer, which holds the real
    // path afterwards.
    if (!ec && mkdtemp(&pattern[0])) mPath = pattern;
}

TempFolder::~TempFolder() {
    if (mPath.empty()) return;
    std::error_code ec;
    fs::remove_all(mPath, ec);
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(mPath, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qvtest
