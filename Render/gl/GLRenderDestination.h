// A render target: a framebuffer object with its colour texture.
#pragma once

#include <map>
#include <utility>

#include "gl/GLBase.h"

namespace Quorvane {
namespace Core {

class GLRenderDestination : public GLBase {
public:
    // A GL attachment point (GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT, ...).
    using Attachment = int;

    // texture -1: make and own an RGBA texture of the size; fbo -1: make a
    // framebuffer. A caller's framebuffer (fbo >= 0) is never attached to nor deleted.
    GLRenderDestination(int width, int height, int texture = -1, bool ownsTexture = true,
                        int fbo = -1);
    ~GLRenderDestination() override;
    GLRenderDestination(const GLRenderDestination&) = delete;
    GLRenderDestination& operator=(const GLRenderDestination&) = delete;

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int fbo() const { return mFbo; }

    // Binds the framebuffer, attaches the colour texture once and sets the viewport.
    void bindDestination();
    // The colour texture; with detach it is first taken off the own framebuffer
    // so it can be sampled while other targets draw (the next bind re-attaches it).
    unsigned int grabTextureForRead(bool detach);
    // Replaces the colour texture (deleting an owned previous one); attachNow
    // attaches it to the framebuffer that is bound.
    void setTexture(unsigned int texture, bool owns, bool attachNow);

    // These act on the framebuffer that is bound: bind this destination first.
    void setAttachment(Attachment point, int object, bool isTexture);
    void removeAttachment(Attachment point);
    // Takes over the other destination's attachments (its own depth and stencil go first).
    void copyAttachment(GLRenderDestination* other);

private:
    static void attach(Attachment point, int object, bool isTexture);

    int mFbo = 0;
    unsigned int mTexture = 0;
    int mWidth = 0;
    int mHeight = 0;
    bool mAttached = false;
    bool mOwnsTexture = false;
    bool mExternalFbo = false;
    std::map<Attachment, std::pair<int, bool>> mAttachments;
};

}  // namespace Core
}  // namespace Quorvane
