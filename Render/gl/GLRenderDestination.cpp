/*
 * Manages a framebuffer object, the colour texture behind it and what is known of the picture in
 * that texture. The colour texture is attached lazily: mAttached says whether the framebuffer has
 * it, bindDestination() attaches it when it does not, and taking the texture away for reading or
 * replacing it can clear the flag. Extra attachments are recorded with their kind so they can be
 * detached by the matching GL call. The box bookkeeping makes no GL calls and works on half-open
 * boxes, x1 and y1 lying just outside.
 */
#include "gl/GLRenderDestination.h"

#include <algorithm>

#include "gl/DrawingPlace.h"
#include "gl/Driver.h"
#include "gl/GLTexture.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

GLRenderDestination::GLRenderDestination(int width, int height, int texture, bool ownsTexture,
                                         int fbo)
    : mWidth(width), mHeight(height), mOwnsTexture(ownsTexture), mExternalFbo(fbo >= 0) {
    // A caller's framebuffer is taken as it is, and 0 is valid here. Otherwise a framebuffer is
    // made, and a negative `texture` also makes a texture that is owned whatever `ownsTexture`
    // says.
    if (fbo >= 0) {
        mFbo = fbo;
        mTexture = static_cast<unsigned int>(texture);
        return;
    }
    OpenGLSuite* gl = Driver::GL();
    GLuint name = 0;
    gl->glGenFramebuffers(1, &name);
    mFbo = static_cast<int>(name);
    if (texture < 0) {
        mOwnsTexture = true;
        mTexture = createTexture2D(width, height, nullptr);
    } else {
        mTexture = static_cast<unsigned int>(texture);
    }
}

GLRenderDestination::~GLRenderDestination() {
    if (mTexture != 0 && mOwnsTexture) deleteTextures2D(1, &mTexture);
    if (mFbo != 0 && !mExternalFbo) {
        GLint current = 0;
        Driver::GL()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &current);
        if (current == mFbo) Driver::GL()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GLuint name = static_cast<GLuint>(mFbo);
        Driver::GL()->glDeleteFramebuffers(1, &name);
    }
    mAttachments.clear();
}

void GLRenderDestination::bindDestination() {
    OpenGLSuite* gl = Driver::GL();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(mFbo));
    if (!mAttached && !mExternalFbo) {
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mTexture,
                                   0);
        mAttached = true;
    }
    // An incomplete framebuffer is logged and no more: the viewport is still set and the caller is
    // not told.
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        VELogWarn("framebuffer incomplete:%d%s", mFbo, DrawingPlace::suffix().c_str());
    const View v = view();
    gl->glViewport(v.x, v.y, v.width, v.height);
}

unsigned int GLRenderDestination::grabTextureForRead(bool detach) {
    if (detach && mAttached && !mExternalFbo) {
        OpenGLSuite* gl = Driver::GL();
        GLint previous = 0;
        // The binding is put back afterwards, so a caller may detach this texture while drawing to
        // another target.
        gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(mFbo));
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        mAttached = false;
    }
    return mTexture;
}

void GLRenderDestination::setTexture(unsigned int texture, bool owns, bool attachNow) {
    // An owned texture is deleted before the new name is stored, so `texture` must not be that
    // same one.
    if (mTexture != 0 && mOwnsTexture) deleteTextures2D(1, &mTexture);
    mTexture = texture;
    mOwnsTexture = owns;
    mHoldsCopyOf = 0;
    if (attachNow) {
        Driver::GL()->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                             mTexture, 0);
        mAttached = true;
    } else {
        mAttached = false;
    }
}

void GLRenderDestination::addDamage(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, mWidth);
    y1 = std::min(y1, mHeight);
    // An empty box is dropped here, since the min and max below would stretch the damage towards
    // it.
    if (x1 <= x0 || y1 <= y0) return;
    if (mDamage.empty()) {
        mDamage = Box{x0, y0, x1, y1};
        return;
    }
    // The result is one bounding box and may cover pixels nobody drew: {0,0,20,20} and
    // {50,50,60,60} give {0,0,60,60}.
    mDamage.x0 = std::min(mDamage.x0, x0);
    mDamage.y0 = std::min(mDamage.y0, y0);
    mDamage.x1 = std::max(mDamage.x1, x1);
    mDamage.y1 = std::max(mDamage.y1, y1);
}

