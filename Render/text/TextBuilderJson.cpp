// A text description read into a builder's settings.
#include "text/TextBuilder.h"

#include <map>

#include "foundation/Color.h"
#include "foundation/JsonFields.h"
#include "gl/PictureSize.h"

namespace Quorvane {
namespace Core {

namespace {

// True only for numbers RapidJSON stores as 32-bit integers; 12.0 is a double and is not accepted.
bool isInt(const rapidjson::Value& v) { return v.IsInt(); }

// A text box that can be drawn into: an empty side means no box; a negative
// side or one beyond the picture limits is refused (logged).
bool textBoxAllowed(int width, int height) {
    // A 0 by 500 box passes here without a size check, while -1 by 0 goes on to the check below.
    if (width >= 0 && height >= 0 && (width == 0 || height == 0)) return true;
    return checkPictureSize("Text box", width, height);
}

// At least `count` elements, the first `count` of them 32-bit integers.
bool intArray(const rapidjson::Value& v, rapidjson::SizeType count) {
    // The size is tested first because indexing past the end of a RapidJSON array is not allowed.
    if (!v.IsArray() || v.Size() < count) return false;
    for (rapidjson::SizeType i = 0; i < count; ++i)
        if (!v[i].IsInt()) return false;
    return true;
}

// What a key of a text description holds, when the value under it was not
// used: null for keys that are not the description's, or that the
// description's type ignores.
const char* expectedTextValue(const std::string& key, int type, bool hasEditSize, const rapidjson::Value& v) {
    // Keys whose expected value does not depend on the description's type. "fill" and "stroke" are
    // absent because loadFromJson handles them whatever their value is.
    static const std::map<std::string, const char*> kKinds = {
        {"default", "a string"},
        {"max", "a non-negative integer"},
        {"size", "an integer"},
        {"line_height", "an integer"},
        {"character_space", "an integer"},
        {"font", "a string"},
        {"font_family", "a string"},
        {"font_style", "a string"},
        {"font_file", "a string"},
        {"width", "a number"},
        {"strokeOverFill", "true or false"},
        {"align", "an integer"},
        {"direction", "an integer"},
        {"box_text", "true, false or an integer"},
        {"adapt", "true or false"},
    };
    const char* box = "[x, y, width, height] integers";
    // A box of the right shape that was refused has been logged already.
    if (key == "editSize" && type == 3) return intArray(v, 4) ? nullptr : box;
    // The box keys are tested by type, so one that belongs to the other type falls through to the
    // map, is not found there and is ignored without a message.
    if (key == "editSize" && type == 2) return intArray(v, 2) ? nullptr : "[width, height] integers";
    if (key == "bound" && type == 3) return intArray(v, 4) ? nullptr : box;
    // The one box key that can arrive here with a well-formed array: loadFromJson checks the size
    // of "area" in its branch condition, so a refused one falls through to this point.
    if (key == "area" && type == 2 && !hasEditSize) return intArray(v, 4) ? nullptr : box;
    auto it = kKinds.find(key);
    return it == kKinds.end() ? nullptr : it->second;
}

uint32_t argbOf(const Color& c) { return TextLook::convertColor(c.a(), c.r(), c.g(), c.b()); }

}  // namespace

void TextBuilder::loadFromJson(const rapidjson::Value& json) {
    if (!json.IsObject()) return;
    // The type is found before the loop because it decides which box keys count, and members may
    // come in any order.
    int type = 3;
    const auto typeMember = json.FindMember("type");
    if (typeMember != json.MemberEnd() && typeMember->value.IsInt()) type = typeMember->value.GetInt();
    // Presence alone matters: even an "editSize" that cannot be used keeps "area" from being read.
    const bool hasEditSize = json.HasMember("editSize");
    // Members are applied one by one, and settings without a member keep their current value, so a
    // description can be loaded on top of earlier settings.
    for (auto m = json.MemberBegin(); m != json.MemberEnd(); ++m) {
        const std::string key(m->name.GetString(), m->name.GetStringLength());
        const rapidjson::Value& v = m->value;
        if (key == "default" && v.IsString()) {
            // The length is passed along, so a NUL inside the string does not end the content.
            mContent.assign(v.GetString(), v.GetStringLength());
        } else if (key == "max" && (v.IsInt() || v.IsUint())) {
            // IsUint admits counts above the signed range, such as 3000000000, which IsInt turns
            // down.
            mMaxCount = v.IsInt() ? (uint32_t)v.GetInt() : v.GetUint();
        } else if (key == "size" && isInt(v)) {
            mLook.setFontSize((float)v.GetInt());
        } else if (key == "line_height" && isInt(v)) {
            mLook.setLineSpace(v.GetInt());
        } else if (key == "character_space" && isInt(v)) {
            mLook.setCharacterSpace(v.GetInt());
        } else if (key == "font" && v.IsString()) {
            mFont.setFontName(v.GetString());
        } else if (key == "font_family" && v.IsString()) {
            mFont.setFontFamily(v.GetString());
        } else if (key == "font_style" && v.IsString()) {
            mFont.setFontStyle(v.GetString());
        } else if (key == "font_file" && v.IsString()) {
            mFont.setFontFile(v.GetString());
        } else if (key == "fill" || key == "stroke") {
            // Text that is no colour text keeps the colour it always gave.
            const bool fill = key == "fill";
            const uint32_t argb = fill ? mLook.fontColor() : mLook.strokeColor();
            // Starts as the colour in force, which is therefore what remains when the value yields
            // none.
            Color c(argb);
            // Parsing may have changed c, so a nil result puts the current colour back before c
            // goes to readColour as the starting value.
            if (v.IsString() && Color::parse(std::string(v.GetString(), v.GetStringLength()), c) && c.isNil())
                c = Color(argb);
            Json::readColour(json, key.c_str(), c, c);
            if (fill)
                mLook.setFontColor(argbOf(c));
            else
                mLook.setStrokeColor(argbOf(c));
        } else if (key == "width" && v.IsNumber()) {
            const float w = v.GetFloat();
            // Widths of 0.1 or less, negative ones included, mean no stroke: 0.05 becomes 0, while
            // 0.5 is kept.
            mLook.setStrokeWidth(w > 0.1f ? w : 0.0f);
        } else if (key == "strokeOverFill" && v.IsBool()) {
            mLook.setStrokeStyle(v.GetBool() ? kStrokeOverFill : kFillOverStroke);
        } else if (key == "align" && isInt(v)) {
            mGeometry.setAlignment((TextAlignmentType)v.GetInt());
        } else if (key == "direction" && isInt(v)) {
            mGeometry.setTextDirection((TextDirectionType)v.GetInt());
        } else if ((key == "editSize" || key == "bound") && type == 3 && intArray(v, 4)) {
            // Cleared even when the box is then refused; a refused box leaves the earlier one in
            // place. The casts to unsigned must stay behind the check, since -1 would turn into
            // 4294967295.
            mGeometry.setImageFromOrigin(false);
            if (textBoxAllowed(v[2].GetInt(), v[3].GetInt()))
                mGeometry.setTextBox(v[0].GetInt(), v[1].GetInt(), (uint32_t)v[2].GetInt(), (uint32_t)v[3].GetInt());
        } else if (key == "editSize" && type == 2 && intArray(v, 2)) {
            mGeometry.setImageFromOrigin(false);
            if (textBoxAllowed(v[0].GetInt(), v[1].GetInt())) {
                // This form has no position, so only the width and height are passed on.
                mGeometry.setBoxSize((uint32_t)v[0].GetInt(), (uint32_t)v[1].GetInt());
            }
        } else if (key == "area" && type == 2 && !hasEditSize && intArray(v, 4) &&
                   textBoxAllowed(v[2].GetInt(), v[3].GetInt())) {
            mGeometry.setImageFromOrigin(true);
            // A box that already has two non-zero sides wins over "area". With 300 by 100 set,
            // only the image-from-origin flag changes.
            if (mGeometry.boxWidth() == 0 || mGeometry.boxHeight() == 0)
                mGeometry.setTextBox(v[0].GetInt(), v[1].GetInt(), (uint32_t)v[2].GetInt(), (uint32_t)v[3].GetInt());
        } else if (key == "box_text" && (v.IsInt() || v.IsBool())) {
            // A boolean chooses between box and point text; an integer is taken as the text type's
            // own value.
            mGeometry.setTextType(v.IsBool() ? (v.GetBool() ? kBoxText : kPointText) : (TextType)v.GetInt());
        } else if (key == "adapt" && v.IsBool()) {
            // Goes straight to the geometry and not through TextBuilder::setAdaptive, so the
            // standard line spacing and the start-from-box flag stay as they are.
            mGeometry.setAdaptive(v.GetBool());
        } else if (const char* expected = expectedTextValue(key, type, hasEditSize, v)) {
            // Reached only for a known key whose value did not fit; unknown keys got null above
            // and pass in silence.
            Json::unusable(key.c_str(), v, expected);
        }
    }
}

}  // namespace Core
}  // namespace Quorvane
