// AVSource: still pictures, image sequences and solid colours.

#include "renderer/AVSource.h"

#include <algorithm>
#include <cmath>

#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "media/ImageLoader.h"
#include "media/SourceManager.h"
#include "project/Config.h"
#include "renderer/AVSourceFrames.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "text/TextSourceProvider.h"

#ifndef GL_BGRA_EXT
// Fills mMainTexture for sources without moving pictures of their own: a single image, a numbered
// list of image files, or one colour. The image and the colour are made once, while the texture id
// is 0; the list is read again whenever the source index changes. Pixels from a file, from memory
// or from the source cache all pass through uploadStill, which finds out whether they are opaque
// and settles the channel order before the upload.
#define GL_BGRA_EXT 0x80E1
#endif

namespace Quorvane {
namespace Core {

using AVSourceFrames::wrapIndex;

// The picture comes from the first place that has it: pixels already decoded in mCheckedStill, the
// source cache, image data in memory if no file is named, then the file.
void AVSource::updateImage(long long f) {
    if (mMainTexture.id == 0 && mValid) {
        if (mCheckedStill.pixels) {
            const DecodedStill still = mCheckedStill;
            // Emptied before the upload, so that the same pixel pointer is handed on only once.
            mCheckedStill = DecodedStill();
            uploadStill(still.pixels, still.width, still.height, still.format, still.bottomUp);
        } else if (SourceManager* sourceCache = cache())
            uploadCachedStill(sourceCache->getDataFromManager(mKey, 0));
        else if (mMainFile.empty() && mImageData)
            updateImageTextureFromMemory();
        else
            updateImageTextureFromFile(getFullFilePath(f));
        if (mMainTexture.id == 0) {
            // Not tried again on later frames.
            mValid = false;
            VELogWarn("Source %s: picture %s could not be shown; not tried again", templateName(mKey).c_str(),
                      mMainFile.c_str());
        }
    }
    mLastFrame = f;
    mLastSourceFrame = f;
}

void AVSource::updateImageSequence(RenderAVLayer* layer, long long f) {
    const long long n = static_cast<long long>(mImageSequenceFiles.size());
    if (n == 0) return;
    // Without a frame rate of its own the sequence advances one file per composition frame.
    long long s = f;
    if (mFrameRate != 0.0) {
        const float R = parentFrameRate(layer);
        if (R <= 0.0f) {
            VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
            return;
        }
        const float t = static_cast<float>(f) / R;
        // At 12 fps in a 30 fps composition, f = 10 gives file 4. The 0.001 makes up for a float
        // time slightly too small, which would truncate to 3.
        s = static_cast<int32_t>(std::trunc(static_cast<double>(t) * mFrameRate + 0.001));
    }
    if (s == mLastSourceFrame) {
        mLastFrame = f;
        return;
    }
    // After the end of a sequence that does not loop, the shown texture stays, and the last file
    // is loaded only if there is none. Otherwise the index wraps: with 5 files, 12 gives file 2.
    if (!mLoop && s >= n) {
        if (mMainTexture.id == 0) updateImageTextureFromFile(mImageSequenceFiles[n - 1]);
    } else if (SourceManager* sourceCache = cache()) {
        uploadCachedStill(sourceCache->getDataFromManager(mKey, static_cast<int>(wrapIndex(s, n))));
    } else {
        updateImageTextureFromFile(mImageSequenceFiles[static_cast<size_t>(wrapIndex(s, n))]);
    }
    // Stored even if loading failed, so a broken file is not read again until the index changes.
    mLastFrame = f;
    mLastSourceFrame = s;
}

void AVSource::updateSolidColor(long long f) {
    if (mMainTexture.id == 0 && mManager && mManager->frameBufferManager() && mWidth > 0 &&
        mHeight > 0) {
        const unsigned int texture = createEmptyTexture(mWidth, mHeight, true);
        GLRenderDestination* destination =
            new GLRenderDestination(mWidth, mHeight, static_cast<int>(texture), false, -1);
        {
            // The colour is laid down by a clear pass alone. The pass ends with this block, before
            // the texture is taken from the destination.
            GLPassState fill = GLPassState::clearTo(mSourceColor);
            fill.frameBuffers = mManager->frameBufferManager();
            fill.target = destination;
            GLPassScope pass(fill);
        }
        mMainTexture = GLTexture(destination->grabTextureForRead(false), false);
        delete destination;
    }
    mLastFrame = f;
    mLastSourceFrame = f;
}

// Any format other than RGB is read as four bytes per pixel in the order B, G, R, A.
void AVSource::uploadStill(unsigned char* pixels, int width, int height, ColorFormat format,
                           bool bottomUp) {
    mOpaqueStill = true;
    if (format != kColorFormatRGB) {
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        // Stops at the first pixel whose alpha is not 255; RGB has no alpha and counts as opaque.
        for (size_t i = 0; i < count && mOpaqueStill; ++i) mOpaqueStill = pixels[i * 4 + 3] == 255;
    }
    GLenum pixelFormat = GL_RGBA;
    if (format == kColorFormatRGB) {
        pixelFormat = GL_RGB;
    } else if (GLLimits::bgraUpload()) {
        pixelFormat = GL_BGRA_EXT;
    } else {
        // B, G, R, A in memory: swap to R, G, B, A.
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        // Changes the caller's buffer in place: 10, 20, 30, 255 becomes 30, 20, 10, 255.
        for (size_t i = 0; i < count; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]);
    }
    uploadPixels(pixels, width, height, pixelFormat, !bottomUp);
}

void AVSource::uploadCachedStill(QVPixelData* picture) {
    // With no picture the texture id stays 0, which updateImage takes as a failure.
    if (!picture) return;
    uploadStill(picture->pixels, picture->width, picture->height, picture->format, picture->bottomUp);
    delete picture;
}

void AVSource::updateImageTextureFromFile(const std::string& path) {
    int w = 0;
    int h = 0;
    ColorFormat format = kColorFormatRGBA;
    bool bottomUp = true;
    unsigned char* pixels = ImageLoader::instance()->load(path, w, h, format, bottomUp);
    if (!pixels) return;
    uploadStill(pixels, w, h, format, bottomUp);
}

void AVSource::updateImageTextureFromMemory() {
    int w = 0;
    int h = 0;
    ColorFormat format = kColorFormatRGBA;
    bool bottomUp = true;
    unsigned char* pixels = ImageLoader::instance()->load(
        mImageData, static_cast<unsigned int>(mImageSize), w, h, format, bottomUp);
    if (!pixels) return;
    uploadStill(pixels, w, h, format, bottomUp);
}

}  // namespace Core
}  // namespace Quorvane
