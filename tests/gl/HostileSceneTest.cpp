// Whole templates with careless or hostile values, loaded into a render
// context: every value the loader ignores or replaces is named in one warning,
// copies of composition sources show their composition, and walks over deeply
// nested compositions stay bounded.
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class HostileSceneTest : public SceneTest {
protected:
    // The log of loading `json` from `folder` into a render context. Its
    // warnings and errors name compositions and sources as the template
    // writes them, never with the prefix that the project gives names.
    std::string loadLog(TemplateFolder& folder, const std::string& json) { return drawLog(folder, json, 0); }

    // As loadLog, drawing `frames` frames after loading.
    std::string drawLog(TemplateFolder& folder, const std::string& json, int frames) {
        std::string prefix;
        ::testing::internal::CaptureStdout();
        {
            std::unique_ptr<Config> config = load(folder, json);
            EXPECT_TRUE(config && config->mValid);
            if (config && config->mValid) {
                prefix = config->prefix();
                Context context(config.get(), nullptr, true, 0, -1);
                for (int frame = 0; frame < frames; ++frame) {
                    drawFrame(context);
                    context.stepForward();
                }
            }
        }
        const std::string log = ::testing::internal::GetCapturedStdout();
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            const bool named = line.find("[WARNING]") != std::string::npos || line.find("[ERROR]") != std::string::npos;
            EXPECT_FALSE(named && !prefix.empty() && line.find(prefix) != std::string::npos) << line;
        }
        return log;
    }
};

