/*
 * Reads a GIF through giflib and composes its images one over another on a canvas the caller owns.
 * The constructor reads all records, then derives per-image tables of delays, disposal and restore
 * links, which drawFrame relies on later. drawFrame walks from the image after the one already on
 * the canvas up to the wanted one, undoing each predecessor as its disposal asks before drawing
 * the next. One saved copy of the canvas serves the images that restore an earlier state, so the
 * decoder carries state between calls and expects the canvas to be left as it was.
 */
#include "media/GifDecoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/SafeFile.h"
#include "gl/GLTexture.h"
#include "gl/PictureSize.h"
#include "log/corelog.h"

namespace {

// Red goes in the lowest byte, so a little-endian machine stores R, G, B, A: red 0x12, green 0x34,
// blue 0x56 give 0xFF563412, stored as 12 34 56 FF.
uint32_t packColor(const GifColorType& c) {
    return 0xFF000000u | ((uint32_t)c.Blue << 16) | ((uint32_t)c.Green << 8) | (uint32_t)c.Red;
}

// The records of an opened GIF read as giflib's DGifSlurp reads them, except
// that every image block is checked before its pixels are allocated: within
// the picture limits, and all blocks together (one byte a pixel) within the
// picture memory budget. False, with the cause logged when it is a size.
bool readImages(GifFileType* gif, const char* path) {
    using Quorvane::Core::checkPictureSize;
    // Wider than int because GIF sides are 16-bit: one image of 65535 x 65535 is already
    // 4294836225 pixels.
    long long pixels = 0;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    // A file that ends, or goes on with bytes that are no block, after a
    // whole image keeps the images read, as viewers show them.
    const auto endsEarly = [&] {
        if (gif->ImageCount == 0) return false;
        VELogWarn("GIF %s ends without its trailer after image %d; the images read are shown", path,
                  gif->ImageCount);
        return true;
    };
    do {
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return endsEarly();
        if (record == IMAGE_DESC_RECORD_TYPE) {
            // Appends an entry to SavedImages and raises ImageCount, hence the index ImageCount -
            // 1 below. From here until its pixels are read the image is incomplete, so an error
            // fails the whole read instead of going through endsEarly.
            if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
            SavedImage& image = gif->SavedImages[gif->ImageCount - 1];
            const long long w = image.ImageDesc.Width;
            const long long h = image.ImageDesc.Height;
            const std::string what = "GIF " + std::string(path) + ": image " + std::to_string(gif->ImageCount);
            if (!checkPictureSize(what.c_str(), w, h)) return false;
            pixels += w * h;
            if (pixels > Quorvane::Core::pictureMemoryBudget()) {
                VELogError("GIF %s refused: its images up to image %d hold %lld pixels, beyond the picture memory "
                           "budget of %lld bytes",
                           path, gif->ImageCount, pixels, Quorvane::Core::pictureMemoryBudget());
                return false;
            }
            // The raster belongs to the GIF from here on and is freed by DGifCloseFile, so the
            // error returns below need no cleanup of their own.
            image.RasterBits = (GifByteType*)std::malloc((size_t)(w * h));
            if (!image.RasterBits) return false;
            if (image.ImageDesc.Interlace) {
                // Interlaced rows arrive in four passes and are written straight to their final
                // place. With 10 rows the passes fill 0 and 8, then 4, then 2 and 6, then 1, 3, 5,
                // 7 and 9.
                static const int kOffset[] = {0, 4, 2, 1};
                static const int kJump[] = {8, 8, 4, 2};
                for (int pass = 0; pass < 4; ++pass)
                    for (long long y = kOffset[pass]; y < h; y += kJump[pass])
                        if (DGifGetLine(gif, image.RasterBits + y * w, (int)w) == GIF_ERROR) return false;
            } else if (DGifGetLine(gif, image.RasterBits, (int)(w * h)) == GIF_ERROR) {
                return false;
            }
            // The extension blocks read since the last image belong to this one.
            image.ExtensionBlocks = gif->ExtensionBlocks;
            image.ExtensionBlockCount = gif->ExtensionBlockCount;
            // The blocks have moved to the image. Without this reset later extensions would be
            // added to the same array and DGifCloseFile would free it twice.
            gif->ExtensionBlocks = nullptr;
            gif->ExtensionBlockCount = 0;
        } else if (record == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* data = nullptr;
            // data[0] holds the block's byte count and its bytes start at data[1], which is how
            // both GifAddExtensionBlock calls take them.
            if (DGifGetExtension(gif, &function, &data) == GIF_ERROR) return endsEarly();
            if (data && GifAddExtensionBlock(&gif->ExtensionBlockCount, &gif->ExtensionBlocks, function, data[0],
                                             &data[1]) == GIF_ERROR)
                return false;
            // An empty first block (a comment of no bytes, say) already
            // ended the extension: reading on would take the next record's
            // bytes for its blocks.
            while (data) {
                if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) return endsEarly();
                if (!data) break;
                if (GifAddExtensionBlock(&gif->ExtensionBlockCount, &gif->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE,
                                         data[0], &data[1]) == GIF_ERROR)
                    return false;
            }
        }
    } while (record != TERMINATE_RECORD_TYPE);
    return gif->ImageCount > 0;
}

}  // namespace

