// Frame provider of an animated GIF: a time line built from the image
// delays, one canvas holding the composition of the last drawn image, and
// uploads of that canvas into a texture.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "media/BaseVideoSourceProvider.h"
#include "media/GifDecoder.h"

namespace Quorvane {
namespace Core {

class GifSourceProvider : public BaseVideoSourceProvider {
public:
    // Without `buildTimeline` a probe: size, validity and colour format only.
    GifSourceProvider(const std::string& path, bool buildTimeline);
    ~GifSourceProvider() override;

    GifSourceProvider(const GifSourceProvider&) = delete;
    GifSourceProvider& operator=(const GifSourceProvider&) = delete;

    bool isValid() override;
    const std::string& getFilePath() override;
    bool readNextFrame(RenderManager* manager, long frameIndex) override;
    bool updateTextureWithCurrentFrameData(RenderManager* manager, GLTexture* texture) override;
    unsigned char* getCurrentFrameData() override;
    bool seekToFrame(RenderManager* manager, long frameIndex) override;
    bool seekToMicroseconds(RenderManager* manager, long microseconds) override;
    ColorFormat outputColorFormat() override;

    // Start time (ms) of each image within one play -> image index.
    std::map<uint64_t, int32_t> getTimeMap() const { return mTimeMap; }
    // The image shown `ms` into one play: the one with the greatest start at
    // or before it (a time on a start selects that image); 0 for no images.
    static int32_t imageAt(const std::map<uint64_t, int32_t>& starts, uint64_t ms);

private:
    int32_t mLastDrawn = -1;
    uint32_t mPlays = 1;
    std::string mPath;
    std::map<uint64_t, int32_t> mTimeMap;
    GifDecoder* mDecoder = nullptr;
    uint32_t* mCanvas = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
