// The second-generation replacement: puts the caller's media and texts, given
// as the replaceable JSON, into a template's replaceable layers. Media go into
// a slot as they are or through a crop composition; text placeholders become
// images drawn by the text engine; power texts get new text settings; the
// "replaces" lists act on placeholders chosen by asset or layer key.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/Affine.h"
#include "foundation/Color.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class AVSource;
class Config;
class RenderAVLayer;
class RenderComp;
class RenderLayer;
class RenderManager;

class ReplaceSourceManager2 {
public:
    // Given the configuration JSON of a text placeholder: the path of the image
    // that is to show the text, and true when the path is used as it is (the
    // caller draws), false when the text is to be drawn and saved there.
    using AssetCallback = std::function<std::pair<std::string, bool>(const rapidjson::Value&)>;

    enum MediaAdaptType : int {
        kAdaptNone = 0,
        kAdaptCover = 1,
        kAdaptFit = 2,
        kAdaptStretch = 3,
        kAdaptTransform = 4,
    };

    // Slot attributes of a media replacement.
    struct MediaAttr {
        MediaAttr() = default;
        // Reads an attribute object member by member; a later key overwrites.
        explicit MediaAttr(const rapidjson::Value& object);

        Vec2 position{0.0f, 0.0f};
        int width = 0;
        int height = 0;
        int adaptType = kAdaptNone;
        Affine transform;
        int loop = 0;  // 1 loop, 2 or more no loop, 0 or less: the source's own
        float volume = 0.0f;
        bool hasPosition = false;
        bool hasSize = false;
        bool hasVolume = false;
    };

    // Text attributes of a text image or a power text.
    struct TextAttr {
        TextAttr();
        explicit TextAttr(const rapidjson::Value& object);

        Vec2 position{0.0f, 0.0f};
        Color fill;    // nil: not given
        Color stroke;  // nil: not given
        int size = -1;
        float strokeWidth = 0.0f;
        std::string fontFamily;
        std::string fontFile;
        std::string text;
        bool adapt = false;
        bool strokeOverFill = false;
        bool hasPosition = false;
        bool hasText = false;
        bool hasAdapt = false;
        bool hasStrokeWidth = false;
        bool hasStrokeOverFill = false;
    };

    // One replacement of a dynamic template's JSON with the layers it changes.
    // The layers and compositions are borrowed from the render manager.
    struct ReplaceableData {
        bool found = false;
        std::vector<RenderAVLayer*> layers;
        std::vector<RenderComp*> comps;  // where each layer was found
        std::string mainFile;
        std::string file;
        int type = 0;
        MediaAttr mediaAttr;
        TextAttr textAttr;
        std::string name;  // "element <i>, "replaces" entry <j>", for messages
    };

    ReplaceSourceManager2(RenderComp* comp, std::vector<std::string> keys, AssetCallback callback);
    ReplaceSourceManager2(RenderComp* comp, std::vector<std::string> keys, Config* config,
                          AssetCallback callback);
    // A dynamic template: the manager holds the segment copies of the user's files.
    ReplaceSourceManager2(RenderManager* context, AssetCallback callback);
    ~ReplaceSourceManager2();
    ReplaceSourceManager2(const ReplaceSourceManager2&) = delete;
    ReplaceSourceManager2& operator=(const ReplaceSourceManager2&) = delete;

    // Normal templates: `keys` names the registered sources that the precise
    // replacements search by asset key.
    static void replace(RenderComp* comp, std::vector<std::string> keys, const std::string& json,
                        Config* config, const AssetCallback& callback);
    static void replace(RenderComp* comp, std::vector<std::string> keys, const std::string& json,
                        const AssetCallback& callback);
    // Dynamic templates: the render manager's dynamic construction results.
    static void replace(RenderManager* manager, const std::string& json,
                        const AssetCallback& callback);

    // The replacements of a dynamic template's JSON, one entry per object of
    // the "replaces" lists; empty when the project holds no replaceable JSON.
    std::vector<ReplaceableData> getReplacedLayers(const std::string& json);
    void handleDynamicTemplate(const rapidjson::Value& root, std::vector<ReplaceableData>& out);

    // Applies the whole replaceable JSON once.
    void replace(const std::string& json);
    // One entry of a "replaces" list.
    void preciseReplace(const rapidjson::Value& entry);
    void preciseMediaReplace(const rapidjson::Value& entry);
    void preciseTextReplace(const rapidjson::Value& entry);
    void precisePowerTextReplace(const rapidjson::Value& entry);

    // The source that is to show newSource in the slot of oldSource: the file
    // source itself or a composition source wrapping it. `layer` names the
    // slot; null: every layer that uses oldSource. No layer is repointed here.
    AVSource* replaceMediaFile(AVSource* newSource, AVSource* oldSource, const MediaAttr& attr,
                               RenderAVLayer* layer);

    // A new W x H composition that shows the source fitted by the adapt type;
    // null for kAdaptNone or when nothing can be built.
    static RenderComp* createCompToCrop(RenderManager* manager, int width, int height,
                                        AVSource* source, const MediaAttr& attr);
    static RenderComp* createCompToCrop(RenderManager* manager, int width, int height,
                                        AVSource* source, MediaAdaptType type);

