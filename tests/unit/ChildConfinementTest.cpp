// What a render child is granted of the caller's JSON texts: the files named
// under the file keys, never a text, colour or number that happens to be the
// name of an existing file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "tasks/ChildConfinement.h"
#include "tasks/RenderProcessData.h"

using namespace Quorvane::Core;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(ChildConfinement, OnlyFileKeysOfTheCallersJsonAreGranted) {
    qvtest::TempFolder folder("grants");
    // Files that every value below names; only some are named as files.
    const std::string typed = folder.file("typed.txt"), colour = folder.file("#FFFFFF");
    const std::string number = folder.file("12"), picture = folder.file("p.png"), font = folder.file("f.ttf");
    const std::string entry = folder.file("entry.png"), sub = folder.file("sub.png"), subs = folder.file("subs.png");
    for (const std::string& f : {typed, colour, number, picture, font, entry, sub, subs}) std::ofstream(f) << "x";
    ASSERT_EQ(chmod(typed.c_str(), 0600), 0);

    RenderProcessData data;
    data.mReplaceableJson =
        "[{\"type\":1,\"main_file\":\"" + picture + "\",\"attr\":{\"size\":[1,2]}},"
        " {\"type\":2,\"attr\":{\"text\":\"" + typed + "\",\"fill\":\"" + colour + "\",\"font_file\":\"" + font + "\"}},"
        " {\"type\":3,\"power_text\":{\"text\":\"/etc/shadow\",\"font_family\":\"" + typed + "\"}},"
        " {\"replaces\":[{\"type\":1,\"d_key\":\"" + typed + "\",\"file\":\"" + entry + "\"},"
        "               {\"type\":3,\"d_key\":\"t\",\"text\":\"/proc/self/environ\"}]},"
        " {\"label\":\"" + number + "\"}, \"" + typed + "\"]";
    data.mAdvanceReplaceableJson = "[{\"source_type\":2,\"ui_key\":\"" + typed +
                                   "\",\"power_text\":{\"text\":\"" + typed + "\"}}]";
    data.mDynamicSubFiles = "[{\"img_path\":\"" + sub + "\",\"d_key_prefix\":\"" + typed +
                            "\",\"d_img_paths\":[\"" + subs + "\"]}]";
    EXPECT_EQ(sorted(ChildConfinement::callerFiles(data)), sorted({picture, font, entry, sub, subs}));

    // A text that is no JSON names nothing; nor does a file key holding an
    // object whose texts name files.
    for (const std::string& text : {typed, "{\"file\":{\"text\":\"" + typed + "\"}}"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ChildConfinement::jsonFiles(text).empty());
    }
}

// The Lua data is read for media files, but not the texts the painter draws.
TEST(ChildConfinement, LuaDataSubTextsNameNoFile) {
    qvtest::TempFolder folder("luagrants");
    const std::string picture = folder.file("user.png");
    // The eight bytes that open every PNG and an IHDR chunk.
    std::ofstream(picture, std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0\x90\x91\x68\x36", 33);
    const std::string data = "{\"ve_sub_texts\":[{\"replace_key\":\"t\",\"d_texts\":[\"" + picture +
                             "\"]}],\"photo\":\"" + picture + "\"}";
    EXPECT_EQ(ChildConfinement::luaDataFiles(data, ""), std::vector<std::string>{picture});
    const std::string onlyTexts = "{\"ve_sub_texts\":[{\"replace_key\":\"t\",\"d_texts\":[\"" + picture + "\"]}]}";
    EXPECT_TRUE(ChildConfinement::luaDataFiles(onlyTexts, "").empty());
}