GifDecoder::GifDecoder(const char* path, bool slurp) {
    int error = 0;
    const int fd = Quorvane::Core::SafeFile::openRegular(path ? path : "", "GIF file", true);
    // giflib closes the descriptor, also when it fails.
    mGif = fd < 0 ? nullptr : DGifOpenFileHandle(fd, &error);
    if (!mGif) {
        VELogError("Gif load failed");
        return;
    }
    // The canvas is a picture of the screen's size.
    const std::string screen = "GIF " + std::string(path) + ": logical screen";
    // Opening has already read the screen size, so this check also holds when `slurp` is false.
    if (!Quorvane::Core::checkPictureSize(screen.c_str(), mGif->SWidth, mGif->SHeight)) {
        DGifCloseFile(mGif, &error);
        mGif = nullptr;
        return;
    }
    if (!slurp) return;
    if (!readImages(mGif, path)) {
        DGifCloseFile(mGif, &error);
        // Null marks the decoder as failed: the size getters then give 0, drawFrame draws nothing
        // and the destructor does not close the file a second time.
        mGif = nullptr;
        VELogError("Gif slurp failed");
        return;
    }

    const int count = mGif->ImageCount;
    mDelays.assign(count, 0);
    mPreserved.assign(count, false);
    mRestoring.assign(count, -1);
    mImages.assign(count, ImageInfo());
    int kept = -1;  // last image that stays on the canvas
    for (int i = 0; i < count; ++i) {
        const SavedImage& image = mGif->SavedImages[i];
        // The loop count sits in the block after the application block, so neighbours are examined
        // in pairs. Its two bytes are little-endian: 44 and 1 give 44 + 256 = 300. Without such a
        // pair the count stays 0.
        for (int j = 0; j + 1 < image.ExtensionBlockCount; ++j) {
            const ExtensionBlock& app = image.ExtensionBlocks[j];
            const ExtensionBlock& data = image.ExtensionBlocks[j + 1];
            if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 &&
                data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 &&
                data.Bytes[0] == 1)
                mLoopCount = data.Bytes[1] + 256 * data.Bytes[2];
        }
        // These values stand for an image that has no graphics control block; the result of the
        // call below is therefore not checked.
        GraphicsControlBlock gcb;
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 0;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        gcb.UserInputFlag = false;
        DGifSavedExtensionToGCB(mGif, i, &gcb);
        mImages[i].disposal = gcb.DisposalMode;
        mImages[i].transparent = gcb.TransparentColor;
        // GIF delays are in hundredths of a second: 7 becomes 70 ms.
        mDelays[i] = gcb.DelayTime * 10;
        // Links the image to the last one that stays on the canvas. For disposals keep, previous,
        // previous, keep, mRestoring becomes -1, 0, 0, -1 and only mPreserved[0] is set.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS && kept >= 0) {
            mPreserved[kept] = true;
            mRestoring[i] = kept;
        }
        if (gcb.DisposalMode != DISPOSE_BACKGROUND && gcb.DisposalMode != DISPOSE_PREVIOUS) kept = i;
    }
    // The background is used only when image 0 has no transparent index and the colour index lies
    // inside the global map; otherwise it stays 0, fully transparent.
    if (mGif->SColorMap && count > 0 && mImages[0].transparent == NO_TRANSPARENT_COLOR &&
        mGif->SBackGroundColor < mGif->SColorMap->ColorCount)
        mBackgroundColor = packColor(mGif->SColorMap->Colors[mGif->SBackGroundColor]);
}