// One bad value per case, in the layer "s" of the main composition or in its
// asset; the warning names the composition, the layer (or the asset), the key
// and, for data files, the file and what is wrong with it.
TEST_F(HostileSceneTest, IgnoredValuesAreNamedInOneWarning) {
    struct Case {
        const char* pointer;
        const char* value;
        const char* file;     // written under the template when not null
        const char* content;  // its bytes; null: a folder of that name
        const char* warning;  // "@" stands for the template folder
    };
    const Case cases[] = {
        {"/comps/0/layers/0/transform", "\"t.json\"", nullptr, nullptr,
         "Comp main, layer s: \"transform\" file @/datas/t.json is missing"},
        {"/comps/0/layers/0/transform", "\"t.json\"", "datas/t.json", "",
         "Comp main, layer s: \"transform\" file @/datas/t.json is empty"},
        {"/comps/0/layers/0/transform", "\"t.json\"", "datas/t.json", "[{\"p\": [1,",
         "Comp main, layer s: \"transform\" file @/datas/t.json is not JSON: "},
        {"/comps/0/layers/0/transform", "\"t.json\"", "datas/t.json/inner", nullptr,
         "Comp main, layer s: \"transform\" file @/datas/t.json is not a regular file"},
        {"/comps/0/layers/0/transform", "\"t.json\"", "datas/t.json", "{\"p\": [1, 2]}",
         "Comp main, layer s: \"transform\" file @/datas/t.json does not hold an array of rows"},
        {"/comps/0/layers/0/transform", "5", nullptr, nullptr,
         "@/config.json: Comp main, layer s: \"transform\" is the number 5, expected a row or the name of a "
         "data file of rows; ignored"},
        {"/comps/0/layers/0/mask", "\"x\"", nullptr, nullptr,
         "Comp main, layer s: \"mask\" file @/datas/x is missing"},
        {"/comps/0/layers/0/mask", "\"m.json\"", "datas/m.json", "[1]",
         "Comp main, layer s: \"mask\" file @/datas/m.json is not an object"},
        {"/comps/0/layers/0/mask", "{}", nullptr, nullptr,
         "@/config.json: Comp main, layer s: \"mask\" is an empty object, expected a list of frames"},
        {"/comps/0/layers/0/matte", "5", nullptr, nullptr,
         "Comp main, layer s: \"matte\" is not a track matte type; no matte used"},
        {"/comps/0/layers/0/source", "\"ghost\"", nullptr, nullptr,
         "Comp main, layer s: \"source\" ghost is not a source of the template"},
        {"/comps/0/layers/0/source", "7", nullptr, nullptr,
         "@/config.json: Comp main, layer s: \"source\" is the number 7, expected the key of a source; ignored"},
        {"/comps/0/layers/0/type", "99", nullptr, nullptr,
         "Comp main, layer s: \"type\" 99 has bits that are not drawn"},
        {"/comps/0/layers/0/effects", "[{\"name\": \"nope\"}]", nullptr, nullptr,
         "Comp main, layer s: effect nope is not known; skipped"},
        {"/comps/0/layers/0/effects", "[7]", nullptr, nullptr,
         "Comp main, layer s: an \"effects\" entry without a \"name\" is skipped"},
        {"/comps/0/layers/0/layerStyles", "[{\"name\": \"nope\"}]", nullptr, nullptr,
         "Can not find layer style named nope (Comp main, layer s)"},
        {"/assets/0/type", "99", nullptr, nullptr, "Asset s: \"type\" 99 is not a kind of source"},
        {"/comps/0/layers/0", R"({"uuid": "s", "type": 4, "focal": "f.json"})", nullptr, nullptr,
         "Comp main, layer s: \"focal\" file @/datas/f.json is missing"},
        {"/comps/0/layers/0", R"({"uuid": "s", "type": 4, "focal": "f.json"})", "datas/f.json",
         "{\"a\": 1}", "Comp main, layer s: \"focal\" file @/datas/f.json does not hold an array"},
        {"/comps/0/layers/0", R"({"uuid": "s", "type": 4, "focal": true})", nullptr, nullptr,
         "Comp main, layer s: \"focal\" is neither a number nor a file name"},
        {"/assets/0", R"({"key": "s", "type": 3, "name": "gone"})", nullptr, nullptr,
         "Asset s: composition gone is not in the template"},
        {"/assets/0", R"({"key": "s", "type": 1, "name": "f.png", "num": 2000000000})", nullptr,
         nullptr, "Image sequence s: \"num\" 2000000000 is more than 432000 files; refused"},
        // A solid's colour that the reader does not take, and what is drawn.
        {"/assets/0/name", "\"red\"", nullptr, nullptr,
         "@/config.json: Asset s: \"name\" is the string \"red\", expected a colour text: \"#\" and 3, 4, 6 or 8 "
         "hexadecimal digits; drawn white"},
        {"/assets/0/name", "\"#12zz56\"", nullptr, nullptr,
         "@/config.json: Asset s: \"name\" is the string \"#12zz56\", expected a colour text: \"#\" and 3, 4, 6 "
         "or 8 hexadecimal digits; drawn as the colour 0, 0, 0.0705882, 1"},
        {"/assets/0/size", "[100000, 16]", nullptr, nullptr, "Asset s \"size\" of 100000 x 16 refused"},
        // The background of another type, and what is drawn instead.
        {"/comps/0/bg", "[255, 0, 0]", nullptr, nullptr,
         "@/config.json: Comp main: \"bg\" is an array of 3 elements, expected a colour text: \"#\" and 3, 4, 6 "
         "or 8 hexadecimal digits; drawn white"},
        {"/comps/0/bg", "\"red\"", nullptr, nullptr,
         "@/config.json: Comp main: \"bg\" is the string \"red\", expected a colour text: \"#\" and 3, 4, 6 or 8 "
         "hexadecimal digits; drawn white"},
        {"/assets/0", R"({"key": "s", "type": 6})", nullptr, nullptr,
         "@/config.json: Asset s: a text asset without a usable \"text_anim\""},
        // A file asset whose file is missing or cannot be read: its key, the
        // layer that shows it and its path.
        {"/assets/0", R"({"key": "s", "type": 1, "name": "gone.png", "size": [16, 16]})", nullptr, nullptr,
         "config.json: Asset s (shown by Comp main, layer s): its file is missing, the layer shows nothing: "
         "@/assets/gone.png"},
        {"/assets/0", R"({"key": "s", "type": 1, "name": "bad.png", "size": [16, 16]})", "assets/bad.png",
         "not a picture",
         "config.json: Asset s (shown by Comp main, layer s): its file cannot be read, the layer shows nothing: "
         "@/assets/bad.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + c.value);
        TemplateFolder folder("hostile");
        if (c.file) {
            ASSERT_TRUE(folder.writeFile(c.file, c.content ? c.content : ""));
        }
        const std::string json =
            withJsonValue(solidTemplate(64, 48, 5, {{"s", "#00FF00", 16, 16}}), c.pointer, c.value);
        const std::string log = loadLog(folder, json);
        std::string warning = c.warning;
        const size_t at = warning.find('@');
        if (at != std::string::npos) warning.replace(at, 1, folder.path());
        EXPECT_EQ(occurrences(log, warning), 1u) << log;
    }
    TemplateFolder fine("hostile");
    const std::string quiet = loadLog(fine, solidTemplate(64, 48, 5, {{"s", "#00FF00", 16, 16}}));
    EXPECT_EQ(quiet.find("layer s"), std::string::npos) << quiet;
}

// An asset whose file name leads out of the template is refused in one
// ERROR naming it; nothing else is said of it (not its asset folder).
TEST_F(HostileSceneTest, AnAssetNameLeadingOutIsOneError) {
    for (const char* name : {"/etc/passwd", "../../etc/passwd"}) {
        SCOPED_TRACE(name);
        TemplateFolder folder("hostile_name");
        const std::string json = withJsonValue(solidTemplate(64, 48, 2, {{"s", "#00FF00", 16, 16}}), "/assets/0",
                                               std::string(R"({"key": "s", "type": 1, "name": ")") + name +
                                                   R"(", "size": [16, 16]})");
        const std::string log = drawLog(folder, json, 1);
        EXPECT_EQ(occurrences(log, "[ERROR]"), 1u) << log;
        EXPECT_EQ(occurrences(log, std::string("Asset s: file name ") + name +
                                       " refused: it leads out of the template's folder"),
                  1u)
            << log;
        EXPECT_EQ(log.find(folder.path() + "/assets"), std::string::npos) << log;
    }
}

