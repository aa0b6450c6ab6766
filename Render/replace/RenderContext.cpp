#include "replace/RenderContext.h"

#include "gl/FullScreenRenderPass.h"
#include "gl/GLFrameBufferManager.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicSegmentComp.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/ReplaceSourceManager2.h"
#include "replace/CameraTemplateManager.h"
#include "replace/FilterManager.h"
#include "replace/StickerManager.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {

RenderContext::RenderContext(Config* config, bool flip, unsigned int customOutputTexture,
                             int customOutputFramebuffer)
    : RenderManager(config, flip, customOutputTexture, customOutputFramebuffer) {
    construct(false);
}

RenderContext::RenderContext(Config* config, GLContext* glContext, bool flip,
                             unsigned int customOutputTexture, int customOutputFramebuffer)
    : RenderManager(config, glContext, flip, customOutputTexture, customOutputFramebuffer) {
    construct(true);
}

void RenderContext::construct(bool withSourceCache) {
    mFilterManager = new FilterManager(this);
    mStickerManager = new StickerManager(this);
    mCameraTemplateManager = new CameraTemplateManager(this);
    mEntranceComp = nullptr;
    mExitComp = nullptr;
    mForegroundComp = nullptr;
    mBackgroundComp = nullptr;
    mDynamicSourceComps.clear();
    mSegmentComps.clear();
    mUsedSegmentComps.clear();
    mConstructResults.clear();
    if (withSourceCache) createSourceManager();
    loadTemplate();
    if (withSourceCache) startSourceManager();
}

RenderContext::~RenderContext() {
    delete mFilterManager;
    mFilterManager = nullptr;
    delete mStickerManager;
    mStickerManager = nullptr;
    delete mCameraTemplateManager;
    mCameraTemplateManager = nullptr;
    mConstructResults.clear();
    mDynamicSourceComps.clear();
    mSegmentComps.clear();
    mUsedSegmentComps.clear();
}

void RenderContext::loadTemplate() {
    Config* config = mConfig;
    if (config && config->mValid && !config->mFolderPath.empty()) {
        if (config->templateType() & kDynamicTemplate)
            VELogWarn("Dynamic template %s not loaded: dynamic template construction is not "
                      "available",
                      config->mFolderPath.c_str());
        else
            loadNormalTemplate();
        loadTemplateAsset(this, config);
        cutCompositionCycles();
        const bool oit = (config->attrSetttings() & 1) != 0;
        const std::map<std::string, RenderComp*> comps = mComps;
        for (auto& entry : comps) {
            entry.second->setOITBlend(oit);
            entry.second->contentLoaded();
        }
        setOITBlend(oit);
    }
    contentLoaded();
}

void RenderContext::loadNormalTemplate() {
    if (!mConfig) return;
    const std::string& text = mConfig->configContent();
    rapidjson::Document document;
    if (!parseTemplateJson(document, text.data(), text.size()) || !document.IsObject()) return;
    auto comps = document.FindMember("comps");
    if (comps == document.MemberEnd() || !comps->value.IsArray()) return;
    const std::string& mainName = mConfig->mainCompName();
    for (const rapidjson::Value& element : comps->value.GetArray()) {
        if (!element.IsObject()) continue;
        auto name = element.FindMember("name");
        if (name == element.MemberEnd() || !name->value.IsString()) continue;
        const std::string compName(name->value.GetString(), name->value.GetStringLength());
        if (compName == mainName) {
            loadFromJson(element, mConfig);
            continue;
        }
        auto* comp = new RenderComp(this, compName);
        if (this->comp(compName) != comp) {
            VELogWarn("Composition %s is given twice; the second is dropped", compName.c_str());
            delete comp;
            continue;
        }
        comp->loadFromJson(element, mConfig);
    }
}

const DynamicConstructResult* RenderContext::dynamicConstructResult(unsigned long index) {
    return index < mConstructResults.size() ? &mConstructResults[index] : nullptr;
}

void RenderContext::draw(GLTexture texture) {
    if (mLoaded) {
        mFilterManager->clearRemovedFilter(false);
        mStickerManager->clearRemovedSticker(false);
        mCameraTemplateManager->checkTemplateChange();
    }
    RenderManager::draw(texture);
}

bool RenderContext::setCompTime(RenderComp* comp, long long time) {
    if (!comp || time < 0) return false;
    switch (comp->compType()) {
        case kFilterMainComp:
            mFilterManager->setCurrentTime(comp, time);
            return true;
        case kStickerMainComp:
            mStickerManager->setStickerCurrentTime(comp, time);
            return true;
        case kCameraTemplateMainComp:
            mCameraTemplateManager->setCurrentTime(comp, time);
            return true;
        default:
            return false;
    }
}

void RenderContext::handleConfigReplaceJson(TextPainter drawText) {
    if (mConfig && (mConfig->templateType() & kDynamicTemplate))
        ReplaceSourceManager2::replace(this, mConfig->replaceJson(), drawText);
    else
        RenderManager::handleConfigReplaceJson(drawText);
    for (const DynamicConstructResult& record : mConstructResults) {
        for (RenderAVLayer* layer : record.layers) {
            if (!layer) continue;
            AVSource* source = layer->layerSource();
            RenderComp* shown = source ? source->sourceComp() : nullptr;
            DynamicSourceComp* slot = shown ? shown->dynamicSourceSlot() : nullptr;
            RenderAVLayer* replaceable = slot ? slot->getReplaceableLayer() : nullptr;
            AVSource* media = replaceable ? replaceable->layerSource() : nullptr;
            if (media) media->setSourceInfo(record.assetInfo);
        }
    }
}

GLRenderDestination* RenderContext::outputDestination() {
    FullScreenRenderPass* pass = flipVerticalPass();
    if (pass && pass->useCustomOutputDestination()) return pass->getDestination();
    return getDestination();
}

void RenderContext::beginReadContent() {
    if (!mLoaded) return;
    GLRenderDestination* destination = outputDestination();
    if (!destination) {
        VELogError("No frame to read: the render context has not drawn yet");
        return;
    }
    mFrameBufferManager->pushDestination(destination);
}

void RenderContext::endReadContent() {
    if (!mLoaded) return;
    GLRenderDestination* destination = outputDestination();
    if (destination && mFrameBufferManager->currentDestination() == destination)
        mFrameBufferManager->popDestination(false);
}

}  // namespace Core
}  // namespace Quorvane
