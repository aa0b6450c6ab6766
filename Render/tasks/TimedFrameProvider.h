// The source of a cut as the cut's composition reads it: output picture i
// shows the source picture at or before i / rate seconds. A GIF is read by
// its own image delays, a variable-rate video by its pictures' times; the
// composition then simply counts pictures at the cut's rate.
#pragma once

#include "media/BaseVideoSourceProvider.h"

namespace Quorvane {
namespace Core {

class TimedFrameProvider : public BaseVideoSourceProvider {
public:
    // `source` (not owned) is a GIF or a video; `rate` the cut's pictures per
    // second over `seconds` of the source. Picture i is taken at i / rate +
    // `offset` seconds (the part of a start that falls between two pictures).
    TimedFrameProvider(BaseVideoSourceProvider* source, bool gif, double rate, double seconds, double offset = 0.0);

    bool isValid() override { return mSource->isValid(); }
    const std::string& getFilePath() override { return mSource->getFilePath(); }
    bool readNextFrame(RenderManager* manager, long frameIndex) override;
    bool updateTextureWithCurrentFrameData(RenderManager* manager, GLTexture* texture) override {
        return mSource->updateTextureWithCurrentFrameData(manager, texture);
    }
    bool ownTexture() override { return mSource->ownTexture(); }
    unsigned char* getCurrentFrameData() override { return mSource->getCurrentFrameData(); }
    void expectFrame(long frameIndex) override;
    bool seekToFrame(RenderManager* manager, long frameIndex) override {
        return readNextFrame(manager, frameIndex);
    }
    bool seekToMicroseconds(RenderManager* manager, long microseconds) override;
    ColorFormat outputColorFormat() override { return mSource->outputColorFormat(); }

    // The source time of output picture `frameIndex`, in seconds.
    double timeOf(long frameIndex) const { return static_cast<double>(frameIndex) / mRate + mOffset; }
    // The source picture shown at output picture `frameIndex` (a video's).
    long sourcePicture(long frameIndex) const;

    // A rate at which every image of a GIF starts on an output picture: one
    // picture per greatest common divisor of the image starts (ms), at most
    // `highest` per second; 0 when the GIF has no time line.
    static double gifRate(BaseVideoSourceProvider& gif, double highest);

private:
    BaseVideoSourceProvider* mSource;
    VideoSourceMetadata mSourceTimes;
    bool mGif;
    double mRate;
    double mOffset;
};

}  // namespace Core
}  // namespace Quorvane