// A layer showing a composition that is not in the template draws nothing:
// the backdrop shows through where its asset's box lies.
TEST_F(HostileSceneTest, MissingCompositionDrawsNothing) {
    TemplateFolder folder("hostile_gone");
    std::string json = solidTemplate(64, 48, 2, {{"b", "#00FF00", 64, 48}});
    json = withJsonValue(json, "/assets/1", R"({"key": "g", "type": 3, "name": "gone", "size": [32, 24]})");
    json = withJsonValue(json, "/comps/0/layers/1",
                         R"({"uuid": "g", "type": 1, "source": "g", "range": [0, 0, 2],
                             "transform": {"a": [0, 0], "p": [8, 8]}})");
    std::unique_ptr<Config> config = load(folder, json);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    ASSERT_TRUE(context.isLoaded());
    drawFrame(context);
    for (const auto& at : {std::make_pair(10, 10), std::make_pair(24, 20), std::make_pair(39, 31)})
        EXPECT_TRUE(probe(context, at.first, at.second, Rgba{0, 255, 0, 255}, 0)) << at.first << ", " << at.second;
}

// A text's colours of another type are named with the data file, the layer
// that shows the text and what is drawn instead.
TEST_F(HostileSceneTest, TextColoursOfAnotherTypeAreNamed) {
    TemplateFolder folder("hostile_text");
    ASSERT_TRUE(folder.writeFile("datas/t.json", R"({"text_property": {"default": "B", "size": 20,
        "fill": "red", "stroke": [1, 0, 0], "width": 2, "box_text": 0}})"));
    std::string json = solidTemplate(64, 48, 2, {{"b", "#000000", 64, 48}});
    json = withJsonValue(json, "/assets/1", R"({"key": "t", "type": 6, "text_anim": "t.json"})");
    json = withJsonValue(json, "/comps/0/layers/1",
                         R"({"uuid": "t", "type": 1, "source": "t", "range": [0, 0, 2],
                             "transform": {"a": [0, 0], "p": [32, 30]}})");
    const std::string log = drawLog(folder, json, 2);
    const std::string place = folder.path() + "/datas/t.json: Comp main, layer t: ";
    EXPECT_EQ(occurrences(log, place + "\"fill\" is the string \"red\", expected a colour text: \"#\" and 3, 4, 6 "
                                       "or 8 hexadecimal digits; drawn white"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, place + "\"stroke\" is an array of 3 elements, expected a colour text"), 1u) << log;
}

