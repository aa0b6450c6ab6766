// Loading a template folder in a fresh process: the name prefix and the
// generated layer ids take the first values of the process-wide counter.
#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include "ChildProcess.h"
#include "TemplateFixture.h"
#include "foundation/Color.h"
#include "foundation/Unique.h"
#include "project/Config.h"

using namespace Quorvane::Core;
using qvtest::TemplateFolder;

namespace {

// Loads template folders through Config and checks the parsed settings, the rewritten JSON and the
// log lines. The first test builds one Config in its own process and follows the counter values
// through the name prefix, asset keys, layer ids and parents. The others build their Config inside
// qvtest::runInChild, whose callback turns mValid into an exit code, and search the child's
// output. The first test holds only while the process-wide counter is untouched.
const char kOrdinary[] = "templates/ordinary/config.json";

// Looks up a JSON pointer and returns the string there. An absent value and one of another type
// both give "<missing>", so a failed comparison prints that instead of dereferencing null or
// tripping RapidJSON's type check.
std::string stringAt(const rapidjson::Document& doc, const char* pointer) {
    const rapidjson::Value* v = rapidjson::Pointer(pointer).Get(doc);
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : "<missing>";
}

TEST(TemplateLoad, OrdinaryTemplateInAFreshProcess) {
    TemplateFolder folder("ordinary");
    ASSERT_TRUE(folder.writeConfigFromFixture(kOrdinary));
    // Everything numbered below rests on this start: from 1, the prefix takes 2, then the
    // generated layer ids take 3 to 7. An earlier Config in this process would shift them all, so
    // the test stops here.
    ASSERT_EQ(Unique::kUniqueCounter.load(), 1u) << "the process has used the counter already";

    Config config(folder.path());
    ASSERT_TRUE(config.mValid);
    EXPECT_EQ(config.prefix(), "2&");
    EXPECT_EQ(config.mainCompName(), "2&main");
    EXPECT_EQ(config.mainCompWidth(), 1920);
    EXPECT_EQ(config.mainCompHeight(), 1080);
    EXPECT_EQ(config.duration(), 250u);
    EXPECT_FLOAT_EQ(config.frameRate(), 25.0f);
    // Version 1.9.0 with a text asset: the legacy-text bit joins the written type.
    EXPECT_EQ(config.templateType(), kNormalTemplate | kLegacyTextAssets);
    EXPECT_EQ(config.version(), "1.9.0");
    EXPECT_EQ(config.mUIVersion, "2.3");
    EXPECT_EQ(config.description(), "ordinary fixture");
    EXPECT_EQ(config.moduleType(), 4);
    EXPECT_EQ(config.attrSetttings(), 1);
    EXPECT_TRUE(config.backgroundColor() == Color(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(config.mFolderPath, folder.path() + "/");
    EXPECT_EQ(config.musicFile(), "");

    // Assets: keys prefixed, composition names prefixed, file names kept.
    const std::vector<AssetConfig*>& assets = config.assets();
    ASSERT_EQ(assets.size(), 5u);
    const char* keys[] = {"2&bgimage", "2&photo1", "2&nest", "2&photo2", "2&title"};
    // Just the type 3 entry, the composition, has its name prefixed; the file names and "title"
    // stay as written.
    const char* names[] = {"bg.png", "photo1.jpg", "2&nested", "photo2.jpg", "title"};
    const int types[] = {1, 1, 3, 1, 6};
    for (size_t i = 0; i < assets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(assets[i]->key, keys[i]);
        EXPECT_EQ(assets[i]->name, names[i]);
        EXPECT_EQ(assets[i]->type, types[i]);
        rapidjson::Document json;
        json.Parse(assets[i]->json.c_str());
        ASSERT_TRUE(json.IsObject());
        EXPECT_EQ(stringAt(json, "/key"), keys[i]);
    }

    rapidjson::Document doc;
    doc.Parse(config.configContent().c_str());
    ASSERT_TRUE(doc.IsObject());
    const rapidjson::Value* type = rapidjson::Pointer("/type").Get(doc);
    ASSERT_TRUE(type && type->IsInt());
    // 0x201 is 0x200 | 0x001, so the rewritten document has to carry both type bits, not just the
    // accessor above.
    EXPECT_EQ(type->GetInt(), 0x201);
    EXPECT_EQ(stringAt(doc, "/main"), "2&main");
    EXPECT_EQ(stringAt(doc, "/comps/0/name"), "2&main");
    EXPECT_EQ(stringAt(doc, "/comps/1/name"), "2&nested");
    EXPECT_EQ(stringAt(doc, "/assets/2/name"), "2&nested");
    EXPECT_EQ(stringAt(doc, "/assets/0/name"), "bg.png");
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/0/source"), "2&bgimage");
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/4/source"), "");

    // Generated ids follow the prefix's counter value in walk order.
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/0/uuid"), "bg-layer");
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/1/uuid"), "layer_3");
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/2/uuid"), "layer_4");
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/3/uuid"), "layer_5");
    // Layer 4 of composition 0 took 6, so the count runs on into composition 1 instead of
    // restarting.
    EXPECT_EQ(stringAt(doc, "/comps/1/layers/1/uuid"), "layer_7");
    // A non-string "uuid" is kept and a second one appended after it.
    const rapidjson::Value* odd = rapidjson::Pointer("/comps/0/layers/4").Get(doc);
    ASSERT_TRUE(odd && odd->IsObject());
    std::vector<std::string> uuids;
    // A pointer or FindMember lookup stops at the first match; walking the members shows both
    // "uuid" entries and their order.
    for (auto m = odd->MemberBegin(); m != odd->MemberEnd(); ++m) {
        if (std::string(m->name.GetString()) != "uuid") continue;
        uuids.push_back(m->value.IsString() ? m->value.GetString() : std::to_string(m->value.GetInt()));
    }
    EXPECT_EQ(uuids, (std::vector<std::string>{"5", "layer_6"}));

    // Integer parents become the uuid of that layer of the same composition.
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/1/parent"), "bg-layer");
    // Layer 1 had no string uuid of its own, so its generated layer_3 must exist before this
    // parent is resolved.
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/2/parent"), "layer_3");
    EXPECT_EQ(stringAt(doc, "/comps/0/layers/3/parent"), "");  // 7 is out of range
    EXPECT_EQ(stringAt(doc, "/comps/1/layers/1/parent"), "n-photo");
}

TEST(TemplateLoad, LogsTheFolderWithATrailingSlash) {
    TemplateFolder folder("logged");
    ASSERT_TRUE(folder.writeConfigFromFixture(kOrdinary));
    for (const std::string& given : {folder.path(), folder.path() + "/"}) {
        qvtest::ChildResult r = qvtest::runInChild([&given] {
            Config config(given);
            return config.mValid ? 0 : 1;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.output.find("[INFO] [QuorvaneCore]"), std::string::npos) << r.output;
        // Both spellings must log one slash: adding another to a path that already ends in one
        // would give "// " and miss this text.
        EXPECT_NE(r.output.find("Template path:" + folder.path() + "/ \n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Template valid \n"), std::string::npos) << r.output;
    }
}

TEST(TemplateLoad, FailureLogLines) {
    TemplateFolder empty("empty");
    TemplateFolder array("array");
    // Well-formed JSON whose root is not an object; it must give the same parse error line as
    // truncated text.
    ASSERT_TRUE(array.writeConfig("[1, 2]"));
    TemplateFolder broken("broken");
    ASSERT_TRUE(broken.writeConfig("{\"type\": 1,"));
    // A case looks for one piece of text, so the missing config.json appears twice: once for the
    // error tag, once for the message.
    struct Case {
        const char* name;
        std::string folder;
        std::string line;
    } cases[] = {
        {"missing config.json", empty.path(), "[ERROR] [QuorvaneCore]"},
        {"missing config.json", empty.path(),
         "Template invalid: " + empty.path() + "/config.json: No such file or directory \n"},
        {"root array", array.path(), "Template config.json parse error \n"},
        {"truncated text", broken.path(), "Template config.json parse error \n"},
        {"missing folder", empty.path() + "/nothing",
         "Template invalid: " + empty.path() + "/nothing: No such file or directory \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::ChildResult r = qvtest::runInChild([&c] {
            Config config(c.folder);
            // Exit codes are reversed from the test above: 0 here means the project was rejected.
            return config.mValid ? 1 : 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 0) << "project must be invalid";
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    }
    // The text constructor needs the folder itself.
    qvtest::ChildResult r = qvtest::runInChild([&empty] {
        // The configuration is given as text, so no config.json is needed, yet the missing folder
        // alone makes the project invalid.
        Config config("{}", empty.path() + "/nothing");
        return config.mValid ? 1 : 0;
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("Template folder path:" + empty.path() + "/nothing/ \n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Template invalid: " + empty.path() + "/nothing: No such file or directory \n"),
              std::string::npos)
        << r.output;
}

}  // namespace
