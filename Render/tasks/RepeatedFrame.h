// A frame whose scene shows the same as a frame handed on before it is handed
// on as the picture read back for that frame, without drawing and reading it
// again. The picture is kept only when the scene answers that the next frame
// shows the same (RenderManager::frameUnchangedBetween); a later frame of the
// same pipeline (the next, or one past frames drawn elsewhere) is asked about
// again, unless it is the next.
#pragma once

#include <cstddef>
#include <vector>

namespace Quorvane {
namespace Core {

class RenderManager;

class RepeatedFrame {
public:
    RepeatedFrame(size_t frameBytes, bool enabled) : mFrameBytes(frameBytes), mEnabled(enabled) {}

    // `frame` of `scene` is the kept picture again.
    bool repeats(RenderManager* scene, long long frame) const;
    // The kept picture into `rows` (frameBytes), unless they hold it already.
    void copyTo(unsigned char* rows) const;
    // After `frame` was handed on in `rows` (null: it was not read back);
    // `repeated` when it was the kept picture (read back into `rows` or not).
    void handedOn(RenderManager* scene, long long frame, const unsigned char* rows, bool repeated);

    long long drawn() const { return mDrawn; }
    long long repeated() const { return mRepeated; }

private:
    const size_t mFrameBytes;
    const bool mEnabled;
    std::vector<unsigned char> mPicture;
    long long mKeptFrame = -1;
    long long mDrawn = 0;
    long long mRepeated = 0;
};

}  // namespace Core
}  // namespace Quorvane
