// Base of everything that draws: a pass takes an input texture and a frame time
// and draws either into a target of its own (pushed on the render's framebuffer
// stack and cleared to transparent black every frame) or into the bound target.
#pragma once

#include <rapidjson/document.h>

#include "common/QVCommon.h"
#include "gl/GLBase.h"
#include "gl/GLTexture.h"
#include "gl/PassHost.h"

namespace Quorvane {
namespace Core {

class Config;
class GLFrameBufferManager;
class GLRenderDestination;

// What a pass draws into, as its parent gives it.
struct ParentOutput {
    float scale = 1.0f;                          // the render's resolution ratio / 100
    GLFrameBufferManager* frameBuffers = nullptr;  // null without parent or render
};

class VE_EXPORT RenderPass : public GLBase {
public:
    RenderPass(PassHost* parent, bool useNewDestination, int width, int height);
    // Copies size, parent and the destination flag; the copy has no destination
    // and no source texture.
    RenderPass(const RenderPass& other);
    RenderPass& operator=(const RenderPass&) = delete;
    ~RenderPass() override;

    virtual void drawSelf(GLTexture texture, long long time);
    virtual void setParent(PassHost* parent);
    virtual GLRenderDestination* getDestination();
    virtual void contentLoaded();
    // Drops the own destination; it is made again on the next draw.
    virtual void unprepare();
    virtual void prepareForFrame(long long time);
    virtual void loadFromJson(const rapidjson::Value& json, Config* config);
    // The fixed size, or the parent's when 0; scaled by the render's resolution ratio.
    virtual int width(bool scaled) const;
    virtual int height(bool scaled) const;
    virtual unsigned int getOutputTexture();
    virtual GLTexture getSourceTexture();
    virtual void draw(GLTexture texture, long long time);
    virtual bool hasAnimation();
    // Called after a draw into the bound target (a pass without a target of its
    // own): records what the draw may have changed there. By default all of it.
    virtual void noteDrawnInto(GLRenderDestination* target);

    // The layer the pass draws for, as gl/ sees it (passes of layers see the
    // layer itself through LayerPass::parent).
    PassHost* parent() const { return mParent; }
    // What the pass draws into, read from its parent.
    ParentOutput parentOutput() const;
    void setUseNewDestination(bool use) { mUseNewDestination = use; }
    bool useNewDestination() const { return mUseNewDestination; }
    // A new size reaches an existing destination only after unprepare().
    void setWidth(int width) { mWidth = width; }
    void setHeight(int height) { mHeight = height; }

protected:
    int scaledSize(int size, bool scaled) const;

    int mWidth = 0;
    int mHeight = 0;
    PassHost* mParent = nullptr;
    bool mUseNewDestination = false;
    GLTexture mSourceTexture;
    GLRenderDestination* mDestination = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