GifDecoder::~GifDecoder() {
    if (mGif) {
        int error = 0;
        DGifCloseFile(mGif, &error);
    }
}

int GifDecoder::width() const { return mGif ? mGif->SWidth : 0; }
int GifDecoder::height() const { return mGif ? mGif->SHeight : 0; }
// Counts the prepared tables, so it is 0 for a decoder opened without `slurp` even though its
// handle is valid.
int GifDecoder::imageCount() const { return mGif ? (int)mImages.size() : 0; }

long GifDecoder::drawFrame(int frameNr, uint32_t* canvas, int previousFrameNr) {
    return drawFrame(frameNr, canvas, mGif ? mGif->SWidth : 0, previousFrameNr);
}

// `stride` is in pixels, not bytes, and may exceed the screen width; the pixels beyond that width
// are not touched.
long GifDecoder::drawFrame(int frameNr, uint32_t* canvas, int stride, int previousFrameNr) {
    const int count = imageCount();
    if (!mGif || !canvas || count == 0 || frameNr < 0 || frameNr >= count) return 0;
    const int W = mGif->SWidth;
    const int H = mGif->SHeight;

    int start = std::max(previousFrameNr + 1, 0);
    // Begins one image before `start`, as that image is disposed of in the first drawing step.
    // Going from 4 to 6 checks images 4 and 5; if 5 restores image 3 while the buffer holds image
    // 1, everything is replayed from 0, which saves image 3 on the way.
    for (int i = std::max(start - 1, 0); i <= frameNr - 1; ++i) {
        // The kept canvas this image's disposal needs is not at hand.
        if (mRestoring[i] >= 0 && mRestoring[i] != mPreserveFrame) start = 0;
    }
    // Asking for the image already on the canvas gives start = frameNr + 1, so nothing is drawn
    // and only the delay is returned.
    if (frameNr >= start) {
        for (int i = start; i <= frameNr; ++i) {
            if (i == 0) {
                for (int y = 0; y < H; ++y) std::fill_n(canvas + (size_t)y * stride, W, mBackgroundColor);
            } else {
                const int p = i - 1;
                const GifImageDesc& prev = mGif->SavedImages[p].ImageDesc;
                const GifImageDesc& cur = mGif->SavedImages[i].ImageDesc;
                const int disposal = mImages[p].disposal;
                // An image without transparency that encloses its predecessor's rectangle
                // overwrites whatever disposal would change, so the clearing or restoring can be
                // skipped.
                bool covered = mImages[i].transparent == NO_TRANSPARENT_COLOR &&
                               cur.Left <= prev.Left && cur.Top <= prev.Top &&
                               cur.Left + cur.Width >= prev.Left + prev.Width &&
                               cur.Top + cur.Height >= prev.Top + prev.Height;
                if ((disposal == DISPOSE_BACKGROUND || disposal == DISPOSE_PREVIOUS) && !covered) {
                    if (disposal == DISPOSE_BACKGROUND) {
                        // The rectangle is clipped to the screen: left 90 and width 20 on a screen
                        // 100 wide clear columns 90 to 99. They become transparent, not
                        // mBackgroundColor.
                        int x0 = std::max(prev.Left, 0);
                        int y0 = std::max(prev.Top, 0);
                        int x1 = std::min(prev.Left + prev.Width, W);
                        int y1 = std::min(prev.Top + prev.Height, H);
                        for (int y = y0; y < y1; ++y)
                            if (x1 > x0) std::fill_n(canvas + (size_t)y * stride + x0, x1 - x0, 0u);
                    } else if (!mPreserveBuffer.empty()) {
                        restorePreserveBuffer(canvas, stride);
                    } else {
                        VELogError("Preserve buffer not allocated! ah!");
                    }
                }
                // Must come before image i is drawn, while the canvas still shows the composition
                // of image p. Preserved images are ones whose disposal leaves the canvas alone.
                if (mPreserved[p]) savePreserveBuffer(canvas, stride, p);
            }
            // The skipped image still has its disposal applied in the next round. The wanted image
            // itself is drawn whatever its disposal, which then waits for the next call.
            const int ownDisposal = mImages[i].disposal;
            if (i < frameNr && (ownDisposal == DISPOSE_BACKGROUND || ownDisposal == DISPOSE_PREVIOUS))
                continue;  // would vanish before being seen
            drawImage(i, canvas, stride);
        }
    }
    // Wraps around: for image 0 of 5 this is the delay of image 4.
    return mDelays[(frameNr + count - 1) % count];
}

