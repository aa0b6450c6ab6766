#include "media/VideoSourceProvider.h"

#include <cstdlib>
#include <cstring>

#include "gl/Driver.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

VideoSourceProvider::VideoSourceProvider(const std::string& path, GLContext* context) {
    mPosition.reader = new FFVideoReader(path, kColorFormatRGBA);
    mMetadata = *mPosition.reader->getMetadata();
}

VideoSourceProvider::~VideoSourceProvider() {
    delete mPosition.reader;
}

bool VideoSourceProvider::isValid() {
    return mPosition.reader->validForDecode();
}

const std::string& VideoSourceProvider::getFilePath() {
    return mPosition.reader->getFilePath();
}

bool VideoSourceProvider::holdsFrame() {
    DecodeFrameContext* context = mPosition.reader->getDecodeFrameContext();
    return context && context->hasFrame;
}

bool VideoSourceProvider::readNextFrame(RenderManager* manager, long frameIndex) {
    if (!isValid()) return false;
    int64_t& current = mPosition.frameIndex;
    const int64_t f = frameIndex;
    if (f == current) return true;
    if (f == current + 1) {
        current = f;
        return mPosition.reader->readNextFrame();
    }
    if (f > current + 3 || f < current) return seekToFrame(manager, frameIndex);
    while (current < f - 1) {
        mPosition.reader->readNextFrame();
        current += 1;
    }
    current = f;
    return mPosition.reader->readNextFrame();
}

bool VideoSourceProvider::updateTextureWithCurrentFrameData(RenderManager* manager,
                                                            GLTexture* texture) {
    if (!texture || !isValid() || !holdsFrame()) return false;
    AVFrame* frame = mPosition.reader->getColorConvertedFrame();
    if (!frame || !frame->data[0]) return false;
    const int width = mMetadata.mWidth;
    const int height = mMetadata.mHeight;
    OpenGLSuite* gl = Driver::GL();
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    texture->flipped = true;  // top row first
    gl->glActiveTexture(GL_TEXTURE0);
    uploadTexture2D(texture->id, width, height, frame->data[0]);
    return true;
}

unsigned char* VideoSourceProvider::getCurrentFrameData() {
    if (!isValid() || !holdsFrame()) return nullptr;
    AVFrame* frame = mPosition.reader->getColorConvertedFrame();
    if (!frame || !frame->data[0]) return nullptr;
    size_t size = (size_t)frame->linesize[0] * (size_t)frame->height;
    unsigned char* copy = (unsigned char*)std::malloc(size);
    if (!copy) return nullptr;
    std::memcpy(copy, frame->data[0], size);
    return copy;
}

bool VideoSourceProvider::seekToFrame(RenderManager* manager, long frameIndex) {
    if (!isValid()) return false;
    mPosition.frameIndex = frameIndex;
    return mPosition.reader->seekToFrame(frameIndex);
}

bool VideoSourceProvider::seekToMicroseconds(RenderManager* manager, long microseconds) {
    if (!isValid()) return false;
    if (mMetadata.mFps == 0.0 && mMetadata.mDuration != 0)
        mMetadata.mFps = (double)mMetadata.mFrameCount / ((double)mMetadata.mDuration / 1000.0);
    mPosition.frameIndex = (int64_t)((double)microseconds * mMetadata.mFps / 1000000.0);
    return mPosition.reader->seekToMicroseconds(microseconds);
}

ColorFormat VideoSourceProvider::outputColorFormat() {
    return isValid() ? kColorFormatRGBA : kColorFormatNone;
}

}  // namespace Core
}  // namespace Quorvane
