/*
 * Converts text between Java's UTF-16 and UTF-8 and carries strings across JNI on top of those
 * conversions. Both directions decode to a code point first, then append it in the other encoding,
 * replacing malformed input instead of failing. Reading a list or an array goes through the
 * single-string reader and stops at the first failure, so results stored before it remain.
 */
#include "tasks/JniStrings.h"

#include "log/corelog.h"

namespace JniStrings {

namespace {
constexpr uint32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF with surrogates already replaced; it checks neither. The
// lead byte's high bits give the length: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, uint32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // The remaining 20 bits are split ten and ten: 0x1F600 leaves 0xF600, giving D83D and
        // DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

std::string utf8FromUtf16(const char16_t* units, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const uint32_t u = units[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts as unpaired.
        if (isHigh(u) && i + 1 < length && isLow(units[i + 1])) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, isHigh(u) || isLow(u) ? kReplacement : u);
        }
    }
    return out;
}

std::u16string utf16FromUtf8(const std::string& text) {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = bytes[i];
        size_t extra = 0;
        uint32_t c = 0;
        uint32_t least = 0;
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            // C0 and C1 are left out because they could only begin overlong forms of ASCII.
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, c = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, c = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, c = b & 0x07, least = 0x10000;
        } else {
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        size_t k = 1;
        // Stops at the first byte that is no continuation, leaving it to be decoded afresh: E2 82
        // 41 ends with k = 2, giving one U+FFFD and then "A".
        for (; k <= extra && i + k < n && (bytes[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
        // `least` rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
        if (k <= extra || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // A broken sequence: one replacement for what was taken.
            out += static_cast<char16_t>(kReplacement);
            i += k;
            continue;
        }
        appendUtf16(out, c);
        i += k;
    }
    return out;
}

bool readString(JNIEnv* env, jstring text, std::string& out) {
    if (!text) return false;
    const jsize length = env->GetStringLength(text);
    const jchar* units = env->GetStringChars(text, nullptr);
    if (!units) return false;
    // The length is passed along because the units need not end in a zero; embedded zeros survive.
    out = utf8FromUtf16(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(length));
    env->ReleaseStringChars(text, units);
    return true;
}

bool readStrings(JNIEnv* env, std::initializer_list<StringArg> args) {
    for (const StringArg& arg : args) {
        if (!readString(env, arg.first, *arg.second)) {
            VELogError("Jni get string parameters error");
            return false;
        }
    }
    return true;
}

// Appends to `out` without clearing it.
bool readStringArray(JNIEnv* env, jobjectArray array, std::vector<std::string>& out) {
    if (!array) {
        VELogError("Jni get array parameters error");
        return false;
    }
    const jsize length = env->GetArrayLength(array);
    for (jsize i = 0; i < length; ++i) {
        auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        std::string text;
        const bool ok = readString(env, element, text);
        // Frees each reference within the loop, as local references otherwise pile up until the
        // native returns.
        if (element) env->DeleteLocalRef(element);
        if (!ok) {
            VELogError("Jni get string parameters error");
            return false;
        }
        out.push_back(std::move(text));
    }
    return true;
}

jstring newString(JNIEnv* env, const std::string& text) {
    const std::u16string units = utf16FromUtf8(text);
    // NewString takes UTF-16 with a length; NewStringUTF would expect JNI's modified UTF-8, which
    // encodes supplementary characters differently.
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

}  // namespace JniStrings
