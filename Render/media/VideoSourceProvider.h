// Frame provider of a video file, decoding through an FFVideoReader into
// RGBA frames. Also serves as a probe of a file's metadata.
//
// After each frame it decodes and converts the next one on a worker, so that
// a caller stepping through the file finds it ready; any other step waits for
// the worker and goes on from where the reader then is, with the same frames.
#pragma once

#include <cstdint>
#include <string>

#include "media/BackgroundJob.h"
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
    // A decoded frame in RGBA with pixels of its own.
    struct Picture {
        AVFrame* frame = nullptr;  // packed rows
        bool held = false;         // the reader held a frame for it
        bool ready = false;        // converted into `frame`
        double time = 0.0;         // seconds from the stream's first picture
        bool timed = false;        // the picture came with a time
    };
    // Converts what the reader holds into `picture`.
    void takePicture(Picture& picture);
    // Decodes the frame after the current one into mAhead on the worker.
    void startAhead();
    // Waits for the worker; true when it has read the frame after the current one.
    bool finishAhead();
    // Steps forward to the last picture at or before frame `frameIndex`'s time.
    bool stepToTime(long frameIndex);
    // Steps forward by decoded pictures, for files without a frame rate.
    bool stepByCount(long frameIndex);

    Position mPosition;
    Picture mCurrent;
    Picture mAhead;
    bool mAheadStarted = false;
    bool mAheadRead = false;  // what the reader said about the frame read ahead
    // A picture came without a time: frames count pictures. Read and written
    // on the caller's thread only.
    bool mUntimed = false;
    BackgroundJob mWorker;
};

}  // namespace Core
}  // namespace Quorvane
