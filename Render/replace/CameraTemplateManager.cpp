#include "replace/CameraTemplateManager.h"

#include <algorithm>

#include "log/corelog.h"
#include "project/CameraTemplateData.h"
#include "project/Config.h"
#include "replace/RenderContext.h"

namespace Quorvane {
namespace Core {

CameraTemplateManager::CameraTemplateManager(RenderContext* context)
    : mContext(context), mChangeLock(1), mKeyColor(0.0f, 1.0f, 0.0f, 1.0f) {}

CameraTemplateManager::~CameraTemplateManager() {
    mChangeLock.wait();
    delete mPendingConfig;
    mPendingConfig = nullptr;
    delete mCurrentConfig;
    mCurrentConfig = nullptr;
    mChangeLock.signal(1);
}

void CameraTemplateManager::checkTemplateChange() {
    mChangeLock.wait();
    if (mRemoveRequested || mPendingConfig) {
        VELogWarn("Camera template change not applied: camera templates are not available");
        mRemoveRequested = false;
        delete mPendingConfig;
        mPendingConfig = nullptr;
    }
    mChangeLock.signal(1);
}

bool CameraTemplateManager::setCurrentTime(RenderComp* comp, long long t) {
    if (!comp || !mContext) return true;
    const long long d = static_cast<long long>(comp->duration());
    const CameraTemplateData* r = mCurrentConfig ? mCurrentConfig->mCameraData : nullptr;
    long long time = 0;
    // Lengths of 0 have no mapping; the template then stays on frame 0.
    if (!r) {
        time = d > 0 ? t % d : 0;
    } else if (r->loopType == 1) {
        const long long c = d + r->interval;
        time = c > 0 ? std::min(d, t % c) : 0;
    } else {
        const long long s = r->startTime;
        const long long e = r->endTime;
        const long long span = (e - s) + r->interval;
        auto loopSection = [&](long long v) -> long long {
            if (v <= s) return v;
            if (span <= 0) return s;
            const long long o = ((v - s) % span + span) % span;
            return o > e - s ? e : s + o;
        };
        if (r->loop) {
            time = loopSection(t);
        } else {
            const int g = static_cast<int>(r->loopNum * span + d);
            if (g > 0) {
                const long long r0 = ((t % g) + g) % g;
                if (r0 <= s)
                    time = r0;
                else if (r0 <= e + (g - d))
                    time = loopSection(r0);
                else
                    time = r0 - (g - d);
            }
        }
    }
    mContext->RenderManager::setCompTime(comp, time);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
