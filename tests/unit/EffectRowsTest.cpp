// Per-frame effect rows: inline rows, data files (plain or packed) parsed as
// standard JSON, rows of the wrong kind skipped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TemplateFixture.h"
#include "effects/EffectRows.h"
#include "project/Config.h"
#include "project/FileCodec.h"

using namespace Quorvane::Core;

namespace {

using Rows = std::vector<std::vector<double>>;

// Gives each test a template folder and a Config on it. Tests write files under datas/ and name
// them in an effect's "data" without that directory; the loaders resolve the name through the
// Config.
class EffectRowsTest : public ::testing::Test {
protected:
    void SetUp() override { mConfig.reset(new Config("{}", mFolder.path())); }

    void writeData(const std::string& name, const std::string& text) {
        // A failed write marks the test as failed, but ASSERT only returns from this helper, so
        // the caller runs on.
        ASSERT_TRUE(mFolder.writeFile("datas/" + name, text));
    }
    static rapidjson::Document effect(const std::string& json) {
        rapidjson::Document d;
        d.Parse(json.c_str());
        return d;
    }

    qvtest::TemplateFolder mFolder{"rows"};
    std::unique_ptr<Config> mConfig;
};

TEST_F(EffectRowsTest, DataFilesGiveRowsOnlyWhenTheyAreStandardJsonArrays) {
    // A value that is no array gives no frame at all, while an array with a non-number keeps one.
    // In the case that gives four rows, [null,2] and [true,1] have no row before them and take
    // {3,4}, then [5,"6"] takes the row before it, again {3,4}. If no row is usable there is
    // nothing to take and the result is empty.
    const struct {
        const char* text;
        Rows rows;
    } cases[] = {
        {R"([[1,0],[2,-50],"x",[0,0]])", {{1, 0}, {2, -50}, {0, 0}}},
        {R"([[1.5,2,7],[3],{"a":1},[4,5]])", {{1.5, 2}, {4, 5}}},  // extra numbers ignored, short rows skipped
        // A row with a non-number is absent: its frame takes the row before
        // (first: the next usable row), later rows keep their frames.
        {R"([["a",2],[3,null]])", {}},
        {R"([[1,0],["a",2],[3,4]])", {{1, 0}, {1, 0}, {3, 4}}},
        {R"([[null,2],[true,1],[3,4],[5,"6"]])", {{3, 4}, {3, 4}, {3, 4}, {3, 4}}},
        {"[[1,0]]", {{1, 0}}},
        {"[]", {}},
        {"// rows\n[[1,0]]", {}},
        {"[[1,0],]", {}},
        {"\xEF\xBB\xBF[[1,0]]", {}},
        {"[[1,0]] [[2,0]]", {}},
        {R"({"data":[[1,0]]})", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeData("rows.json", c.text);
        testing::internal::CaptureStdout();
        const Rows rows = loadEffectArrayRows(effect(R"({"data":"rows.json"})"), mConfig.get(), 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(EffectRowsTest, AnAbsentFirstRowTakesTheValuesWithoutData) {
    writeData("rows.json", R"([["a",2],[3,4],[5,null]])");
    // Stands in for a first row that is absent: {1,100} is used where the next usable row {3,4}
    // would otherwise be taken. The absent third row still repeats the row before it.
    const std::vector<double> withoutData{1, 100};
    EXPECT_EQ(loadEffectArrayRows(effect(R"({"data":"rows.json"})"), mConfig.get(), 2, 0, nullptr, &withoutData),
              (Rows{{1, 100}, {3, 4}, {3, 4}}));
    EXPECT_TRUE(loadEffectArrayRows(effect(R"({"data":["a",2]})"), mConfig.get(), 2, 0, nullptr, &withoutData).empty())
        << "inline, there are no rows";
}

TEST_F(EffectRowsTest, MissingAndRefusedFilesGiveNoRowsSilently) {
    writeData("rows.json", "[[1,0]]");
    // "../datas/rows.json" would lead to the file just written, so its empty result comes from the
    // name being refused and not from a file being absent.
    for (const char* name : {"missing.json", "../datas/rows.json", "/etc/hostname", "a/../../x"}) {
        SCOPED_TRACE(name);
        const std::string json = std::string(R"({"data":")") + name + "\"}";
        testing::internal::CaptureStdout();
        EXPECT_TRUE(loadEffectArrayRows(effect(json), mConfig.get(), 2).empty());
        EXPECT_TRUE(loadEffectScalarRows(effect(json), mConfig.get()).empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_TRUE(loadEffectArrayRows(effect(R"({"data":"rows.json"})"), nullptr, 2).empty())
        << "no template to resolve the name in";
}

TEST_F(EffectRowsTest, PackedDataFileReadsLikeThePlainOne) {
    const std::string text = R"([[1,0],[2,-50],[0.25,7]])";
    writeData("plain.json", text);
    ASSERT_TRUE(mFolder.writeFile("side/packed.json", text));
    FileCodec packer(kFileCodecPackV1);
    ASSERT_TRUE(packer.createPack(mFolder.file("side"), "packed.json", mFolder.file("datas/packed.json")));
    // Makes sure the file really is packed; otherwise the comparison below would be between two
    // plain files.
    ASSERT_EQ(FileCodec::getFileCodecVersion(mFolder.file("datas/packed.json")), kFileCodecPackV1);
    const Rows plain = loadEffectArrayRows(effect(R"({"data":"plain.json"})"), mConfig.get(), 2);
    EXPECT_EQ(plain.size(), 3u);
    EXPECT_EQ(loadEffectArrayRows(effect(R"({"data":"packed.json"})"), mConfig.get(), 2), plain);
}

TEST_F(EffectRowsTest, InlineDataIsOneRowOfTheEffectsKind) {
    // An inline array is one row for the array loader, an inline number one row for the scalar
    // loader, and each gives nothing for the other's kind. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, so 9007199254740992 is expected. The last case is an effect that is no
    // object at all.
    const struct {
        const char* json;
        Rows arrayRows;
        std::vector<double> scalarRows;
    } cases[] = {
        {R"({"data":[2,-50]})", {{2, -50}}, {}},
        {R"({"data":[2]})", {}, {}},
        {R"({"data":2})", {}, {2}},
        {R"({"data":-1.5})", {}, {-1.5}},
        {R"({"data":9007199254740993})", {}, {9007199254740992.0}},
        {R"({"data":null})", {}, {}},
        {R"({"data":true})", {}, {}},
        {R"({"data":{"0":[1,2]}})", {}, {}},
        {R"({"name":"x"})", {}, {}},
        {"[]", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(loadEffectArrayRows(effect(c.json), mConfig.get(), 2), c.arrayRows);
        EXPECT_EQ(loadEffectScalarRows(effect(c.json), mConfig.get()), c.scalarRows);
    }
}

// Unlike an array row with a non-number, a scalar that is no number holds no frame: five elements
// give three rows, and -0.5 moves from position 4 to 2.
TEST_F(EffectRowsTest, ScalarFilesKeepTheNumbersOnly) {
    writeData("gamma.json", R"([1, "s", 2, [3], -0.5])");
    EXPECT_EQ(loadEffectScalarRows(effect(R"({"data":"gamma.json"})"), mConfig.get()),
              (std::vector<double>{1, 2, -0.5}));
    EXPECT_TRUE(loadEffectArrayRows(effect(R"({"data":"gamma.json"})"), mConfig.get(), 1).size() == 1)
        << "[3] is the only array row";
}

}  // namespace

namespace {

// A row read as its first number; rows that are not arrays, or are empty, skipped.
bool firstNumber(const rapidjson::Value& row, bool inlineRow, double& out) {
    // The order matters: Empty() needs an array and row[0] needs an element.
    if (!row.IsArray() || row.Empty() || !row[0].IsNumber()) return false;
    // The sign shows which form the reader was told it has: inline [4, 5] gives -4, while [1] from
    // a file gives 1.
    out = inlineRow ? -row[0].GetDouble() : row[0].GetDouble();
    return true;
}

}  // namespace

TEST_F(EffectRowsTest, RowsOfEitherFormGoThroughTheEffectsReader) {
    writeData("rows.json", R"([[1], "x", [], [2, 9], {"a": 1}, [3]])");
    writeData("object.json", R"({"rows": [[1]]})");
    writeData("short.json", "[[1]]");
    const struct {
        const char* json;
        std::vector<double> rows;
        std::vector<double> gated;   // files of one row refused
        std::vector<double> shaped;  // scalar rows doubled
    } cases[] = {
        {R"({"data": [4, 5]})", {-4}, {-4}, {}},  // the reader knows an inline row
        {R"({"data": []})", {}, {}, {}},
        {R"({"data": "rows.json"})", {1, 2, 3}, {1, 2, 3}, {}},
        {R"({"data": "object.json"})", {}, {}, {}},
        {R"({"data": "missing.json"})", {}, {}, {}},
        {R"({"data": 4})", {}, {}, {8}},
        {R"({"data": "short.json"})", {1}, {}, {}},
        {"{}", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const rapidjson::Document e = effect(c.json);
        BakedTrack<double> rows, gated, shaped;
        appendEffectRows(e, mConfig.get(), rows, firstNumber, "a row starting with a number");
        EXPECT_EQ(rows.values, c.rows);
        // The extra predicate gets the whole parsed file and can refuse it. short.json has one row
        // and is refused, rows.json passes with six elements, and inline data is not put to it:
        // [4, 5] still gives -4. IsArray() comes first because Size() needs an array.
        appendEffectRows(e, mConfig.get(), gated, firstNumber, "a row starting with a number",
                         [](const rapidjson::Document& file) { return file.IsArray() && file.Size() > 1; });
        EXPECT_EQ(gated.values, c.gated);
        appendEffectScalarRows(e, mConfig.get(), shaped, [](double v) { return 2 * v; });
        EXPECT_EQ(shaped.values, c.shaped);
    }
    // Rows are appended to those already there.
    BakedTrack<float> track;
    track.values = {7.0f};
    appendEffectScalarRows(effect(R"({"data": 4})"), mConfig.get(), track);
    EXPECT_EQ(track.values, (std::vector<float>{7.0f, 4.0f}));
}

namespace {

// A row read as its first number; one whose first element is no number is
// absent, an empty one or a value that is no array skipped.
RowTaken firstNumberOrAbsent(const rapidjson::Value& row, bool, double& out) {
    if (!row.IsArray() || row.Empty()) return RowTaken::kSkipped;
    // Absent, unlike skipped, still takes up a frame, which the caller fills from a neighbouring
    // row. out is left unset here, so it has a meaning only with kTaken.
    if (!row[0].IsNumber()) return RowTaken::kAbsent;
    out = row[0].GetDouble();
    return RowTaken::kTaken;
}

}  // namespace

TEST_F(EffectRowsTest, AbsentRowsOfAReaderKeepTheFramesOfTheRowsAfterThem) {
    // In the second case two absent rows lead with no row before them, so both take the 2 that
    // follows. With nothing usable in the file the track stays empty.
    const struct {
        const char* text;
        std::vector<double> rows;
    } cases[] = {
        {R"([[1], ["a"], [], [3]])", {1, 1, 3}},  // the empty row is skipped, the absent one holds row 0
        {R"([["a"], [null], [2], [3]])", {2, 2, 2, 3}},
        {R"([["a"]])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeData("rows.json", c.text);
        BakedTrack<double> rows;
        appendEffectRows(effect(R"({"data": "rows.json"})"), mConfig.get(), rows, firstNumberOrAbsent, "a row");
        EXPECT_EQ(rows.values, c.rows);
    }
    BakedTrack<double> inlineRows;
    // Inline data is a single row, so an absent one has no neighbour to take values from and adds
    // nothing.
    appendEffectRows(effect(R"({"data": ["a", 1]})"), mConfig.get(), inlineRows, firstNumberOrAbsent, "a row");
    EXPECT_TRUE(inlineRows.values.empty());
}