// A value present under a documented key but unusable (of another JSON type,
// or a mask, style row or effect row of the wrong shape) is named in one
// warning with the file, the layer, the key and what was expected, however
// many frames are drawn; each layer that holds it is named.
TEST_F(HostileSceneTest, UnusableValuesAreNamedOncePerLayerAndKey) {
    struct Case {
        const char* pointer;  // under each of the layers "s" and "t"
        const char* value;
        const char* file;  // written under the template when not null
        const char* content;
        const char* warning;  // "@" the template folder, "#" the layer
        size_t perLayer = 1;  // warnings of each layer
    };
    const Case cases[] = {
        {"/transform", R"({"a": [0, 0], "p": "160,90"})", nullptr, nullptr,
         "@/config.json: Comp main, layer #: \"p\" is the string \"160,90\", expected [x, y] or [x, y, z] "
         "numbers; ignored"},
        {"/transform", R"("t.json")", "datas/t.json", R"([{"p": [1, 2]}, {"p": [1, 2], "s": 100}])",
         "@/datas/t.json: Comp main, layer #: \"s\" is the number 100, expected [x, y] or [x, y, z] numbers"},
        {"/transform", R"({"a": [0, 0], "p": [1, 2], "t": "50%"})", nullptr, nullptr,
         "@/config.json: Comp main, layer #: \"t\" is the string \"50%\", expected a number; ignored"},
        {"/mask", R"([{"lines": [[[0, 0], [8, 0]], [[8, 0], [8, 8]]]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #: \"mask\" is an array of 1 element, expected a list of frames, each a "
         "list of paths like {\"lines\": [[[x, y], [x, y]], ...]}; ignored"},
        {"/mask", R"("m.json")", "datas/m.json", R"({"data": [[{"points": [[0, 0], [8, 8]]}]]})",
         "@/datas/m.json: Comp main, layer #: \"data\" is an array of 1 element, expected a list of frames"},
        {"/layerStyles", R"([{"name": "frameFX/enabled", "data": [[0, 1, 0, 0, 1, 3, 1], [0, 1, 0, 0, 1, 3, 1]]}])",
         nullptr, nullptr,
         "@/config.json: Comp main, layer #, layer style frameFX/enabled: \"data\" is an array of 2 elements, "
         "expected a row of 7 numbers; ignored"},
        {"/layerStyles", R"([{"name": "frameFX/enabled", "data": "rows.json"}])", "datas/rows.json",
         R"([[0, 1, 0, 0, 1, 3, 1], [0, 1, 0, 0, 1, "3", 1]])",
         "@/datas/rows.json: Comp main, layer #, layer style frameFX/enabled: \"data\" is an array of 7 "
         "elements, expected a row of 7 numbers; treated as absent: drawn as the row before"},
        // A row with something other than a number is absent, and what is drawn instead is named.
        {"/effects", R"([{"name": "VE_Contrast", "data": ["a", 1]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect VE_Contrast: \"data\" is an array of 2 elements, expected a "
         "row of 2 numbers; treated as absent: drawn as without \"data\""},
        {"/effects", R"([{"name": "ADBE Corner Pin", "data": "pin.json"}])", "datas/pin.json",
         R"([[0, 0, 8, 0, 0, 8, 8, 8], [0, 0, 8, 0, 0, "8", 8, 8], [0, 0, 9, 0, 0, 9, 9, 9]])",
         "@/datas/pin.json: Comp main, layer #, effect ADBE Corner Pin: \"data\" is an array of 8 elements, "
         "expected a row of 8 numbers; treated as absent: drawn as the row before"},
        {"/layerStyles", R"([{"name": "dropShadow/enabled", "data": "gone.json"}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, layer style dropShadow/enabled: \"data\" is the string "
         "\"gone.json\", expected an inline row or the name of a data file holding an array of rows; ignored"},
        {"/layerStyles", R"({"name": "frameFX/enabled"})", nullptr, nullptr,
         "@/config.json: Comp main, layer #: \"layerStyles\" is an object, expected a list of styles; ignored"},
        {"/effects", R"([{"name": "ADBE Gaussian Blur 2", "data": [4]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect ADBE Gaussian Blur 2: \"data\" is an array of 1 element, "
         "expected a number or the name of a data file of numbers; ignored"},
        {"/effects", R"([{"name": "ADBE Motion Blur", "data": [90]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect ADBE Motion Blur: \"data\" is an array of 1 element, "
         "expected a row of 2 numbers; ignored"},
        // Two effects of one layer with unusable rows: each is named.
        {"/effects", R"([{"name": "ADBE Gaussian Blur 2", "data": true}, {"name": "ADBE Motion Blur", "data": [9]}])",
         nullptr, nullptr, "@/config.json: Comp main, layer #, effect ADBE Gaussian Blur 2: \"data\" is true", 2},
        // A skipped row of a data file moves the rows after it one frame earlier.
        {"/layerStyles", R"([{"name": "frameFX/enabled", "data": "rows.json"}])", "datas/rows.json",
         R"([[0, 1, 0, 0, 1, 3, 1], [0, 1, 0], [0, 1, 0, 0, 1, 3, 1]])",
         "@/datas/rows.json: Comp main, layer #, layer style frameFX/enabled: \"data\" is an array of 3 "
         "elements, expected a row of 7 numbers; skipped, and the rows after it move one frame earlier"},
        // Colours are 0 to 1: a row in 0 to 255 is named, inline or in a data file
        // (once however many rows hold one).
        {"/layerStyles", R"([{"name": "solidFill/enabled", "data": [0, 255, 0, 0, 128]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, layer style solidFill/enabled: \"data\" is the colour 255, 0, 0, "
         "128, expected r, g, b, a from 0 to 1 (not 0 to 255); drawn as written"},
        {"/layerStyles", R"([{"name": "dropShadow/enabled", "data": "rows.json"}])", "datas/rows.json",
         R"([[0, 0, 0, 0, 1, 90, 4, 2], [0, 0, 0, 0, 1.5, 90, 4, 2], [0, -1, 0, 0, 1, 90, 4, 2]])",
         "@/datas/rows.json: Comp main, layer #, layer style dropShadow/enabled: \"data\" is the colour 0, 0, "
         "0, 1.5, expected r, g, b, a from 0 to 1 (not 0 to 255); drawn as written"},
        {"/effects", R"([{"name": "VIDEOCOPILOT VCReflect",
                          "data": [0, 40, 0, 100, 0.5, 0, 255, 255, 255, 255, 100, 1, 10, 0, 0.5, 1]}])",
         nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect VIDEOCOPILOT VCReflect: \"data\" is the colour 255, 255, "
         "255, 255, expected r, g, b, a from 0 to 1 (not 0 to 255); drawn as written"},
        {"/effects", R"([{"name": "ADBE Tint", "data": [0, 0, 0, 1, 255, 255, 255, 255, 1]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect ADBE Tint: \"data\" is the colour 255, 255, 255, 255, "
         "expected r, g, b, a from 0 to 1 (not 0 to 255); drawn as written"},
        {"/effects", R"([{"name": "VIDEOCOPILOT VCReflect", "data": "reflect.json"}])", "datas/reflect.json",
         R"({"color": {"index": 0, "value": [[1, 1, 1, 1], [2, 0, 0, 1]]}})",
         "@/datas/reflect.json: Comp main, layer #, effect VIDEOCOPILOT VCReflect: \"color\" is the colour 2, "
         "0, 0, 1, expected r, g, b, a from 0 to 1 (not 0 to 255); drawn as written"},
        // Numbers an effect or style cannot use as written, and data files
        // that do not parse or hold rows of another kind.
        {"/effects", R"([{"name": "ADBE Gaussian Blur 2", "data": 1e30}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect ADBE Gaussian Blur 2: \"data\" is the size 1e+30, expected a "
         "blur size from 0 to 16384 pixels; drawn as 16384"},
        {"/effects", R"([{"name": "VE_Gaussian_Blur", "data": "blur.json"}])", "datas/blur.json", "[3, -2, 4]",
         "@/datas/blur.json: Comp main, layer #, effect VE_Gaussian_Blur: \"data\" is the size -2, expected a "
         "blur size from 0 to 16384 pixels; no blur is drawn"},
        {"/effects", R"([{"name": "VE_Gaussian_Blur", "data": "broken.json"}])", "datas/broken.json", "[1, 2,",
         "@/config.json: Comp main, layer #, effect VE_Gaussian_Blur: \"data\" is the string \"broken.json\" ("},
        {"/effects", R"([{"name": "VE_Gaussian_Blur", "data": "mixed.json"}])", "datas/mixed.json",
         R"([0, "x", 2, {"a": 1}, 4, 0])",
         "@/datas/mixed.json: Comp main, layer #, effect VE_Gaussian_Blur: \"data\" is the string \"x\" (row 1), "
         "an object (row 3), expected a number per frame; skipped, and the rows after each move one frame earlier"},
        {"/effects", R"([{"name": "ADBE Motion Blur", "data": [90, 10, 5]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect ADBE Motion Blur: \"data\" is an array of 3 elements, "
         "expected a row of 2 numbers; the numbers past them are ignored"},
        {"/effects", R"([{"name": "ADBE Corner Pin", "data": [0, 0, 8, 0]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect ADBE Corner Pin: \"data\" is an array of 4 elements, "
         "expected a row of 8 numbers; ignored"},
        {"/effects", R"([{"name": "ADBE Tint", "data": [0, 0, 0, 1, 1, 1, 1, 1, 100]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, effect ADBE Tint: \"data\" is the amount 100, expected an amount "
         "from 0 to 1 (1: the tint alone); drawn as written: past 1 the colours overshoot the tint and saturate"},
        {"/layerStyles", R"([{"name": "frameFX/enabled", "data": [0, 1, 0, 0, 1, -3, 9]}])", nullptr, nullptr,
         "@/config.json: Comp main, layer #, layer style frameFX/enabled: \"data\" is the size -3, expected a "
         "stroke size of 0 or more pixels; no stroke is drawn", 2},
        {"/enabled", R"("yes")", nullptr, nullptr,
         "@/config.json: Comp main, layer #: \"enabled\" is the string \"yes\", expected true or false; ignored"},
        {"/range", R"("0-5")", nullptr, nullptr,
         "@/config.json: Comp main, layer #: \"range\" is the string \"0-5\", expected [start, duration]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + c.value);
        TemplateFolder folder("unusable");
        if (c.file) {
            ASSERT_TRUE(folder.writeFile(c.file, c.content));
        }
        std::string json = solidTemplate(64, 48, 3, {{"s", "#00FF00", 16, 16}, {"t", "#0000FF", 16, 16}});
        for (const char* layer : {"0", "1"})
            json = withJsonValue(json, std::string("/comps/0/layers/") + layer + c.pointer, c.value);
        const std::string log = drawLog(folder, json, 3);
        for (const char* layer : {"s", "t"}) {
            std::string warning = c.warning;
            warning.replace(warning.find('@'), 1, folder.path());
            warning.replace(warning.find('#'), 1, layer);
            EXPECT_EQ(occurrences(log, warning), 1u) << log;
        }
        EXPECT_EQ(occurrences(log, "[WARNING]"), 2 * c.perLayer) << log;
    }
}

