// Stand-in text painter: draws every object of a text list into the PNG named
// by its "output", with the engine's own text code.
//   VuzoVorudiv <font list> <text list>
// The font list is {"default": "<font file>", "<font name>": "<font file>", ...};
// an object's "ui"."font" picks its font, else "default" is used. The picture
// is "ui"."editSize", else "ui"."area"[2..3], else the object's "size", and
// shows "ui"."default" in "ui"."fill". Exit 0, or 1 when an image failed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

#include "foundation/JsonReader.h"
#include "text/TextBuilder.h"

using Quorvane::Core::TextBuilder;
using Quorvane::Core::TextDrawing;

namespace {

bool readFile(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

bool sizeFrom(const rapidjson::Value& object, const char* key, size_t first, int& w, int& h) {
    const auto m = object.FindMember(key);
    if (m == object.MemberEnd() || !m->value.IsArray() || m->value.Size() < first + 2) return false;
    const rapidjson::Value& a = m->value;
    if (!a[first].IsNumber() || !a[first + 1].IsNumber()) return false;
    w = a[first].GetInt();
    h = a[first + 1].GetInt();
    return w > 0 && h > 0;
}

bool drawOne(const rapidjson::Value& object, const rapidjson::Document& fonts) {
    const auto output = object.IsObject() ? object.FindMember("output") : object.MemberEnd();
    const auto uiMember = object.IsObject() ? object.FindMember("ui") : object.MemberEnd();
    if (output == object.MemberEnd() || !output->value.IsString() || uiMember == object.MemberEnd() ||
        !uiMember->value.IsObject())
        return false;
    const rapidjson::Value& ui = uiMember->value;
    int w = 0, h = 0;
    if (!sizeFrom(ui, "editSize", 0, w, h) && !sizeFrom(ui, "area", 2, w, h) && !sizeFrom(object, "size", 0, w, h))
        return false;

    std::string fontFile;
    const auto font = ui.FindMember("font");
    if (font != ui.MemberEnd() && font->value.IsString() && fonts.HasMember(font->value.GetString()) &&
        fonts[font->value.GetString()].IsString())
        fontFile = fonts[font->value.GetString()].GetString();
    if (fontFile.empty() && fonts.HasMember("default") && fonts["default"].IsString())
        fontFile = fonts["default"].GetString();
    if (fontFile.empty()) return false;

    // A box text of the picture's size with the object's text and colour.
    rapidjson::Document description;
    description.SetObject();
    auto& alloc = description.GetAllocator();
    for (const char* key : {"default", "fill", "size", "align", "stroke", "width"}) {
        const auto m = ui.FindMember(key);
        if (m != ui.MemberEnd()) description.AddMember(rapidjson::StringRef(key), rapidjson::Value(m->value, alloc), alloc);
    }
    description.AddMember("type", 2, alloc);
    rapidjson::Value box(rapidjson::kArrayType);
    box.PushBack(w, alloc).PushBack(h, alloc);
    description.AddMember("editSize", box, alloc);

    TextBuilder::ImageDataS* image = TextDrawing::drawImage(description, fontFile, nullptr, false,
                                                             std::string("for ") + output->value.GetString());
    if (!image) return false;
    const bool saved = TextDrawing::saveImage(*image, output->value.GetString(), false);
    free(image->pixels);
    delete image;
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <font list> <text list>\n", argv[0]);
        return 1;
    }
    std::string fontText, listText;
    rapidjson::Document fonts, list;
    if (!readFile(argv[1], fontText) || !Quorvane::Core::Json::parse(fonts, fontText, argv[1]) || !fonts.IsObject()) {
        fprintf(stderr, "cannot read the font list %s\n", argv[1]);
        return 1;
    }
    if (!readFile(argv[2], listText) || !Quorvane::Core::Json::parse(list, listText, argv[2]) || !list.IsArray()) {
        fprintf(stderr, "cannot read the text list %s\n", argv[2]);
        return 1;
    }
    int failed = 0;
    for (const rapidjson::Value& object : list.GetArray()) {
        if (!drawOne(object, fonts)) ++failed;
    }
    if (failed) fprintf(stderr, "%d text image(s) failed\n", failed);
    return failed ? 1 : 0;
}
