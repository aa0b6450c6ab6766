// docs/in-process-api.md against the template reader: every key of the
// "sticker" and "camera" tables is read by the code, with the default the
// table gives, and every key the test knows is in the tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "TemplateFixture.h"
#include "project/CameraTemplateData.h"
#include "project/Config.h"
#include "project/StickerData.h"

using namespace Quorvane::Core;
using qvtest::TemplateFolder;

namespace {

// Built on the first call and kept until the program ends, so the reference handed out stays valid
// for the failure messages as well.
const std::string& referencePath() {
    static const std::string path = std::string(QV_SOURCE_DIR) + "/docs/in-process-api.md";
    return path;
}

// key -> default column of the first table after the heading.
std::map<std::string, std::string> documentedKeys(const std::string& heading) {
    // A file that can't be opened makes the first getline fail, so the caller gets an empty map,
    // the same result as for a heading that isn't found.
    std::ifstream in(referencePath());
    std::map<std::string, std::string> keys;
    // Group 1 is the key without its backticks and quotes, group 2 the third column. Header and
    // separator rows don't match, as their first cell has no quoted key. A cell that itself holds
    // a "|" would shift the columns.
    const std::regex row(R"re(^\| `"([^"]+)"` \| [^|]+ \| ([^|]+) \|)re");
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        // Any line starting with "#" ends the section, deeper headings included. The heading has
        // to equal the whole line, so a trailing space in the document is enough to miss it.
        if (line.rfind("#", 0) == 0) {
            if (inSection) break;
            inSection = line == heading;
            continue;
        }
        std::smatch m;
        if (inSection && std::regex_search(line, m, row)) {
            std::string value = m[2];
            // The pattern leaves out one space before the closing bar; this drops the rest of a
            // padded cell, so "false   " compares as "false". A cell of spaces only becomes empty,
            // because npos + 1 is 0.
            value.erase(value.find_last_not_of(' ') + 1);
            keys[m[1]] = value;
        }
    }
    return keys;
}

// The field's own type picks the overload: a bool gives "true" where an int gives "1". The
// spelling has to be the table's, since values are compared as strings.
std::string text(bool v) { return v ? "true" : "false"; }
std::string text(int v) { return std::to_string(v); }
std::string text(const Vec2& v) {
    char out[64];
    // One decimal, as in the table: 12.5 and 7 give "[12.5, 7.0]". Differences beyond the first
    // decimal don't show.
    std::snprintf(out, sizeof(out), "[%.1f, %.1f]", v.x, v.y);
    return out;
}

// The json text goes into the template unchanged, so a string value carries its own quotes. If it
// equalled the default, the read check would pass even for a key the reader ignores.
struct Key {
    std::string json;  // a value other than the default
    std::string read;  // what the record then holds, as the table writes values
};

// A 16 x 16 template that is both a sticker and a camera template.
std::unique_ptr<Config> loadWith(TemplateFolder& folder, const std::string& sticker, const std::string& camera) {
    const std::string json = R"({"type": 384, "version": "2.0.0", "main": "main", "fps": 25,
      "sticker": )" + sticker + R"(, "camera": )" + camera + R"(,
      "comps": [{"name": "main", "size": [16, 16], "duration": 10, "fps": 25, "layers": []}], "assets": []})";
    if (!folder.writeConfig(json)) return nullptr;
    std::unique_ptr<Config> config(new Config(folder.path()));
    // Both records have to exist even when their objects are empty, because the readers below
    // dereference them without a check.
    if (!config->mValid || !config->stickerData() || !config->mCameraData) return nullptr;
    return config;
}

using Reader = std::function<std::string(const Config&)>;

// The flag says which object receives the key under test; the other one stays empty. A failed
// ASSERT returns from this function only, not from the calling test.
void checkTable(const std::string& heading, const std::map<std::string, std::pair<Key, Reader>>& known,
                bool sticker) {
    const std::map<std::string, std::string> documented = documentedKeys(heading);
    ASSERT_FALSE(documented.empty()) << heading << " in " << referencePath();
    // Both directions use EXPECT, so one run names every key that is on one side only.
    for (const auto& d : documented) EXPECT_TRUE(known.count(d.first)) << d.first << " documented, not known here";
    for (const auto& k : known) EXPECT_TRUE(documented.count(k.first)) << k.first << " missing from " << heading;

    TemplateFolder plain("defaults");
    // One template with two empty objects supplies the defaults for every key.
    std::unique_ptr<Config> defaults = loadWith(plain, "{}", "{}");
    ASSERT_TRUE(defaults);
    for (const auto& k : known) {
        SCOPED_TRACE(k.first);
        auto doc = documented.find(k.first);
        // A key absent from the table was reported above; its default is skipped, but it still has
        // to be read.
        if (doc != documented.end()) {
            EXPECT_EQ(k.second.second(*defaults), doc->second) << "the documented default";
        }
        TemplateFolder folder("key");
        // Each key is set alone in a template of its own, for example {"loop_num": 3}, so no other
        // key can account for the value read back.
        const std::string object = "{\"" + k.first + "\": " + k.second.first.json + "}";
        std::unique_ptr<Config> set = sticker ? loadWith(folder, object, "{}") : loadWith(folder, "{}", object);
        ASSERT_TRUE(set);
        EXPECT_EQ(k.second.second(*set), k.second.first.read) << "read by the template reader";
    }
}

TEST(InProcessReference, StickerKeysAreDocumentedAndRead) {
    // The readers below hold this lambda by reference, which works because checkTable has finished
    // with them before the test returns.
    auto s = [](const Config& c) { return c.stickerData(); };
    const std::map<std::string, std::pair<Key, Reader>> known = {
        {"absolute", {{"false", "false"}, [&](const Config& c) { return text(s(c)->absolute); }}},
        {"anchor", {{"9", "9"}, [&](const Config& c) { return text(s(c)->anchor); }}},
        {"position", {{"[12.5, 7.0]", "[12.5, 7.0]"}, [&](const Config& c) { return text(s(c)->position); }}},
        {"loop_type", {{"0", "0"}, [&](const Config& c) { return text(s(c)->loopType); }}},
        {"loop", {{"true", "true"}, [&](const Config& c) { return text(s(c)->loop); }}},
        {"loop_num", {{"3", "3"}, [&](const Config& c) { return text(s(c)->loopNum); }}},
        {"interval", {{"4", "4"}, [&](const Config& c) { return text(s(c)->interval); }}},
        {"start_time", {{"5", "5"}, [&](const Config& c) { return text(s(c)->startTime); }}},
        {"end_time", {{"6", "6"}, [&](const Config& c) { return text(s(c)->endTime); }}},
    };
    checkTable("### The \"sticker\" object", known, true);
}

TEST(InProcessReference, CameraKeysAreDocumentedAndRead) {
    auto r = [](const Config& c) { return c.mCameraData; };
    const std::map<std::string, std::pair<Key, Reader>> known = {
        {"camera_Key",
         {{"\"cam\"", "\"cam\""},
          [&](const Config& c) {
              // Stored behind the project's prefix, as the layers' source ids are.
              const std::string& key = r(c)->cameraKey;
              // Only a leading prefix is cut: prefix plus cam gives "cam" in quotes, and a key
              // without the prefix is compared as it stands.
              return "\"" + (key.rfind(c.prefix(), 0) == 0 ? key.substr(c.prefix().size()) : key) + "\"";
          }}},
        {"filling", {{"0", "0"}, [&](const Config& c) { return text(r(c)->filling); }}},
        {"loop_type", {{"0", "0"}, [&](const Config& c) { return text(r(c)->loopType); }}},
        {"loop", {{"true", "true"}, [&](const Config& c) { return text(r(c)->loop); }}},
        {"loop_num", {{"3", "3"}, [&](const Config& c) { return text(r(c)->loopNum); }}},
        {"interval", {{"4", "4"}, [&](const Config& c) { return text(r(c)->interval); }}},
        {"start_time", {{"5", "5"}, [&](const Config& c) { return text(r(c)->startTime); }}},
        {"end_time", {{"6", "6"}, [&](const Config& c) { return text(r(c)->endTime); }}},
    };
    checkTable("### The \"camera\" object", known, false);
}

}  // namespace
