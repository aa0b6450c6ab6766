// The caller's texts that the external painter draws: the text list, the
// painter run, the texts named in the Lua data, the dynamic sub-texts and
// sub-images, and the text pictures the render removes when it ends. It
// works on the scene, asset folder and Lua data of the task that holds it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tasks/SubAssetInfo.h"

namespace Quorvane {
namespace Core {

class Config;
class RenderContext;

class PainterTexts {
public:
    PainterTexts(RenderContext*& context, Config*& config, std::string& assetDir, std::string& luaData,
                 const bool& pipelineCopy)
        : mContext(context), mConfig(config), mAssetDir(assetDir), mLuaData(luaData), mPipelineCopy(pipelineCopy) {}
    PainterTexts(const PainterTexts&) = delete;
    PainterTexts& operator=(const PainterTexts&) = delete;

    void setPainterDir(std::string dir) { mVuzoVorudivDir = std::move(dir); }
    const std::string& painterDir() const { return mVuzoVorudivDir; }
    void setPainterFault(std::string cause) { mPainterFault = std::move(cause); }
    void setDynamicSubImgJson(std::string json) { mDynamicSubImgJson = std::move(json); }
    const std::string& dynamicSubImgJson() const { return mDynamicSubImgJson; }
    void setDynamicSubTextJson(std::string json) { mDynamicSubTextJson = std::move(json); }
    const std::string& dynamicSubTextJson() const { return mDynamicSubTextJson; }

    // Appends one text object (the layer's text configuration with
    // "ui"."default" = text and "output" = path) to `list`; false when the
    // configuration is rejected, `why` (when given) then saying why.
    bool buildTextJson(std::string& list, const std::string& configJson, const std::string& path,
                       const std::string& text, std::string* why = nullptr);
    // Writes the text list beside the assets and runs the painter on it,
    // killed after `timeoutMs`; true when it ended with status 0. Otherwise
    // one ERROR line names the painter and the cause, and the texts this run
    // added to the list count as undrawn.
    bool drawTexts(int timeoutMs);
    // Texts named by "ve_sub_texts" of the Lua data: placeholder name -> image path.
    void buildScriptDataSubTexts(std::map<std::string, std::string>* keyMap);
    // Texts of the dynamic sub-text JSON, one record per entry that drew something.
    void buildDynamicSubTexts(std::vector<SubAssetInfo>* out);
    // Appends the dynamic sub-image JSON's records to the sub-assets.
    bool parseSubImgJson();
    // Puts the drawn sub-texts and the sub-images into their layers.
    void replaceDynamicSubImgs();
    // The painter draws the text slots of the replaceable JSON, each layer
    // in its own style, and the slots' files go into their layers. False
    // when the template has no slot.
    bool processAssetsReplace(int timeoutMs);
    // Draws the texts of the Lua data and of the dynamic sub-text JSON.
    void drawSubTexts(int timeoutMs);

    const std::string& textList() const { return mTextJson; }
    const std::vector<SubAssetInfo>& subAssets() const { return mSubAssets; }
    // Texts of failed painter runs, each named as "text picture '<path>': <cause>".
    int undrawnTexts() const { return mUndrawnTexts; }
    const std::vector<std::string>& undrawnTextNames() const { return mUndrawnTextNames; }
    // Text pictures and text lists written into the asset folder, removed
    // with the task (and by a render child ended by a signal).
    const std::shared_ptr<std::vector<std::string>>& pictures() const { return mTextPictures; }
    static void keepTextPicture(std::vector<std::string>& pictures, const std::string& path);
    // The text list's file name in the asset folder, one per process.
    static std::string textListFileName();

private:
    RenderContext*& mContext;
    Config*& mConfig;
    std::string& mAssetDir;
    std::string& mLuaData;
    const bool& mPipelineCopy;
    std::string mVuzoVorudivDir;
    std::string mPainterFault;
    std::string mDynamicSubImgJson;
    std::string mDynamicSubTextJson;
    std::vector<SubAssetInfo> mSubAssets;
    std::shared_ptr<std::vector<std::string>> mTextPictures = std::make_shared<std::vector<std::string>>();
    std::string mTextJson;
    int mTextsRun = 0;      // texts of the list the painter has been run on
    int mUndrawnTexts = 0;  // texts of failed painter runs
    std::vector<std::string> mUndrawnTextNames;
};

}  // namespace Core
}  // namespace Quorvane
