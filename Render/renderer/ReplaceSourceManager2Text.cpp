// ReplaceSourceManager2: a caller's text drawn into a slot's picture or given
// to its text source.

#include "renderer/ReplaceSourceManager2.h"

#include <cstdlib>
#include <memory>

#include <rapidjson/pointer.h>

#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "renderer/ReplaceLookups.h"
#include "renderer/ReplaceSourceManager.h"
#include "text/TextBuilder.h"
#include "text/TextDataCommon.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

using ReplaceLookups::intElement;
using ReplaceLookups::slotLayers;

namespace {

// A side of exactly 4096 is still drawn; 4097 is refused.
constexpr int kMaxTextImageSide = 4096;
// The cause of a text that no font can draw, as the text painters give it.
const char* const kNoFace = "no face can draw it";

// Setting through a JSON pointer creates what is missing on the way: "/area/2" on a ui without
// "area" makes an array whose first two elements are null.
void setUiValue(rapidjson::Value& ui, const char* pointer, rapidjson::Value value,
                rapidjson::Document::AllocatorType& allocator) {
    rapidjson::Pointer(pointer).Set(ui, value, allocator);
}

// The text is copied into the document's allocator, so the document does not depend on the
// lifetime of the caller's string.
void setUiString(rapidjson::Value& ui, const char* pointer, const std::string& text,
                 rapidjson::Document::AllocatorType& allocator) {
    setUiValue(ui, pointer,
               rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                                allocator),
               allocator);
}

// The pixels are released with free and the struct with delete, so a plain unique_ptr would not
// do.
struct ImageRelease {
    void operator()(TextBuilder::ImageDataS* image) const {
        if (!image) return;
        std::free(image->pixels);
        delete image;
    }
};

// The layer's own text source: when layers of other keys show the same one
// (two caption layers of one text asset), the layer is given a copy.
AVSource* ownTextSource(AVSource* source, RenderAVLayer* layer) {
    // Without a layer there is nobody to give a copy to, and the change applies to every user of
    // the source.
    if (!layer) return source;
    // Layers of the same key are meant to get the same text, so they do not count as sharing. If A
    // and B are keyed "title" and C "sub", C is what makes the source shared for A.
    const std::string key = layer->uiKey();
    bool shared = false;
    for (RenderAVLayer* user : source->passesUseThisSource())
        shared = shared || (user && user != layer && user->uiKey() != key);
    RenderManager* manager = layer->manager();
    if (!shared || !manager) return source;
    AVSource* own = manager->source(manager->duplicateSource(source->key()));
    // If no copy can be had, the shared source is used and the other layers change with it.
    if (!own) return source;
    layer->setAVSource(own);
    return own;
}

}  // namespace

// Draws the text and reports a failure under `name`. An empty path without a failure is possible
// and is passed on unreported.
std::string ReplaceSourceManager2::drawText(rapidjson::Document& document, const TextAttr& attr,
                                            const std::string& name) {
    std::string failure;
    const std::string path = drawTextImage(document, attr, mAssetCallback, name, &failure);
    if (!failure.empty()) textNotShown(name, failure);
    return path;
}

// Logs a text that is not shown and counts it as a failed replacement. The cause is recognised by
// its wording, so kNoFace must stay equal to what the painters give; any other text takes the
// general message.
void ReplaceSourceManager2::textNotShown(const std::string& name, const std::string& cause) {
    const std::string what = name.empty() ? std::string("a text") : name;
    if (cause == kNoFace) {
        VELogError("Text of %s is not drawn: no face can draw it (no font is registered or installed)", what.c_str());
        mManager->countFailedReplacement(what + ": not drawn, no face can draw it");
        return;
    }
    VELogError("Text of %s not drawn: %s", what.c_str(), cause.c_str());
    mManager->countFailedReplacement(what + ": " + cause);
}

