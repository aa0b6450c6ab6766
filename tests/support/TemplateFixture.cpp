/*
 * Puts template files into a temporary folder and builds the JSON texts that go in them. The
 * config writers pass through writeFile, which picks the encoding by form and reports failure as
 * false. The JSON editors parse a text, change one value and serialise it again, while the two
 * template builders join strings directly without escaping what they insert.
 */
#include "TemplateFixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "project/FileCodec.h"

namespace qvtest {

namespace fs = std::filesystem;

namespace {

// Errors from making the parent folders are ignored here, because a missing folder makes the open
// below fail, and that returns false.
bool writeBytes(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string compact(const rapidjson::Document& doc) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// mPath is a reference that its default initialiser binds to the string inside mFolder, so mFolder
// must stay declared before it. The class is not copyable, which keeps the reference on its own
// folder.
TemplateFolder::TemplateFolder(const std::string& tag) : mFolder(tag) {}

TemplateFolder::~TemplateFolder() = default;

std::string TemplateFolder::file(const std::string& relative) const {
    return mPath + "/" + relative;
}

bool TemplateFolder::writeConfig(const std::string& json, ConfigForm form) {
    return writeFile("config.json", json, form);
}

bool TemplateFolder::writeConfigFromFixture(const std::string& fixture, ConfigForm form) {
    return writeConfig(readFixture(fixture), form);
}

bool TemplateFolder::writeFile(const std::string& relative, const std::string& bytes,
                               ConfigForm form) {
    if (mPath.empty()) return false;
    switch (form) {
        case ConfigForm::kPlain:
            return writeBytes(file(relative), bytes);
        case ConfigForm::kBom:
            return writeBytes(file(relative), "\xEF\xBB\xBF" + bytes);
        case ConfigForm::kPackV1: {
            // Packed from a plain copy in a side folder, then moved in place.
            const std::string side = file(".plain");
            // Only the last part of the path names the side copy: "assets/a.json" is packed from
            // ".plain/a.json".
            const std::string name = fs::path(relative).filename().string();
            if (!writeBytes(side + "/" + name, bytes)) return false;
            std::error_code ec;
            // writeBytes made just the side folder, so the folders of the target are made
            // separately before packing.
            fs::create_directories(fs::path(file(relative)).parent_path(), ec);
            FileCodec codec(kFileCodecPackV1);
            const bool ok = codec.createPack(side, name, file(relative));
            // Removed whether or not packing worked, so the template folder does not keep a stray
            // ".plain"; the result is saved first.
            fs::remove_all(side, ec);
            return ok;
        }
    }
    // Reached only when form holds a value outside the enumerators.
    return false;
}

std::string fixturePath(const std::string& relative) {
    return std::string(QV_FIXTURES_DIR) + "/" + relative;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string readFixture(const std::string& relative) {
    std::ifstream in(fixturePath(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string withJsonValue(const std::string& json, const std::string& pointer, const std::string& value) {
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    // The value shares the allocator of doc because Set moves it into doc without a deep copy; its
    // memory must live as long as doc does.
    rapidjson::Document v(&doc.GetAllocator());
    v.Parse(value.c_str(), value.size());
    // When either text fails to parse, the input comes back as it was, not compacted. A string
    // value needs its own quotes: red is refused, "red" is accepted.
    if (doc.HasParseError() || v.HasParseError()) return json;
    rapidjson::Pointer(pointer.c_str()).Set(doc, static_cast<rapidjson::Value&>(v));
    return compact(doc);
}

std::string withoutJsonValue(const std::string& json, const std::string& pointer) {
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError()) return json;
    // A pointer that leads nowhere erases nothing, yet the result is still compacted.
    rapidjson::Pointer(pointer.c_str()).Erase(doc);
    return compact(doc);
}

// Each solid gives one layer and one asset, tied together by its key, and the colour goes into the
// asset's name. With 64, 32 and 2 frames the composition gets size [64, 32], duration 2, and
// layers of range [0, 0, 2].
std::string solidTemplate(int width, int height, int frames, const std::vector<Solid>& solids,
                          const std::string& background) {
    const std::string size = "[" + std::to_string(width) + ", " + std::to_string(height) + "]";
    const std::string span = std::to_string(frames);
    std::string layers;
    std::string assets;
    for (const Solid& solid : solids) {
        // Both lists grow together, so testing layers is enough to place the comma in each.
        if (!layers.empty()) {
            layers += ",";
            assets += ",";
        }
        layers += R"({"uuid": ")" + solid.key + R"(", "type": 1, "source": ")" + solid.key +
                  R"(", "range": [0, 0, )" + span + R"(], "transform": {"a": [0, 0], "p": [0, 0]}})";
        assets += R"({"key": ")" + solid.key + R"(", "type": 4, "name": ")" + solid.color +
                  R"(", "size": [)" + std::to_string(solid.width) + ", " +
                  std::to_string(solid.height) + "]}";
    }
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [{"name": "main", "size": )" +
           size + R"(, "duration": )" + span + R"(, "fps": 25, "bg": ")" + background +
           R"(", "layers": [)" + layers + R"(]}], "assets": [)" + assets + "]}";
}

// The image slot is reached in steps: layer dimg1 uses asset a_s0, whose name s0 is that of the
// entry in sources, whose layer p uses asset ph, the file ph.png. The keys and names must stay
// matched. The text layer is moved by 32 to fill the right half.
std::string segmentTemplate() {
    return R"({"type": 2, "version": "2.0.0", "fps": 25, "size": [64, 32],
  "sources": [{"name": "s0", "size": [32, 32], "duration": 2, "fps": 25, "layers": [
    {"uuid": "p", "type": 1, "enabled": true, "ui_key": "_dynamic_img_", "source": "ph", "range": [0, 0, 2],
     "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "segments": [{"name": "A", "size": [64, 32], "duration": 2, "fps": 25, "layers": [
    {"uuid": "dimg1", "ui_key": "dimg1", "type": 1, "enabled": true, "source": "a_s0", "range": [0, 0, 2],
     "transform": {"a": [0, 0], "p": [0, 0]}},
    {"uuid": "dtext1.1", "ui_key": "dtext1.1", "type": 1, "enabled": true, "source": "t11", "range": [0, 0, 2],
     "transform": {"a": [0, 0], "p": [32, 0]}}]}],
  "offsets": {},
  "assets": [{"key": "ph", "type": 1, "name": "ph.png", "size": [8, 8]},
    {"key": "a_s0", "type": 3, "name": "s0"},
    {"key": "t11", "type": 1, "name": "grey.png", "size": [32, 32],
     "ui": {"type": 2, "font": "DejaVuSans", "editSize": [32, 32], "default": "X", "size": 20, "fill": "#FF0000"}}]})";
}

}  // namespace qvtest