// A data file of rows that does not parse is named with where it breaks.
TEST_F(HostileSceneTest, UnparsableDataFilesAreNamedWithByteLineAndColumn) {
    TemplateFolder folder("broken_rows");
    ASSERT_TRUE(folder.writeFile("datas/broken.json", "[1,\n 2,"));
    std::string json = solidTemplate(64, 48, 1, {{"s", "#00FF00", 16, 16}});
    json = withJsonValue(json, "/comps/0/layers/0/effects", R"([{"name": "ADBE Fast Blur", "data": "broken.json"}])");
    const std::string log = drawLog(folder, json, 1);
    const std::string named = "effect ADBE Fast Blur: \"data\" is the string \"broken.json\" (" + folder.path() +
                              "/datas/broken.json: ";
    EXPECT_EQ(occurrences(log, named), 1u) << log;
    EXPECT_NE(log.find("at byte 7 (line 2, column 4)), expected an inline row or the name of a data file"),
              std::string::npos)
        << log;
}

// A corner pin far out would grow the layer past any picture: the warning
// names the effect as the template writes it (any of its aliases), only what
// the composition shows is drawn, so nothing below is refused, and any
// message of the drawing helpers (a texture refused, a framebuffer
// incomplete) would name the layer and composition being drawn.
TEST_F(HostileSceneTest, FarWarpsNameTheEffectAsWrittenAndTheLayerInDrawingMessages) {
    const char* names[] = {"ADBE Corner Pin", "CC Power Pin", "VE_Corner_Pin"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TemplateFolder folder("far_pin");
        std::string json = solidTemplate(64, 48, 1, {{"under", "#0000FF", 64, 48}, {"s", "#00FF00", 16, 16}});
        json = withJsonValue(json, "/comps/0/layers/1/effects",
                             std::string(R"([{"name": ")") + name +
                                 R"(", "data": [-1e9, -1e9, 1e9, -1e9, -1e9, 1e9, 1e9, 1e9]}])");
        const std::string log = drawLog(folder, json, 1);
        EXPECT_EQ(occurrences(log, std::string("Comp main, layer s, effect ") + name + ": the layer would be "), 1u)
            << log;
        if (std::string(name) != "VE_Corner_Pin") {
            EXPECT_EQ(occurrences(log, "VE_Corner_Pin"), 0u) << log;
        }
        // Each refusal and incomplete framebuffer says what it was drawing.
        std::istringstream lines(log);
        size_t helperLines = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Texture of") == std::string::npos && line.find("framebuffer incomplete") == std::string::npos)
                continue;
            ++helperLines;
            EXPECT_NE(line.find(" (drawing Comp main, layer s"), std::string::npos) << line;
        }
        EXPECT_EQ(helperLines, 0u) << log;
    }
}

