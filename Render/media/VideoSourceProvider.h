// Frame provider of a video file, decoding through an FFVideoReader into
// RGBA frames. Also serves as a probe of a file's metadata.
#pragma once

#include <cstdint>
#include <string>

#include "media/BaseVideoSourceProvider.h"
#include "media/FFVideoReader.h"

namespace Quorvane {
namespace Core {

struct GLContext;

class VideoSourceProvider : public BaseVideoSourceProvider {
public:
    // The context is not used.
    VideoSourceProvider(const std::string& path, GLContext* context);
    ~VideoSourceProvider() override;

    VideoSourceProvider(const VideoSourceProvider&) = delete;
    VideoSourceProvider& operator=(const VideoSourceProvider&) = delete;

    bool isValid() override;
    const std::string& getFilePath() override;
    bool readNextFrame(RenderManager* manager, long frameIndex) override;
    bool updateTextureWithCurrentFrameData(RenderManager* manager, GLTexture* texture) override;
    bool ownTexture() override { return false; }
    unsigned char* getCurrentFrameData() override;
    bool seekToFrame(RenderManager* manager, long frameIndex) override;
    bool seekToMicroseconds(RenderManager* manager, long microseconds) override;
    ColorFormat outputColorFormat() override;

private:
    struct Position {
        FFVideoReader* reader = nullptr;
        int64_t frameIndex = -1;  // -1 before the first read
    };
    bool holdsFrame();

    Position mPosition;
};

}  // namespace Core
}  // namespace Quorvane
