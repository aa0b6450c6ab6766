/*
 * Reads typed values out of parsed JSON and reports those of the wrong kind. A lookup by key finds
 * the member, a one-value reader checks its kind before writing the result, and the keyed readers
 * join the two and pass a mismatch to unusable. That goes to the thread's innermost active
 * ReadPlace, a scope object that knows which file and owner to name and logs a repeated complaint
 * once; with no such place nothing is logged. Separately, namedFiles and filesUnderKeys walk a
 * whole document for strings that name existing files.
 */
#include "foundation/JsonFields.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "foundation/FileManager.h"
#include "foundation/JsonReader.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {
namespace Json {

// The object test comes first because FindMember may only be called on an object; any other value
// counts as not having the key.
const rapidjson::Value* member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const rapidjson::Value* arrayMember(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = member(object, key);
    return v && v->IsArray() ? v : nullptr;
}

const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = member(object, key);
    return v && v->IsObject() ? v : nullptr;
}

// For a key written twice the last value wins: {"a":1,"a":2} gives 2 here, where member stops at
// the 1. So the scan has no early exit.
const rapidjson::Value* lastMember(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const rapidjson::Value* found = nullptr;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m)
        if (jsonKeyIs(m->name, key)) found = &m->value;
    return found;
}

// Takes 32-bit integers only: 3.0 and 2147483648 are refused. As in the other one-value readers,
// the output is written only on success, so a default put there beforehand survives.
bool readInt(const rapidjson::Value& v, int& out) {
    if (!v.IsInt()) return false;
    out = v.GetInt();
    return true;
}

bool readInt64(const rapidjson::Value& v, int64_t& out) {
    if (!v.IsInt64()) return false;
    out = v.GetInt64();
    return true;
}

bool readNumber(const rapidjson::Value& v, double& out) {
    if (!v.IsNumber()) return false;
    out = v.GetDouble();
    return true;
}

bool readBool(const rapidjson::Value& v, bool& out) {
    if (!v.IsBool()) return false;
    out = v.GetBool();
    return true;
}

bool readString(const rapidjson::Value& v, std::string& out) {
    if (!v.IsString()) return false;
    // The explicit length keeps zero bytes inside the text, where a plain C string would end.
    out.assign(v.GetString(), v.GetStringLength());
    return true;
}

bool readFps(const rapidjson::Value& v, float& out) {
    if (v.IsInt64()) {
        out = static_cast<float>(v.GetInt64());
        return true;
    }
    if (v.IsUint64()) {
        out = static_cast<float>(v.GetUint64());
        return true;
    }
    // IsFloat holds only for a number stored as a double and within float range, so whole numbers
    // need the two branches above, and 1e300 is refused.
    if (v.IsFloat()) {
        out = static_cast<float>(v.GetDouble());
        return true;
    }
    return false;
}

bool readSize(const rapidjson::Value& v, int& width, int& height) {
    // Both elements are checked before either is written, so a bad height leaves the width alone
    // too. Elements past the second are ignored.
    if (!v.IsArray() || v.Size() < 2 || !v[0].IsInt() || !v[1].IsInt()) return false;
    width = v[0].GetInt();
    height = v[1].GetInt();
    return true;
}

namespace {

// The member `key`, read by `read`; a value of another kind is named as unusable.
template <class Read>
bool readMember(const rapidjson::Value& object, const char* key, const char* expected, Read read) {
    const rapidjson::Value* v = member(object, key);
    // A missing member is not reported; one that is present but null is, like any other wrong
    // kind.
    if (!v) return false;
    if (read(*v)) return true;
    unusable(key, *v, expected);
    return false;
}

}  // namespace

// The lambda calls the two-argument overload, which logs nothing itself; the report comes from
// readMember. The keyed readers below work the same way.
bool readInt(const rapidjson::Value& object, const char* key, int& out) {
    return readMember(object, key, "an integer", [&](const rapidjson::Value& v) { return readInt(v, out); });
}

bool readInt64(const rapidjson::Value& object, const char* key, int64_t& out) {
    return readMember(object, key, "an integer", [&](const rapidjson::Value& v) { return readInt64(v, out); });
}

bool readNumber(const rapidjson::Value& object, const char* key, double& out) {
    return readMember(object, key, "a number", [&](const rapidjson::Value& v) { return readNumber(v, out); });
}

bool readBool(const rapidjson::Value& object, const char* key, bool& out) {
    return readMember(object, key, "true or false", [&](const rapidjson::Value& v) { return readBool(v, out); });
}