// A text layer's source JSON names its data file: a size given as a string
// is named once, and the text is drawn at the default size as before.
TEST_F(HostileSceneTest, UnusableTextValuesNameTheDataFileAndTheLayer) {
    TemplateFolder folder("unusable_text");
    ASSERT_TRUE(folder.writeFile("datas/t.json",
                                 R"({"text_property": {"default": "Hi", "size": "48", "fill": 7, "align": 2}})"));
    std::string json = solidTemplate(64, 48, 3, {{"s", "#00FF00", 16, 16}});
    json = withJsonValue(json, "/assets/0", R"({"key": "s", "type": 6, "text_anim": "t.json"})");
    const std::string log = drawLog(folder, json, 3);
    const std::string where = folder.path() + "/datas/t.json: Comp main, layer s: ";
    EXPECT_EQ(occurrences(log, where + "\"size\" is the string \"48\", expected an integer; ignored"), 1u) << log;
    EXPECT_EQ(occurrences(log, where + "\"fill\" is the number 7, expected a colour"), 1u) << log;
    EXPECT_EQ(occurrences(log, "\"align\""), 0u) << log;
}

// A matte type or blend mode outside its range is replaced when the layer is
// loaded: the layer draws as a plain normal layer.
TEST_F(HostileSceneTest, OutOfRangeMatteAndBlendAreReplacedAtLoad) {
    for (const char* pointer : {"/comps/0/layers/1/matte", "/comps/0/layers/1/blend"}) {
        SCOPED_TRACE(pointer);
        TemplateFolder folder("hostile_modes");
        const std::string json = withJsonValue(
            solidTemplate(64, 48, 5, {{"under", "#0000FF", 64, 48}, {"top", "#00FF00", 16, 16}}),
            pointer, "99");
        std::unique_ptr<Config> config = load(folder, json);
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        auto* top = dynamic_cast<RenderAVLayer*>(context.layer("top"));
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->blendMode(), kBlendNormal);
        EXPECT_EQ(top->matteType(), kNoTrackMatte);
        drawFrame(context);
        EXPECT_TRUE(probe(context, 8, 8, {0, 255, 0, 255}));
        EXPECT_TRUE(probe(context, 40, 30, {0, 0, 255, 255}));
    }
}

