/*
 * Splits a dotted version text into three numbers and a free extra part, then compares two such
 * versions number by number. The constructor runs init at once and keeps its result, so isValid
 * answers without parsing again. The comparison does not look at validity: a text that failed
 * takes part with the numbers read before the failure and zeros for the rest, so a caller that
 * must tell a bad text from an old version has to ask isValid.
 */
#include "project/VersionManager.h"

#include <charconv>
#include <cstdio>

#include "common/QVCommon.h"

namespace Quorvane {
namespace Core {

namespace {

// Decimal digits only (checked by the caller); false when the value does not
// fit an int.
bool toNumber(const std::string& digits, int& out) {
    int value = 0;
    const char* begin = digits.data();
    const char* end = begin + digits.size();
    std::from_chars_result r = std::from_chars(begin, end, value);
    // A value such as 2147483648 sets an error in r.ec, and `out` then keeps what it held.
    if (r.ec != std::errc() || r.ptr != end) return false;
    out = value;
    return true;
}

}  // namespace

VersionManager::VersionManager(const std::string& text) : mText(text) {
    mIsValid = init(text);
}

bool VersionManager::isValid(const std::string& text) {
    return VersionManager(text).isValid();
}

bool VersionManager::isDigitString(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool VersionManager::init(const std::string& text) {
    int count = 0;
    size_t start = 0;
    size_t dot;
    while ((dot = text.find('.', start)) != std::string::npos) {
        ++count;
        const std::string part = text.substr(start, dot - start);
        if (part.empty()) return false;
        // Only the first three parts must be digits; in "7.2.1.beta.4" the fourth, "beta", is
        // taken as the extra.
        if (count <= 3 && !isDigitString(part)) return false;
        start = dot + 1;
        switch (count) {
            case 1:
                if (!toNumber(part, mMajor)) return false;
                break;
            case 2:
                if (!toNumber(part, mMinor)) return false;
                break;
            case 3:
                if (!toNumber(part, mPatch)) return false;
                break;
            case 4:
                mExtra = part;
                break;
            default:
                break;
        }
    }
    // What follows the last dot is handled here: "7.2" leaves the loop with count 1 and the tail
    // "2" becomes the minor number. A text that ends in a dot, such as "7.2.1.", has no tail and
    // passes by its count of 3.
    if (count < 4 && start < text.size()) {
        const std::string tail = text.substr(start);
        if (count == 3) {
            mExtra = tail;
            return true;
        }
        if (!isDigitString(tail)) return false;
        switch (count) {
            case 2:
                return toNumber(tail, mPatch);
            case 1:
                return toNumber(tail, mMinor);
            default:
                toNumber(tail, mMajor);
                return false;  // a version needs at least two numbers
        }
    }
    return count > 1;
}

int VersionManager::compare(const VersionManager& other, bool withPatch) const {
    if (mMajor != other.mMajor) return mMajor > other.mMajor ? 1 : -1;
    if (mMinor != other.mMinor) return mMinor > other.mMinor ? 1 : -1;
    if (!withPatch) return 0;
    if (mPatch != other.mPatch) return mPatch > other.mPatch ? 1 : -1;
    return 0;
}

int VersionManager::compareWithCurrentVersion(bool withPatch) const {
    return compare(VersionManager(QVVersion()), withPatch);
}

int VersionManager::compareVersion(const std::string& lhs, const std::string& rhs, bool withPatch) {
    return VersionManager(lhs).compare(VersionManager(rhs), withPatch);
}

std::string VersionManager::createVersion(unsigned int major, unsigned int minor, unsigned int patch,
                                          const std::string& extra) {
    char buffer[64];
    // Three 32-bit values of up to ten digits, three dots and the terminator take 34 bytes, so
    // nothing is cut off.
    snprintf(buffer, sizeof(buffer), "%u.%u.%u.", major, minor, patch);
    return buffer + extra;
}

}  // namespace Core
}  // namespace Quorvane