bool readString(const rapidjson::Value& object, const char* key, std::string& out) {
    return readMember(object, key, "a string", [&](const rapidjson::Value& v) { return readString(v, out); });
}

bool readFps(const rapidjson::Value& object, const char* key, float& out) {
    return readMember(object, key, "a frame rate", [&](const rapidjson::Value& v) { return readFps(v, out); });
}

bool readSize(const rapidjson::Value& object, const char* key, int& width, int& height) {
    return readMember(object, key, "[width, height] integers",
                      [&](const rapidjson::Value& v) { return readSize(v, width, height); });
}

const char* const kColourTextExpected = "a colour text: \"#\" and 3, 4, 6 or 8 hexadecimal digits";

bool isColourText(const std::string& text) {
    // For an empty text this wraps to a huge count, but the empty test on the next line refuses it
    // first. "#ffcc00" has 7 bytes, so 6 digits, and passes; "#ff000" has 5 and fails.
    const size_t digits = text.size() - 1;
    if (text.empty() || text[0] != '#' || (digits != 3 && digits != 4 && digits != 6 && digits != 8)) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
}

std::string drawnAs(const Color& colour) {
    if (colour == Color()) return "drawn white";
    char text[96];
    snprintf(text, sizeof text, "drawn as the colour %g, %g, %g, %g", colour.r(), colour.g(), colour.b(), colour.a());
    return text;
}

bool readColour(const rapidjson::Value& object, const char* key, Color& out, const Color& instead) {
    const rapidjson::Value* v = member(object, key);
    if (!v) return false;
    std::string text;
    if (readString(*v, text) && isColourText(text)) {
        out = Color(text);
        return true;
    }
    // Unlike the other keyed readers, this one also writes its output for a bad value; only a
    // missing member leaves it as it was. False covers both cases.
    out = instead;
    unusable(key, *v, kColourTextExpected, drawnAs(instead).c_str());
    return false;
}

// ---- naming unusable template values ----

namespace {
// The innermost active place on this thread. Places link outwards through mOuter, so they must end
// in the reverse order of their making, on the thread that made them.
thread_local ReadPlace* tCurrentPlace = nullptr;
constexpr size_t kQuotedBytes = 40;
}  // namespace

ReadPlace::ReadPlace(const std::string& file, const std::string& owner, FirstNotice firstNotice)
    : mActive(true), mFile(file), mOwner(owner), mFirstNotice(std::move(firstNotice)), mOuter(tCurrentPlace) {
    tCurrentPlace = this;
}

// Moves on to another file while keeping the outer place's owner and notice filter. Without an
// active outer place it stays inactive and leaves the current pointer alone.
ReadPlace::ReadPlace(const std::string& file) : mOuter(tCurrentPlace) {
    if (!mOuter || !mOuter->mActive) return;
    mActive = true;
    mFile = file;
    mOwner = mOuter->mOwner;
    mFirstNotice = mOuter->mFirstNotice;
    tCurrentPlace = this;
}

// Keeps the file and extends the owner: inside "layer 3", a part "mask" is reported as "layer 3,
// mask". The outer place's own text is unchanged, so the addition ends with this scope.
ReadPlace::ReadPlace(const Part& part) : ReadPlace(tCurrentPlace ? tCurrentPlace->mFile : std::string()) {
    if (mActive) mOwner += ", " + part.what;
}

ReadPlace::~ReadPlace() {
    if (mActive) tCurrentPlace = mOuter;
}

ReadPlace* ReadPlace::current() { return tCurrentPlace; }

void ReadPlace::unusable(const char* key, const std::string& found, const char* expected, const char* outcome) {
    const std::string what = std::string(key) + "\n" + expected;
    // The value found is not in the key, so a second bad value under the same name and expectation
    // stays silent in this place. A nested place has its own set.
    if (!mReported.insert(what).second) return;
    // The filter also sees file and owner, so it can silence repeats across places. Its refusal is
    // final here, as the entry is already recorded.
    if (mFirstNotice && !mFirstNotice("unusable " + mFile + " " + mOwner + " " + what)) return;
    VELogWarn("%s: %s: \"%s\" is %s, expected %s; %s", mFile.c_str(), mOwner.c_str(), key, found.c_str(), expected,
              outcome ? outcome : "ignored");
}