// Transforms and blur lengths far beyond any picture or integer: the frame is
// drawn without a GL error, the marker on top shows, and a layer moved out of
// the frame leaves the background untouched. Under the undefined-behaviour
// sanitizer every float-to-int conversion on the way must stay in range.
TEST_F(HostileSceneTest, ExtremeTransformsAndBlurLengthsDrawAFrame) {
    struct Case {
        const char* pointer;
        const char* value;
        bool offFrame;  // the hostile layer leaves (40, 30) to the background
    };
    const Case cases[] = {
        {"/comps/0/layers/0/transform", R"({"a": [0, 0], "p": [4294967296, 2147483647]})", true},
        {"/comps/0/layers/0/transform", R"({"a": [0, 0], "p": [-4294967296, 0], "s": [4294967296, 100]})", true},
        {"/comps/0/layers/0/transform", R"({"a": [0, 0], "p": [0, 0], "s": [1e38, 1e38]})", false},
        {"/comps/0/layers/0/transform", R"({"a": [1e38, -1e38], "p": [0, 0], "r": 1e38})", false},
        {"/comps/0/layers/0/effects", R"([{"name": "ADBE Motion Blur", "data": [90, 1e38]}])", false},
        {"/comps/0/layers/0/effects", R"([{"name": "ADBE Motion Blur", "data": [1e38, 4294967296]}])", false},
        {"/comps/0/layers/0/effects", R"([{"name": "ADBE Motion Blur", "data": [90, 2147483647]}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + c.value);
        TemplateFolder folder("hostile_numbers");
        const std::string json = withJsonValue(
            solidTemplate(64, 48, 2, {{"h", "#00FF00", 16, 16}, {"m", "#0000FF", 8, 8}}), c.pointer, c.value);
        std::unique_ptr<Config> config = load(folder, json);
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        for (int frame = 0; frame < 2; ++frame) {
            drawFrame(context);
            EXPECT_EQ(gl()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            EXPECT_TRUE(probe(context, 2, 2, {0, 0, 255, 255}));
            if (c.offFrame) {
                EXPECT_TRUE(probe(context, 40, 30, {0, 0, 0, 255}));
            }
            context.stepForward();
        }
    }
}

// Unknown effect and style names are logged once per render, naming the first
// layer that uses them; the next render logs them again.
TEST_F(HostileSceneTest, UnknownEffectsAndStylesAreLoggedOncePerRender) {
    std::string json = solidTemplate(64, 48, 5, {{"a", "#00FF00", 16, 16}, {"b", "#0000FF", 16, 16}});
    for (const char* layer : {"0", "1"}) {
        json = withJsonValue(json, std::string("/comps/0/layers/") + layer + "/effects",
                             "[{\"name\": \"nope\"}, {\"name\": \"nope\"}]");
        json = withJsonValue(json, std::string("/comps/0/layers/") + layer + "/layerStyles",
                             "[{\"name\": \"gone\"}]");
    }
    for (int render = 0; render < 2; ++render) {
        TemplateFolder folder("hostile_once");
        const std::string log = loadLog(folder, json);
        EXPECT_EQ(occurrences(log, "effect nope is not known"), 1u) << log;
        EXPECT_EQ(occurrences(log, "Comp main, layer a: effect nope"), 1u) << log;
        EXPECT_EQ(occurrences(log, "Can not find layer style named gone"), 1u) << log;
    }
}

// A template whose main composition shows `depth` nested compositions, each
// through two layers of the next one.
std::string twoWayNesting(int depth) {
    std::string comps;
    std::string assets;
    for (int i = 0; i <= depth; ++i) {
        const std::string name = i == 0 ? "main" : "c" + std::to_string(i);
        const std::string shown = i < depth ? "a" + std::to_string(i + 1) : "solid";
        std::string layers;
        for (int l = 0; l < (i < depth ? 2 : 1); ++l) {
            if (!layers.empty()) layers += ",";
            layers += R"({"uuid": "l)" + std::to_string(l) + R"(", "type": 1, "source": ")" + shown +
                      R"(", "range": [0, 0, 10], "transform": {"p": [0, 0]}})";
        }
        if (!comps.empty()) comps += ",";
        comps += R"({"name": ")" + name +
                 R"(", "size": [32, 32], "duration": 10, "fps": 25, "layers": [)" + layers + "]}";
        if (i > 0)
            assets += R"({"key": "a)" + std::to_string(i) + R"(", "type": 3, "name": ")" + name +
                      R"(", "size": [32, 32]},)";
    }
    assets += R"({"key": "solid", "type": 4, "name": "#00FF00", "size": [8, 8]})";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [)" + comps +
           R"(], "assets": [)" + assets + "]}";
}

