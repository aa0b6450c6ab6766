// A render target: a framebuffer object with its colour texture.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "gl/GLBase.h"
#include "gl/GLTexture.h"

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
    // The viewport set when bound, in the target's pixels: by default the
    // whole target. A target that holds part of a larger picture sets that
    // picture's place, so passes draw in the picture's pixels.
    struct View {
        int x = 0, y = 0, width = 0, height = 0;
    };
    void setView(const View& view) { mView = view; }
    // The viewport set when bound.
    View view() const { return mView.width > 0 ? mView : View{0, 0, mWidth, mHeight}; }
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

    // The box of pixels drawn since the last resetDamage(), in the target's
    // pixels with rows bottom first; passes that know where they draw add their
    // box, others mark the whole target.
    struct Box {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };
    // `area` less `hole`, as up to four boxes.
    static std::vector<Box> outside(const Box& area, const Box& hole);
    void resetDamage() { mDamage = Box(); }
    void addDamage(int x0, int y0, int x1, int y1);
    void damageAll() { addDamage(0, 0, mWidth, mHeight); }
    const Box& damage() const { return mDamage; }
    // The texture whose picture the colour texture already holds (0: none), so
    // that a pass about to copy that texture in first can leave the copy out.
    // Setting the colour texture forgets it.
    void setHoldsCopyOf(unsigned int texture) { mHoldsCopyOf = texture; }
    unsigned int holdsCopyOf() const { return mHoldsCopyOf; }

    // What is known of the picture the target holds, for drawing in place, in
    // the pixels of the damage box: the box where it is opaque (alpha 1), and
    // the boxes that blends in place went into (each leaves pixels within a
    // level of reading the picture back; a second one could stray further).
    // Its owner keeps it and forgets it; changing the colour texture leaves
    // it as it is.
    const Box& opaqueBox() const { return mOpaque; }
    void forgetPicture();
    // A draw filled `box` with opaque pixels: the opaque box becomes the
    // larger of the two, or their union when that is a box.
    void addOpaque(const Box& box);
    void addBlendedInPlace(const Box& box) { mBlendedInPlace.push_back(box); }
    bool overlapsBlendedInPlace(const Box& box) const;

    // Drawing in place: while set, the colour texture holds the picture the
    // next draw goes over, and a draw may blend onto it directly. A draw that
    // has to read that picture calls takePictureBelow() first: `moveAside`
    // then moves the target to another texture holding the same picture and
    // returns the texture to read. Taking it clears it.
    void setPictureBelow(std::function<GLTexture()> moveAside) { mMoveAside = std::move(moveAside); }
    bool holdsPictureBelow() const { return bool(mMoveAside); }
    GLTexture takePictureBelow();
    // Set by the owner while the colour texture was transparent before the
    // draws of the damage box: with no damage yet, the next draw goes over
    // nothing.
    void setClearBelow(bool clear) { mClearBelow = clear; }
    bool overNothing() const { return mClearBelow && mDamage.empty(); }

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
    Box mDamage;
    View mView;
    unsigned int mHoldsCopyOf = 0;
    Box mOpaque;
    std::vector<Box> mBlendedInPlace;
    std::function<GLTexture()> mMoveAside;
    bool mClearBelow = false;
};

}  // namespace Core
}  // namespace Quorvane
