// Dotted template format versions ("major.minor[.patch[.extra]]") and their
// comparison.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

class VersionManager {
public:
    explicit VersionManager(const std::string& text);

    // Parses the text into the numbers and the extra part; numbers read before
    // a failure keep their values.
    bool init(const std::string& text);
    bool isValid() const { return mIsValid; }
    static bool isValid(const std::string& text);
    static bool isDigitString(const std::string& text);

    // 1 newer, -1 older, 0 equal; the patch counts only with withPatch.
    int compare(const VersionManager& other, bool withPatch) const;
    // Against the engine's own version.
    int compareWithCurrentVersion(bool withPatch) const;
    static int compareVersion(const std::string& lhs, const std::string& rhs, bool withPatch);
    // "major.minor.patch.extra"; the last "." is written also for an empty extra.
    static std::string createVersion(unsigned int major, unsigned int minor, unsigned int patch,
                                     const std::string& extra);

    int getMajor() const { return mMajor; }
    int getMinor() const { return mMinor; }
    int getPatch() const { return mPatch; }
    const std::string& getExtra() const { return mExtra; }
    const std::string& getText() const { return mText; }

private:
    bool mIsValid = false;
    int mMajor = 0;
    int mMinor = 0;
    int mPatch = 0;
    std::string mExtra;
    std::string mText;
};

}  // namespace Core
}  // namespace Quorvane