// Compositions shown through two layers at every one of 40 levels: loading
// marks each composition once (not once per path to it, 2^40 times), and the
// source ranges, which would be 2^40 entries, stop at their bound with a warning.
TEST_F(HostileSceneTest, DeepTwoWayNestingLoadsAndItsSourceRangesAreBounded) {
    TemplateFolder folder("hostile_nesting");
    std::unique_ptr<Config> config = load(folder, twoWayNesting(40));
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    std::map<std::string, std::vector<TimeData>> ranges;
    TimeData whole;
    whole.end = 0.4;
    whole.length = 0.4;
    ::testing::internal::CaptureStdout();
    context.sourceTimeRange(ranges, whole);
    const std::string log = ::testing::internal::GetCapturedStdout();
    size_t total = 0;
    for (const auto& entry : ranges) total += entry.second.size();
    EXPECT_EQ(total, 100000u);
    EXPECT_EQ(occurrences(log, "source ranges stop at 100000"), 1u) << log;

    // Shallow nesting keeps every range: 2, 4 and 8 for the nested sources and
    // 8 for the solid, which the deepest composition shows through one layer.
    TemplateFolder shallow("hostile_nesting");
    config = load(shallow, twoWayNesting(3));
    ASSERT_TRUE(config && config->mValid);
    Context small(config.get(), nullptr, true, 0, -1);
    ranges.clear();
    small.sourceTimeRange(ranges, whole);
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges[config->prefix() + "solid"].size(), 8u);
}

// A copy of a composition source shows its own copy of the composition.
TEST_F(HostileSceneTest, ACopiedCompositionSourceShowsTheComposition) {
    TemplateFolder folder("hostile_copy");
    const std::string json = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [128, 64], "duration": 5, "fps": 25, "bg": "#000000", "layers": [
      {"uuid": "shown", "type": 1, "source": "innerSrc", "range": [0, 0, 5], "transform": {"p": [0, 0]}},
      {"uuid": "other", "type": 1, "source": "blue", "range": [0, 0, 5], "transform": {"p": [64, 0]}}]},
    {"name": "inner", "size": [48, 48], "duration": 5, "fps": 25, "layers": [
      {"uuid": "g", "type": 1, "source": "green", "range": [0, 0, 5], "transform": {"p": [8, 8]}}]}
  ],
  "assets": [
    {"key": "innerSrc", "type": 3, "name": "inner", "size": [48, 48]},
    {"key": "green", "type": 4, "name": "#00FF00", "size": [16, 16]},
    {"key": "blue", "type": 4, "name": "#0000FF", "size": [48, 48]}
  ]})";
    std::unique_ptr<Config> config = load(folder, json);
    ASSERT_TRUE(config && config->mValid);
    Context context(config.get(), nullptr, true, 0, -1);
    const std::string p = config->prefix();
    const std::string key = context.duplicateSource(p + "innerSrc");
    AVSource* copy = context.source(key);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->sourceComp(), nullptr);
    EXPECT_NE(copy->sourceComp(), context.comp(p + "inner")) << "the copy has a composition of its own";
    EXPECT_EQ(copy->width(false), 48);
    EXPECT_EQ(copy->sourceDuration().frameCount(), 5);
    auto* other = dynamic_cast<RenderAVLayer*>(context.layer("other"));
    ASSERT_NE(other, nullptr);
    other->setSourceID(key, true);
    drawFrame(context);
    EXPECT_TRUE(probe(context, 64 + 16, 16, {0, 255, 0, 255})) << "the copy's green solid";
    EXPECT_TRUE(probe(context, 64 + 40, 40, {0, 0, 0, 255})) << "the copy's clear corner";
    EXPECT_TRUE(probe(context, 16, 16, {0, 255, 0, 255})) << "the original still shows";
}

}  // namespace
}  // namespace qvtest
