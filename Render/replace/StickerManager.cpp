#include "replace/StickerManager.h"

#include "project/Config.h"
#include "project/StickerData.h"
#include "renderer/RenderAVLayer.h"
#include "replace/RenderContext.h"

namespace Quorvane {
namespace Core {

StickerManager::StickerManager(RenderContext* context) : mContext(context) {}

StickerManager::~StickerManager() { clearRemovedSticker(true); }

void StickerManager::remove(const std::string& id) {
    auto it = mStickers.find(id);
    if (it == mStickers.end()) return;
    if (it->second->layer) it->second->layer->setEnabled(false);
    mRemovedStickers.push_back(id);
}

void StickerManager::removeRecord(StickerRenderData* record) {
    if (mContext) {
        // A script may have moved the layer into another composition.
        if (record->layer && record->layer->parentComp()) record->layer->parentComp()->removeLayer(record->layer);
        if (record->layer) mContext->removeLayer(record->layer);
        delete record->layer;
        for (RenderComp* comp : record->comps) mContext->removeComp(comp->name(), true);
        for (const std::string& key : record->sourceKeys) mContext->removeSource(key, true);
    }
    delete record;
}

void StickerManager::clearRemovedSticker(bool all) {
    if (all) {
        for (auto& entry : mStickers) removeRecord(entry.second);
        mStickers.clear();
        mRemovedStickers.clear();
    } else {
        while (!mRemovedStickers.empty()) {
            const std::string id = mRemovedStickers.front();
            mRemovedStickers.pop_front();
            auto it = mStickers.find(id);
            if (it == mStickers.end()) continue;
            StickerRenderData* record = it->second;
            mStickers.erase(it);
            removeRecord(record);
        }
    }
    if (mContext)
        for (const std::string& key : mSourcesToUnload)
            if (AVSource* source = mContext->source(key)) mContext->unloadSource(source);
    mSourcesToUnload.clear();
}

bool StickerManager::setStickerCurrentTime(RenderComp* comp, long long time) {
    if (!comp || !mContext) return false;
    auto it = mStickers.find(comp->name());
    if (it == mStickers.end()) return false;
    StickerRenderData* record = it->second;
    StickerData* r = record->config ? record->config->stickerData() : nullptr;
    if (!r) return true;
    if (time == r->lastTime || r->paused) return true;
    r->lastTime = time;
    r->frameCounter += 1;
    const int n = r->frameCounter;
    long long local = comp->currentLocalTime();
    if (r->loopType == 1) {
        const unsigned long long period =
            comp->duration() + static_cast<unsigned long long>(r->interval < 0 ? 0 : r->interval);
        // A sticker of no length stays on its frame 0.
        const int wrapped =
            period == 0 ? 0 : static_cast<int>(static_cast<unsigned long long>(n) % period);
        if (!r->loop) {
            if (r->loopsLeft == 0) remove(it->first);
            if (n > 0 && wrapped == 0) r->loopsLeft -= 1;
        }
        local = wrapped;
    } else {
        const int s = r->startTime;
        const int e = r->endTime;
        const int interval = r->interval;
        const int span = e - s + interval;
        if (n <= s) {
            local = n;
        } else if (r->lastLoop) {
            const int d = s + span * r->loopNum - interval;
            const long long dc = static_cast<long long>(record->config->duration());
            if (n >= d && n <= d + dc - e)
                local = n - d + e;
            else
                local = dc;
        } else if (span > 0) {
            const int k = ((n - s) % span + span) % span;
            const int d = s + k;
            if (!r->loop) {
                if (k == 0) r->loopsLeft -= 1;
                if (r->loopsLeft == 1 && d >= e - 1) r->lastLoop = true;
            }
            if (d < e) local = d;
        }
    }
    mContext->RenderManager::setCompTime(comp, local);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