std::string describe(const rapidjson::Value& v) {
    if (v.IsString()) {
        std::string text(v.GetString(), v.GetStringLength());
        // The cut counts bytes, not characters, and comes before printable, which swaps byte for
        // byte and so keeps the length.
        if (text.size() > kQuotedBytes) text = text.substr(0, kQuotedBytes) + "...";
        return "the string \"" + printable(text) + "\"";
    }
    if (v.IsBool()) return v.GetBool() ? "true" : "false";
    if (v.IsNull()) return "null";
    // Tested before IsNumber so that integers print in full: 12345678 would become 1.23457e+07
    // through %g.
    if (v.IsInt64()) return "the number " + std::to_string(v.GetInt64());
    if (v.IsNumber()) {
        char text[32];
        snprintf(text, sizeof text, "%g", v.GetDouble());
        return std::string("the number ") + text;
    }
    if (v.IsArray()) {
        const rapidjson::SizeType n = v.Size();
        return n == 0 ? "an empty array" : "an array of " + std::to_string(n) + (n == 1 ? " element" : " elements");
    }
    return v.ObjectEmpty() ? "an empty object" : "an object";
}

std::string printable(std::string text) {
    // Control characters such as line breaks would split the log line. The cast keeps bytes from
    // 0x80 up, as in UTF-8 text, from comparing as negative and being replaced.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

void unusable(const char* key, const rapidjson::Value& value, const char* expected, const char* outcome) {
    if (ReadPlace* place = ReadPlace::current()) place->unusable(key, describe(value), expected, outcome);
}

void unusable(const char* key, const std::string& found, const char* expected, const char* outcome) {
    if (ReadPlace* place = ReadPlace::current()) place->unusable(key, found, expected, outcome);
}

namespace {

// The value must be a string. A zero byte inside is refused because a system call would stop there
// and test a shorter path than the one returned.
bool namesFile(const rapidjson::Value& v) {
    const std::string path(v.GetString(), v.GetStringLength());
    return path.find('\0') == std::string::npos && FileManager::isFile(path);
}

// Walks `doc` with an explicit stack (nesting depth costs no call frames) and
// collects the strings that name files and that `takes` accepts, given the
// name of the member that holds them ("" at the top; an array's elements
// count as held by the array's member). Members `enters` refuses are skipped
// with everything beneath them.
template <typename Takes, typename Enters>
std::vector<std::string> filesOf(const rapidjson::Value& doc, Takes takes, Enters enters) {
    std::vector<std::string> files;
    std::vector<std::pair<const rapidjson::Value*, std::string>> pending{{&doc, ""}};
    while (!pending.empty()) {
        const rapidjson::Value* v = pending.back().first;
        // Taken out before pop_back destroys the entry. The value pointer stays good because it
        // points into the document, not the stack.
        const std::string key = std::move(pending.back().second);
        pending.pop_back();
        if (v->IsString()) {
            // The key is tested first, which spares a file lookup for strings that are not wanted.
            // The last entry pushed is visited first, so ["a","b"] gives b before a; duplicates
            // are kept.
            if (takes(key) && namesFile(*v)) files.emplace_back(v->GetString(), v->GetStringLength());
        } else if (v->IsArray()) {
            for (const rapidjson::Value& e : v->GetArray()) pending.emplace_back(&e, key);
        } else if (v->IsObject()) {
            for (auto m = v->MemberBegin(); m != v->MemberEnd(); ++m) {
                std::string name(m->name.GetString(), m->name.GetStringLength());
                if (enters(name)) pending.emplace_back(&m->value, std::move(name));
            }
        }
    }
    return files;
}

}  // namespace

std::vector<std::string> namedFiles(const std::string& text, const std::set<std::string>& skipped) {
    rapidjson::Document doc;
    // Not JSON: the text itself may name a file.
    JsonParseError error;
    if (!parse(doc, text, "named files", &error)) {
        std::vector<std::string> files;
        if (text.find('\0') == std::string::npos && FileManager::isFile(text)) files.push_back(text);
        return files;
    }
    return filesOf(
        doc, [](const std::string&) { return true; },
        [&](const std::string& name) { return !skipped.count(name); });
}

std::vector<std::string> filesUnderKeys(const std::string& text, const std::set<std::string>& keys) {
    rapidjson::Document doc;
    JsonParseError error;
    if (text.empty() || !parse(doc, text, "named files", &error)) return {};
    // Every member is entered, but only the nearest key counts: with "src" wanted,
    // {"src":["a.png"]} matches while {"src":{"name":"a.png"}} does not.
    return filesOf(
        doc, [&](const std::string& key) { return keys.count(key) > 0; },
        [](const std::string&) { return true; });
}

}  // namespace Json
}  // namespace Core
}  // namespace Quorvane
