// The first-generation replacement object of a render: owned by the render
// manager, it changes that manager's compositions, layers and sources. It
// applies the advance replaceable JSON of native callers: caller files put
// into placeholders found by UI key (through crop compositions when the sizes
// differ) and text settings given to text placeholders.
#pragma once

#include "common/QVCommon.h"

#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace Quorvane {
namespace Core {

class AVSource;
class RenderAVLayer;
class RenderComp;
class RenderManager;
class TextBuilder;
class UserTextData;

class VE_EXPORT ReplaceSourceManager {
public:
    // How a new picture fills a slot of another size.
    enum MediaAdaptType : int {
        kMediaAdaptCover = 0,  // also every value other than fit and stretch
        kMediaAdaptFit = 1,
        kMediaAdaptStretch = 2,
    };

    // One replacement object of a dynamic template's replaceable JSON.
    struct ReplaceAssetData {
        std::string dKey;
        std::string dKeyPrefix;
        int type = 0;  // 1 media file, 2 text drawn into an image, 3 text settings
        std::string text;
        std::string fill;
        std::string stroke;
        std::string fontFile;
        std::string file;
    };

    // One replaceable slot: the layers a replacement reaches. The layers and
    // compositions are borrowed from the render manager.
    struct ReplaceableData {
        bool found = false;
        std::vector<RenderAVLayer*> layers;
        std::vector<RenderComp*> comps;  // where each layer was found
        std::string json;                // the replacement object, compact
        std::string mainFile;
        ReplaceAssetData assetData;
        std::vector<std::string> files;  // images drawn for the layers
    };

    explicit ReplaceSourceManager(RenderManager* manager);
    ~ReplaceSourceManager();
    ReplaceSourceManager(const ReplaceSourceManager&) = delete;
    ReplaceSourceManager& operator=(const ReplaceSourceManager&) = delete;

    RenderManager* manager() const { return mManager; }

    // The advance replaceable JSON: an array of media and text entries; any
    // other text or value changes nothing.
    void replace_s(const std::string& json);
    void replace_s(const rapidjson::Value& json);
    void processMediaFile_s(const rapidjson::Value& entry);
    void processText_s(const rapidjson::Value& entry);

    // The caller's replaceable JSON of the project: for a dynamic template one
    // slot per replacement object; a normal template's "power_text" settings
    // are applied at once and yield none.
    std::vector<ReplaceableData> getReplacedLayers();
    void handleNormalTemplate(rapidjson::Value& root, std::vector<ReplaceableData>& out);
    void handleDynamicTemplate(rapidjson::Value& root, std::vector<ReplaceableData>& out);
    // Reads the members of a replacement object; a later member overwrites.
    void parseReplaceAssetJson(const rapidjson::Value& object, ReplaceAssetData& data);

    // Applies a slot list, in order: type 1 puts a new media file into the
    // slot's layers, type 2 draws the text into an image in the assets folder
    // that becomes their source, type 3 gives their text sources new text
    // settings. A slot that is not found or lacks what its type needs stays
    // unchanged; replaced sources stay registered.
    void replace(const std::vector<ReplaceableData>& slots);

    // Resets the text data, then applies the object's "text", "fill",
    // "stroke" and "font_file" in their order.
    static void applyTextSettings(UserTextData& data, const rapidjson::Value& settings);
    // Sets a builder up to draw a slot's text as an image: box and canvas
    // from the asset's "size" and "ui", the "ui" settings as box text, then
    // the replacement's "text", "fill", "stroke" and "font_file"; without a
    // font file the font registered for the settings.
    static void setupSlotText(TextBuilder& builder, const rapidjson::Value& assetConfig,
                              const rapidjson::Value& replacement);
    // Registers a file source for `file` under a new key and points every
    // layer at it; the new key, empty when none was made.
    static std::string showFile(RenderManager* manager, const std::vector<RenderAVLayer*>& layers,
                                const std::string& file, float fps, const std::string& configJson);

    // A caller's font file for a text that does not load counts as a failed
    // replacement of `slot` (the text is drawn with the font it has without
    // it); the second form reads the settings' "font_file".
    static void countUnloadableFont(RenderManager* manager, const std::string& slot, const std::string& file);
    static void countUnloadableFont(RenderManager* manager, const std::string& slot,
                                    const rapidjson::Value& settings);
    // Gives the media behind each placed user file's slot that file's loop and volume.
    static void applyUserFileSettings(RenderManager* context);

    // A new W x H composition, owned by the render manager, that shows the
    // source fitted by the adapt type.
    RenderComp* createCompToCrop(int width, int height, AVSource* source, MediaAdaptType type);

private:
    RenderManager* mManager = nullptr;  // not owned
};

}  // namespace Core
}  // namespace Quorvane