// Turns a drawn picture into a source with the given config. Except for an empty path, every null
// result has been reported here, so callers just skip the slot.
AVSource* ReplaceSourceManager2::loadTextPicture(const std::string& path, const std::string& configJson,
                                                 const std::string& name) {
    // An empty path: nothing drawn here, or already counted.
    if (path.empty()) return nullptr;
    if (!FileManager::exist(path)) {
        textNotShown(name, "its picture '" + Json::printable(path) + "' does not exist");
        return nullptr;
    }
    AVSource* image = createFileSource(path, configJson);
    if (image && !image->isValid()) {
        // An invalid source is taken out of the manager first; then it shares the message below
        // with a source that could not be created.
        mManager->removeSource(image->key(), true);
        image = nullptr;
    }
    if (!image) textNotShown(name, "its picture '" + Json::printable(path) + "' does not load");
    return image;
}

// Writes the caller's values into the document's "ui", then lets the callback or the built-in
// painter make the picture. The document is changed in place, also when drawing fails later.
// Returns the picture's path, or an empty string with the cause in `failure`, which may be null.
std::string ReplaceSourceManager2::drawTextImage(rapidjson::Document& document,
                                                 const TextAttr& attr,
                                                 const AssetCallback& callback,
                                                 const std::string& name, std::string* failure) {
    auto fail = [failure](const std::string& cause) {
        if (failure) *failure = cause;
        return std::string();
    };
    if (!document.IsObject()) return fail("its text configuration is no JSON object");
    auto uiMember = document.FindMember("ui");
    if (uiMember == document.MemberEnd() || !uiMember->value.IsObject())
        return fail("its text configuration has no \"ui\" object");
    rapidjson::Value& ui = uiMember->value;
    auto& allocator = document.GetAllocator();

    // The text box decides whether there is anything to draw.
    int boxWidth = 0, boxHeight = 0;
    // An "editSize" settles the box alone; "area" and "canvas" then stay as they are.
    if (const rapidjson::Value* edit = Json::member(ui, "editSize")) {
        boxWidth = intElement(*edit, 0);
        boxHeight = intElement(*edit, 1);
    } else {
        bool badArea = true;
        const rapidjson::Value* area = Json::arrayMember(ui, "area");
        if (area && area->Size() >= 4) {
            boxWidth = intElement(*area, 2);
            boxHeight = intElement(*area, 3);
            // With area [10, 20, 300, 0] and size [720, 1280] the area counts as bad, so the box
            // becomes 720 x 1280 and the area [10, 20, 720, 1280].
            badArea = boxWidth == 0 || boxHeight == 0;
        }
        const rapidjson::Value* size = Json::arrayMember(document, "size");
        if (size && size->Size() >= 2) {
            const int canvasWidth = intElement(*size, 0);
            const int canvasHeight = intElement(*size, 1);
            // The canvas is written whenever "size" has two elements, even if the area is good.
            setUiValue(ui, "/canvas/0", rapidjson::Value(canvasWidth), allocator);
            setUiValue(ui, "/canvas/1", rapidjson::Value(canvasHeight), allocator);
            if (badArea) {
                setUiValue(ui, "/area/2", rapidjson::Value(canvasWidth), allocator);
                setUiValue(ui, "/area/3", rapidjson::Value(canvasHeight), allocator);
                boxWidth = canvasWidth;
                boxHeight = canvasHeight;
            }
        }
    }
    // Also catches a document without any usable size, where the box is still 0 x 0, and negative
    // sides, which the area test above lets through.
    if (boxWidth <= 0 || boxHeight <= 0 || boxWidth > kMaxTextImageSide ||
        boxHeight > kMaxTextImageSide)
        return fail("its text box " + std::to_string(boxWidth) + " x " + std::to_string(boxHeight) +
                    " is empty or larger than " + std::to_string(kMaxTextImageSide) + " pixels a side");

    // Only values that the caller gave are written, so the slot keeps its own font, colours and
    // text for the rest.
    if (!attr.fontFamily.empty()) setUiString(ui, "/font_family", attr.fontFamily, allocator);
    if (!attr.fontFile.empty()) setUiString(ui, "/font_file", attr.fontFile, allocator);
    if (attr.size > 0) setUiValue(ui, "/size", rapidjson::Value(attr.size), allocator);
    if (attr.hasAdapt) setUiValue(ui, "/adapt", rapidjson::Value(attr.adapt), allocator);
    if (attr.hasText) setUiString(ui, "/default", attr.text, allocator);
    if (!attr.fill.isNil()) setUiString(ui, "/fill", attr.fill.toHexString(false), allocator);
    if (!attr.stroke.isNil()) setUiString(ui, "/stroke", attr.stroke.toHexString(false), allocator);
    if (attr.hasStrokeWidth)
        setUiValue(ui, "/width", rapidjson::Value(static_cast<double>(attr.strokeWidth)), allocator);
    if (attr.hasStrokeOverFill)
        setUiValue(ui, "/strokeOverFill", rapidjson::Value(attr.strokeOverFill), allocator);

    if (!callback) return fail("no painter draws it");
    // The callback sees the document with all the changes above, so they must come first. It gives
    // the picture's path and whether the drawing is already settled.
    const std::pair<std::string, bool> target = callback(document);
    // Drawn elsewhere (the external painter), or to be used as it is; a
    // picture that nobody drew means that no font was there to draw it.
    if (target.second) {
        if (!target.first.empty() && !FileManager::exist(target.first)) return fail(kNoFace);
        return target.first;
    }
    if (target.first.empty()) return fail("no path for its picture");

    // The image is owned from here on and released on each of the returns below.
    std::unique_ptr<TextBuilder::ImageDataS, ImageRelease> image(
        TextDrawing::drawImage(ui, attr.fontFile, nullptr, false, name));
    if (!image || !image->valid)
        return fail("its picture '" + Json::printable(target.first) + "' could not be drawn");
    std::string cause;
    if (!TextDrawing::saveImage(*image, target.first, false, &cause))
        return fail("its picture '" + Json::printable(target.first) + "' could not be written: " + cause);
    return target.first;
}