    // Writes the attributes into the document's "ui" object and returns the
    // path of the image that shows the text; empty when there is none.
    // `name` names the slot in the warning about what of the text is not drawn.
    // `failure` gets why the text cannot become a picture (its path and the
    // cause); it stays empty when the picture is drawn elsewhere.
    static std::string drawTextImage(rapidjson::Document& document, const TextAttr& attr,
                                     const AssetCallback& callback, const std::string& name = std::string(),
                                     std::string* failure = nullptr);
    // Applies the attributes to a text source; a given position places `layer`,
    // or every layer that uses the source when `layer` is null.
    // With a layer, the text of that layer only: a layer that shares its text
    // source with layers of other keys gets a source of its own first.
    // Returns the source that was changed.
    static AVSource* replacePowerText(AVSource* source, const TextAttr& attr, RenderAVLayer* layer);

    // Walks the "replaces" objects of a dynamic template's JSON in order, each
    // with its element's main file and the layers it reaches: for an element
    // with a main file, in each copy of the file's segment the first layer
    // keyed like the copy's slot layer (a leading "dimg" turned into
    // "d_key_prefix") plus "." and the object's position; otherwise the layers
    // of the whole scene keyed "d_key". `comps` holds where each layer was found;
    // `element` and `entry` are the indices of the element and of the object
    // in its "replaces", from 0.
    using ReplacementVisitor = std::function<void(
        const std::string& mainFile, const rapidjson::Value& replacement,
        std::vector<RenderAVLayer*>& layers, std::vector<RenderComp*>& comps, size_t element,
        size_t entry)>;
    static void visitReplacements(RenderManager* context, const rapidjson::Value& root,
                                  const ReplacementVisitor& visit);
    // A colour in its text form; false, and no change, for a value that is not
    // a string or a "#" followed by anything but hex digits.
    static bool readColor(const rapidjson::Value& v, Color& out);

    // Makes the layer static with its origin on `point` of its composition at
    // its in-point, unrotated and unscaled by its parent.
    static void placeLayer(RenderLayer* layer, const Vec2& point);

    const std::vector<std::string>& getNewSources() const { return mNewSources; }
    const std::vector<std::string>& getNewComps() const { return mNewComps; }

private:
    // A replacement of the caller that reaches no slot: one ERROR line naming
    // it (mEntryName) and why, and a failed replacement.
    void missedSlot(const std::string& why);
    // drawTextImage with this manager's painter; a text that cannot become a
    // picture is counted as a failed replacement.
    std::string drawText(rapidjson::Document& document, const TextAttr& attr, const std::string& name);
    // The drawn picture as a new image source; a picture that is missing or
    // does not load is counted. Null for an empty path (nothing drawn here).
    AVSource* loadTextPicture(const std::string& path, const std::string& configJson, const std::string& name);
    // One ERROR naming the text's slot and the cause, and a failed replacement.
    void textNotShown(const std::string& name, const std::string& cause);
    // Names element `index` for messages; false (and reported) when it is no object.
    bool elementObject(const rapidjson::Value& element, size_t index);
    // The element holds no key but "type" and "replaces" (it fills no placeholder by intent).
    static bool onlyTypeOrReplaces(const rapidjson::Value& element);
    // The name of the index-th asset with a "ui" object, for messages.
    std::string placeholderName(size_t index) const;
    // The index-th placeholder as "slot '<key>'", for the lines of its text.
    std::string slotName(size_t index) const;
    std::string placeholderBeyond(size_t index) const;
    // Why placeholder `index` has no source to replace: beyond the
    // placeholders, or its template file refused or not loaded.
    std::string noSlotSource(size_t index) const;
    // Why a key reaches no slot: no layer, no placeholder, no text placeholder has it.
    static std::string noLayer(const std::string& key);
    static std::string noSource(const std::string& key);
    std::string noTextSource(const std::string& key) const;
    void replaceJsonElements(const rapidjson::Value& root);
    void replaceMediaElement(const rapidjson::Value& element, size_t index,
                             const rapidjson::Value* attrObject);
    void replaceTextElement(size_t index, int type, const rapidjson::Value* attrObject);
    // The source of the index-th asset with a "ui" object, with its asset type.
    AVSource* replaceableSource(size_t index, int& assetType) const;
    // Registered sources of mSourceKeys whose asset "ui_key" is `key`.
    std::vector<AVSource*> sourcesWithAssetKey(const std::string& key, bool textOnly) const;
    // A new media-file source under a new key; null when none is registered.
    AVSource* createFileSource(const std::string& path, const std::string& configJson);
    // Adds the file source to the source cache with the ranges of the old one.
    void cacheLikeOldSource(AVSource* fileSource, AVSource* oldSource);
    void unloadUnusedSources();
    void applyDynamicEntry(const ReplaceableData& entry);
    // Shows the file source in each layer (while it stays valid), each layer
    // through its own crop composition when the attributes ask for one.
    void mediaIntoLayers(AVSource* file, const std::vector<RenderAVLayer*>& layers,
                         const MediaAttr& attr);
    static void segmentTargets(RenderManager* context, int segment, int position,
                               const std::string& prefix, std::vector<RenderAVLayer*>& layers,
                               std::vector<RenderComp*>& comps);

    RenderManager* mContext = nullptr;  // set for dynamic templates
    RenderManager* mManager = nullptr;
    RenderComp* mRootComp = nullptr;
    std::vector<std::string> mSourceKeys;
    Config* mConfig = nullptr;
    AssetCallback mAssetCallback;
    std::vector<std::string> mNewSources;
    std::vector<std::string> mNewComps;
    // The element or "replaces" entry being applied, as messages name it.
    std::string mEntryName;
};

}  // namespace Core
}  // namespace Quorvane
