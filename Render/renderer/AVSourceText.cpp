// AVSource: texts, drawn by a text provider.

#include "renderer/AVSource.h"

#include <algorithm>

#include "foundation/JsonFields.h"
#include "foundation/Numbers.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "project/Config.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderManager.h"
#include "text/TextDataCommon.h"
#include "text/TextProviderFactory.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

// Draws a text source through a TextSourceProvider that is created on first need and then kept in
// mProvider. updateText prepares it with display scale, frame buffers and user text, lets it draw
// frame f, then takes the source's size from the resulting text rectangle. Layers showing the same
// text each record a display scale, and the smallest one applies. The queries on atlas, anchor and
// stillness use the same provider.
bool AVSource::textPictureStill() {
    return mValid && mSourceType == kTextSource && mProvider && !(mUserTextData && mUserTextData->anyChanged()) &&
           mProvider->sameFrame(0, 0);
}

// Shares mProvider with getTextProvider, so whichever runs first creates it. Here
// mOwnAnimatorGroup is passed on, there true, and that choice lasts as long as the provider.
TextSourceProvider* AVSource::drawingTextProvider(RenderAVLayer* layer) {
    if (!mProvider) {
        // The text data file is read here: unusable values in it name the layer that shows it.
        Json::ReadPlace place(mMainFile, layer ? layer->logPlace() : "source " + templateName(mKey),
                              [this](const std::string& notice) { return !mManager || mManager->firstNotice(notice); });
        mProvider = TextProviderFactory::createTextProvider(mMainFile, mManager, mOwnAnimatorGroup);
        mOwnsProvider = true;
    }
    return static_cast<TextSourceProvider*>(mProvider);
}

bool AVSource::textAtlasFits(std::string* cause) {
    if (mSourceType != kTextSource) return true;
    // May create the provider. The first user only serves to name a layer in notices about the
    // data file.
    TextSourceProvider* text = drawingTextProvider(mUsers.empty() ? nullptr : mUsers.front());
    return !text || text->atlasFits(mUserTextData, cause);
}

void AVSource::updateText(RenderAVLayer* layer, long long f) {
    TextSourceProvider* text = drawingTextProvider(layer);
    // Repeated here because scales set before the provider existed were only recorded.
    applyTextDisplayScale();
    GLFrameBufferManager* frameBuffers = layer ? layer->frameBufferManager() : nullptr;
    if (!frameBuffers && mManager) frameBuffers = mManager->frameBufferManager();
    text->setFrameBufferManager(frameBuffers);
    if (mUserTextData) {
        // Handed over before reset(), so that the provider gets the data as the caller left it.
        text->setUserTextData(mUserTextData);
        mUserTextData->reset();
    }
    text->readNextFrame(mManager, static_cast<long>(f));
    text->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
    // Taken after the frame is read, so that width and height belong to the text just drawn.
    const Rect rect = text->getTextRect();
    mWidth = clampToInt(rect.getSize().x);
    mHeight = clampToInt(rect.getSize().y);
    mLastFrame = f;
    mLastSourceFrame = f;
}

TextSourceProvider* AVSource::getTextProvider() {
    if (mSourceType != kTextSource) return nullptr;
    if (!mProvider) {
        Json::ReadPlace place(mMainFile, "source " + templateName(mKey),
                              [this](const std::string& notice) { return !mManager || mManager->firstNotice(notice); });
        mProvider = TextProviderFactory::createTextProvider(mMainFile, mManager, true);
        mOwnsProvider = true;
    }
    return static_cast<TextSourceProvider*>(mProvider);
}

UserTextData* AVSource::getUserTextData() {
    if (mSourceType != kTextSource) return nullptr;
    // Created on first request; until then updateText passes no user text on.
    if (!mUserTextData) mUserTextData = new UserTextData();
    return mUserTextData;
}

void AVSource::setTextDisplayScale(RenderAVLayer* layer, float scale) {
    if (mSourceType != kTextSource || !layer) return;
    // One entry per layer: a new scale replaces that layer's earlier one.
    mTextDisplayScales[layer] = scale;
    applyTextDisplayScale();
}

void AVSource::applyTextDisplayScale() {
    if (mSourceType != kTextSource || !mProvider) return;
    // Requests of 2.0 and 0.5 give 0.5; with no request the scale is 1.0.
    float smallest = mTextDisplayScales.empty() ? 1.0f : mTextDisplayScales.begin()->second;
    for (const auto& request : mTextDisplayScales) smallest = std::min(smallest, request.second);
    static_cast<TextSourceProvider*>(mProvider)->setDisplayScale(smallest);
}

// Gives a zero offset until a provider exists. The conversion by resolution ratio needs the
// manager's settings, so without a manager the origin comes back unconverted.
Vec2 AVSource::getTextAnchorOffset(bool scaled) {
    if (mSourceType != kTextSource || !mProvider) return Vec2(0.0f, 0.0f);
    const Vec2 origin = static_cast<TextSourceProvider*>(mProvider)->getTextRect().getPoint();
    if (!scaled || !mManager) return origin;
    return Vec2(mManager->settings().convertByResolutionRatio(origin.x),
                mManager->settings().convertByResolutionRatio(origin.y));
}

}  // namespace Core
}  // namespace Quorvane