void GifDecoder::drawImage(int i, uint32_t* canvas, int stride) {
    const SavedImage& image = mGif->SavedImages[i];
    const GifImageDesc& desc = image.ImageDesc;
    // An image's own colour map takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : mGif->SColorMap;
    if (!map || !image.RasterBits) return;
    const int W = mGif->SWidth;
    const int H = mGif->SHeight;
    if (desc.Left < 0 || desc.Top < 0) return;
    // Clips to the screen; an image wholly outside gives a width or height of 0 or less and the
    // loops do not run. Source rows still advance by the full desc.Width.
    const int w = std::min(desc.Width, W - desc.Left);
    const int h = std::min(desc.Height, H - desc.Top);
    const int transparent = mImages[i].transparent;
    for (int y = 0; y < h; ++y) {
        const GifByteType* src = image.RasterBits + (size_t)y * desc.Width;
        uint32_t* dst = canvas + (size_t)(desc.Top + y) * stride + desc.Left;
        for (int x = 0; x < w; ++x) {
            int index = src[x];
            // Skipped pixels keep what earlier images left there, which is how transparency
            // composes.
            if (index == transparent || index >= map->ColorCount) continue;
            dst[x] = packColor(map->Colors[index]);
        }
    }
}

void GifDecoder::savePreserveBuffer(uint32_t* canvas, int stride, int frameNr) {
    // The buffer already holds this composition, as happens when a replay passes the same image
    // again.
    if (mPreserveFrame == frameNr) return;
    mPreserveFrame = frameNr;
    const int W = mGif->SWidth;
    const int H = mGif->SHeight;
    // Rows are packed at W pixels regardless of `stride`, so a save and a later restore may use
    // different strides.
    if (mPreserveBuffer.empty()) mPreserveBuffer.assign((size_t)W * H, 0u);
    for (int y = 0; y < H; ++y)
        std::memcpy(&mPreserveBuffer[(size_t)y * W], canvas + (size_t)y * stride, (size_t)W * 4);
}

// The buffer must not be empty; drawFrame checks that before calling.
void GifDecoder::restorePreserveBuffer(uint32_t* canvas, int stride) {
    const int W = mGif->SWidth;
    const int H = mGif->SHeight;
    for (int y = 0; y < H; ++y)
        std::memcpy(canvas + (size_t)y * stride, &mPreserveBuffer[(size_t)y * W], (size_t)W * 4);
}
