// Abstract frame provider: a time-varying picture source (video, GIF, text or
// one handed in by a caller) read one frame at a time and uploaded into a
// texture.
#pragma once

#include <string>

#include "common/QVCommon.h"
#include "gl/GLBase.h"
#include "gl/GLTexture.h"
#include "media/VideoSourceMetadata.h"

namespace Quorvane {
namespace Core {

class RenderManager;

class VE_EXPORT BaseVideoSourceProvider : public GLBase {
public:
    BaseVideoSourceProvider() = default;
    ~BaseVideoSourceProvider() override {}

    // Frames can be produced.
    virtual bool isValid() = 0;
    virtual const std::string& getFilePath() = 0;
    // Makes frame `frameIndex` the current frame.
    virtual bool readNextFrame(RenderManager* manager, long frameIndex) = 0;
    // Uploads the current frame; creates the texture when its id is 0.
    virtual bool updateTextureWithCurrentFrameData(RenderManager* manager, GLTexture* texture) = 0;
    // When false the caller deletes the GL texture itself.
    virtual bool ownTexture() { return false; }
    // A malloc'ed copy of the current frame's pixels (the caller frees it), or null.
    virtual unsigned char* getCurrentFrameData() = 0;
    // The frame the caller will ask for after its next read, so that it can
    // be made ready meanwhile; nothing by default.
    virtual void expectFrame(long frameIndex) {}
    // The picture of frame f1 is known to be the one of frame f0, the
    // current frame; false when it may differ or nobody can tell.
    virtual bool sameFrame(long f0, long f1) { return false; }
    // Counts the pictures drawn into the texture the provider hands out, so
    // that a picture drawn again into the same texture tells from one handed
    // back unchanged; 0 where it is not counted.
    virtual unsigned long long picturesDrawn() const { return 0; }
    virtual bool seekToFrame(RenderManager* manager, long frameIndex) = 0;
    virtual bool seekToMicroseconds(RenderManager* manager, long microseconds) = 0;
    virtual ColorFormat outputColorFormat() = 0;

    // Callers read it and may fill in derived values (frame count, fps).
    VideoSourceMetadata* getMetadata() { return &mMetadata; }

protected:
    VideoSourceMetadata mMetadata;
};

}  // namespace Core
}  // namespace Quorvane
