// A source slot of a dynamic template: shows one user file. A slot showing a
// still picture draws once per file and reuses its picture afterwards.
#pragma once

#include <map>
#include <string>

#include "foundation/TimeUnit.h"
#include "renderer/DynamicComp.h"

namespace Quorvane {
namespace Core {

class AVSource;

enum DynamicSourceFillType : int {
    kTile = 0,
    kFitWithBlur = 1,
    kFit = 2,
    kFitWidth = 3,
    kFitWidthWithBlur = 4,
    kFitHeight = 5,
    kFitHeightWithBlur = 6,
    // The file goes into the "_dynamic_img_" layer, or the frame-content layer
    // of a super frame, without timing or layout.
    kFillIntoContentLayer = 7,
};

class DynamicSourceComp : public DynamicComp {
public:
    DynamicSourceComp(RenderComp* parent, std::string name);
    DynamicSourceComp(RenderComp* parent, int width, int height, int duration, std::string name);
    // Copies keep the fill type and the video flag; no file is set yet.
    DynamicSourceComp(const DynamicSourceComp& other);
    DynamicSourceComp(DynamicSourceComp* other, std::map<std::string, std::string>& idMap);
    ~DynamicSourceComp() override;

    RenderComp* duplicate() const override;
    RenderComp* duplicateWithReusedSources(std::map<std::string, std::string>& keyMap) override;
    DynamicSourceComp* dynamicSourceSlot() override { return this; }

    void loadFromJson(const rapidjson::Value& value, Config* config) override;
    void draw(GLTexture target, long long time) override;

    DynamicSourceFillType fillType() const { return mFillType; }
    void setFillType(DynamicSourceFillType type) { mFillType = type; }
    const std::string& sourceFile() const { return mSourceFile; }
    // The slot's name as the template writes it, also for a copy.
    std::string slotName() const { return mTemplateName.empty() ? writtenName() : mTemplateName; }
    // The layer that shows the user file: UI key "_source_img_", else
    // "_dynamic_img_", else the first layer; null when it is not an AV layer.
    RenderAVLayer* getReplaceableLayer();
    // Puts a user file into the slot and lays it out by the fill type; start is
    // the slot time of the picture's frame 0 (TimeUnit(): the slot's start).
    // Returns the layer that shows the file, or null when there is none or the
    // file does not load.
    RenderAVLayer* setNewSourceFile(const std::string& path, TimeUnit start);

protected:
    // Steps of setNewSourceFile: the file into the kept "_source_img_"
    // layer; the layer a file goes into otherwise (null when none); the
    // layer centred and scaled by the fill type, with its blurred copy.
    RenderAVLayer* replaceKeptSource(RenderAVLayer* layer, const std::string& path);
    RenderLayer* layerForFile(const std::string& path);
    void fitIntoSlot(RenderAVLayer* layer, AVSource* source, const std::string& path);

    DynamicSourceFillType mFillType = kTile;
    bool mContentDrawn = false;
    std::string mSourceFile;
    bool mIsVideo = false;
    std::string mTemplateName;  // of the slot a copy was made from
};

}  // namespace Core
}  // namespace Quorvane
