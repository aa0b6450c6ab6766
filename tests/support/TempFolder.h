// The one temporary folder of the tests: made fresh under the system's
// temporary directory and removed with everything in it by the destructor.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

class TempFolder {
public:
    // "<tmp>/qv_<tag>_XXXXXX".
    explicit TempFolder(const std::string& tag = "media");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Without a trailing "/"; empty when the folder could not be made.
    const std::string& path() const { return mPath; }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const { return mPath + "/" + relative; }
    // The names in the folder (hidden ones too), sorted.
    std::vector<std::string> entries() const;

private:
    std::string mPath;
};

}  // namespace qvtest
