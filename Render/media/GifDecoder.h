// Animated GIF decoding with giflib: composes images on a caller's canvas
// following the disposal rules. Canvas pixels are 32-bit words holding the
// bytes R, G, B, A in memory.
#pragma once

#include <cstdint>
#include <vector>

struct GifFileType;

class GifDecoder {
public:
    // With `slurp` every image is read and delays, loop count, preservation
    // links and background colour are prepared; without it only the screen
    // size is known.
    GifDecoder(const char* path, bool slurp);
    virtual ~GifDecoder();

    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // Brings the canvas from the composition of image `previousFrameNr` to
    // that of `frameNr`; returns the delay (ms) of the image before `frameNr`.
    long drawFrame(int frameNr, uint32_t* canvas, int stride, int previousFrameNr);
    long drawFrame(int frameNr, uint32_t* canvas, int previousFrameNr);

    // Null when opening or reading failed.
    GifFileType* handle() const { return mGif; }
    int width() const;
    int height() const;
    int imageCount() const;
    int loopCount() const { return mLoopCount; }
    uint32_t backgroundColor() const { return mBackgroundColor; }
    // Display time of image i in ms.
    int delay(int i) const { return mDelays[i]; }

private:
    struct ImageInfo {
        int disposal = 0;
        int transparent = -1;
    };

    void savePreserveBuffer(uint32_t* canvas, int stride, int frameNr);
    void restorePreserveBuffer(uint32_t* canvas, int stride);
    void drawImage(int i, uint32_t* canvas, int stride);

    GifFileType* mGif = nullptr;
    int32_t mLoopCount = 0;
    uint32_t mBackgroundColor = 0;
    std::vector<int32_t> mDelays;
    std::vector<bool> mPreserved;
    std::vector<int32_t> mRestoring;
    std::vector<ImageInfo> mImages;
    int32_t mPreserveFrame = -1;
    std::vector<uint32_t> mPreserveBuffer;  // empty until first used
};