// Applies the caller's values to a text source and places its layers if a position is given.
// Returns the source that now holds the text, which may be a copy made for `layer`; a source of
// another kind comes back untouched.
AVSource* ReplaceSourceManager2::replacePowerText(AVSource* source, const TextAttr& attr,
                                                  RenderAVLayer* layer) {
    if (!source || source->sourceType() != kTextSource) return source;
    // Must come before the first change, or the new text would also show in layers of other keys.
    source = ownTextSource(source, layer);
    UserTextData* data = source->getUserTextData();
    if (!data) return source;
    if (attr.hasText) data->setContent(attr.text);
    // A font file wins over a family name. A family is looked up first, and the default font is
    // used when the lookup gives nothing.
    if (!attr.fontFile.empty()) {
        data->setFontFile(attr.fontFile);
    } else if (!attr.fontFamily.empty()) {
        std::string font = RenderSettings::findFontByFontName(attr.fontFamily, "", attr.fontFamily);
        if (font.empty()) font = RenderSettings::getDefaultFont();
        data->setFontFile(font);
    }
    if (!attr.fill.isNil()) data->setFillColor(attr.fill);
    if (!attr.stroke.isNil()) data->setStrokeColor(attr.stroke);
    if (attr.hasStrokeWidth) data->setStrokeWidth(attr.strokeWidth);
    if (attr.hasStrokeOverFill) data->setStrokeOverFill(attr.strokeOverFill);
    if (attr.size >= 0) data->setFontSize(attr.size);

    // The provider is asked for only when the adapt flag or the position needs its builder.
    TextSourceProvider* provider =
        attr.hasAdapt || attr.hasPosition ? source->getTextProvider() : nullptr;
    TextBuilder* builder = provider ? provider->getTextBuilder() : nullptr;
    if (attr.hasAdapt && builder) builder->setAdaptive(attr.adapt, false);
    if (!attr.hasPosition) return source;

    // The top-left corner of the text box lands on the position.
    Vec2 point = attr.position;
    // For position (100, 50) and a box that starts at (-20, -10), the layer goes to (120, 60).
    // Without a builder the position is used as it is.
    if (builder) point = point - Vec2(static_cast<float>(builder->geometry().boxX()), static_cast<float>(builder->geometry().boxY()));
    for (RenderAVLayer* l : slotLayers(source, layer)) placeLayer(l, point);
    return source;
}

}  // namespace Core
}  // namespace Quorvane