void GLRenderDestination::addOpaque(const Box& box) {
    Box b{std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, mWidth), std::min(box.y1, mHeight)};
    if (b.empty()) return;
    Box& o = mOpaque;
    // Widened before multiplying, so large sides do not overflow an int.
    auto area = [](const Box& x) { return static_cast<long long>(x.x1 - x.x0) * (x.y1 - x.y0); };
    // The union is a plain box if both share their columns and meet or overlap in rows, or the
    // other way round. {0,0,10,5} and {0,5,10,8} join to {0,0,10,8}; {0,6,10,8} would leave row 5
    // uncovered and is not joined.
    const bool sameColumns = b.x0 == o.x0 && b.x1 == o.x1 && b.y0 <= o.y1 && o.y0 <= b.y1;
    const bool sameRows = b.y0 == o.y0 && b.y1 == o.y1 && b.x0 <= o.x1 && o.x0 <= b.x1;
    const bool within = b.x0 >= o.x0 && b.y0 >= o.y0 && b.x1 <= o.x1 && b.y1 <= o.y1;
    if (o.empty()) {
        o = b;
    } else if (sameColumns || sameRows) {
        o = Box{std::min(o.x0, b.x0), std::min(o.y0, b.y0), std::max(o.x1, b.x1), std::max(o.y1, b.y1)};
    } else if (!within && area(b) > area(o)) {
        o = b;
    }
}

void GLRenderDestination::forgetPicture() {
    mOpaque = Box();
    mBlendedInPlace.clear();
}

bool GLRenderDestination::overlapsBlendedInPlace(const Box& box) const {
    for (const Box& b : mBlendedInPlace)
        if (b.x0 < box.x1 && box.x0 < b.x1 && b.y0 < box.y1 && box.y0 < b.y1) return true;
    return false;
}

GLTexture GLRenderDestination::takePictureBelow() {
    std::function<GLTexture()> moveAside;
    // Emptied before the call, so holdsPictureBelow() is already false while the callback runs,
    // and a callback set meanwhile is kept. A second take gives a default GLTexture.
    moveAside.swap(mMoveAside);
    return moveAside ? moveAside() : GLTexture();
}

void GLRenderDestination::attach(Attachment point, int object, bool isTexture) {
    if (isTexture)
        Driver::GL()->glFramebufferTexture2D(GL_FRAMEBUFFER, static_cast<GLenum>(point),
                                             GL_TEXTURE_2D, static_cast<GLuint>(object), 0);
    else
        Driver::GL()->glFramebufferRenderbuffer(GL_FRAMEBUFFER, static_cast<GLenum>(point),
                                                GL_RENDERBUFFER, static_cast<GLuint>(object));
}

void GLRenderDestination::setAttachment(Attachment point, int object, bool isTexture) {
    // The old object goes first, detached by its own kind, as the new one may be a renderbuffer
    // where the old was a texture.
    removeAttachment(point);
    mAttachments[point] = std::make_pair(object, isTexture);
    attach(point, object, isTexture);
}

void GLRenderDestination::removeAttachment(Attachment point) {
    auto it = mAttachments.find(point);
    if (it == mAttachments.end()) return;
    // Object 0 detaches.
    attach(point, 0, it->second.second);
    mAttachments.erase(it);
}

void GLRenderDestination::copyAttachment(GLRenderDestination* other) {
    removeAttachment(GL_DEPTH_ATTACHMENT);
    removeAttachment(GL_STENCIL_ATTACHMENT);
    // With a null `other` the destination ends up without depth and stencil.
    if (!other || other == this) return;
    // The objects are then shared by both destinations; neither destructor deletes them.
    for (const auto& entry : other->mAttachments)
        setAttachment(entry.first, entry.second.first, entry.second.second);
}

std::vector<GLRenderDestination::Box> GLRenderDestination::outside(const Box& area, const Box& hole) {
    // The hole is cut to the area first, so the four parts cannot reach outside it.
    const Box o{std::max(hole.x0, area.x0), std::max(hole.y0, area.y0), std::min(hole.x1, area.x1),
                std::min(hole.y1, area.y1)};
    if (o.empty()) return area.empty() ? std::vector<Box>() : std::vector<Box>{area};
    std::vector<Box> parts;
    // Full-width strips below and above the hole, then the pieces left and right of it, so no two
    // parts overlap. Area {0,0,10,10} with hole {2,3,5,6} gives {0,0,10,3}, {0,6,10,10}, {0,3,2,6}
    // and {5,3,10,6}: 30 + 40 + 6 + 15 = 91 pixels, 100 less the 9 of the hole.
    for (const Box& part : {Box{area.x0, area.y0, area.x1, o.y0}, Box{area.x0, o.y1, area.x1, area.y1},
                            Box{area.x0, o.y0, o.x0, o.y1}, Box{o.x1, o.y0, area.x1, o.y1}})
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace Core
}  // namespace Quorvane
