// Frame provider of a video file, decoding through an FFVideoReader into
// RGBA frames. Also serves as a probe of a file's metadata.
//
// After each frame it steps to the next one on a worker, decoding the pictures
// it passes and converting only the one that frame shows, so that a caller
// stepping through the file finds it ready; any other step waits for the
// worker and goes on from where the reader then is, with the same frames.
// A frame further ahead is read on to, not sought, while no key picture lies
// between (a seek would decode from there), so a caller taking every n-th
// frame decodes each picture once.
#pragma once

#include <atomic>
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
    // Copies the current frame's rows (width x height x 4 bytes) into `into`,
    // the top row first unless `bottomFirst`; false when no frame is held.
    // A picture with alpha is copied too; opaquePictures() tells afterwards.
    bool copyCurrentFrame(unsigned char* into, bool bottomFirst = false);
    // A new reference to the current frame's decoded picture, as the decoder
    // gave it; null when none is held or it was converted already.
    AVFrame* currentPicture() const;
    void expectFrame(long frameIndex) override { mExpected = frameIndex; }
    bool seekToFrame(RenderManager* manager, long frameIndex) override;
    bool seekToMicroseconds(RenderManager* manager, long microseconds) override;
    ColorFormat outputColorFormat() override;
    // A picture past the picture limits was refused (see FFVideoReader).
    bool pictureRefused(int* width = nullptr, int* height = nullptr) const;
    // Seconds from the first picture of the picture held; -1 when none is.
    double currentPictureTime() const { return mCurrent.held ? mCurrent.time : -1.0; }
    // Every picture converted so far came without alpha, as the stream says
    // its pictures do: their RGBA is opaque in every texel.
    bool opaquePictures() const { return mMetadata.mOpaque && !mAlphaSeen.load(); }
    // A decoded picture is current, ready to upload or copy.
    bool holdsPicture();
    // Before the first read: reads the file's first picture as the first
    // read would, and keeps it for that read. False when none decodes.
    bool readFirstPicture();
    // On: a picture is converted to RGBA only when it is uploaded or copied,
    // and copyCurrentFrame converts it straight into the caller's rows.
    // For pictures that go to a writer without drawing. Set before a read.
    void setConvertOnUse(bool on) { mConvertOnUse = on; }
    // On: a picture whose planes a YuvPlanesPass can draw is not converted
    // to RGBA for an upload; the caller draws currentPlanes() instead. Set
    // before a read.
    void setPlanesOnUse(bool on) { mPlanesOnUse = on; }
    // The current picture as planes to draw, when it is held decoded and
    // can be drawn so (see FFPictureScaler::drawablePlanes); valid until
    // the next read.
    bool currentPlanes(YuvPlanes* planes, YuvToRgb* colour) const;
    // Keeps the current picture (a reference, not a copy) until the next
    // keep; uploadKeptPicture uploads it, for a layer that shows the last
    // picture it had after a failed read.
    void keepCurrentPicture();
    bool uploadKeptPicture(GLTexture* texture);
    // Seeks made by the providers of this process and, after
    // countSeeksOfForks, of the processes it forks from then on.
    static long long seeksMade();
    static void countSeeksOfForks();

private:
    // Gaps up to this are read through: about what a seek costs beyond the
    // pictures it decodes.
    static constexpr int64_t kReadOnPictures = 3;
    // Without an index naming the key pictures, gaps up to this are read
    // through: about half the pictures between two key pictures.
    static constexpr int64_t kReadOnWithoutIndex = 12;
    struct Position {
        FFVideoReader* reader = nullptr;
        int64_t frameIndex = -1;  // -1 before the first read
    };
    // A picture of the file: the decoder's picture as read and, once it is
    // to be shown, the same in RGBA with pixels of its own.
    struct Picture {
        AVFrame* decoded = nullptr;  // a reference to the decoder's picture until converted
        AVFrame* frame = nullptr;    // RGBA, packed rows
        bool held = false;           // the reader held a picture for it
        bool ready = false;          // converted into `frame`
        double time = 0.0;           // seconds from the stream's first picture
        bool timed = false;          // the picture came with a time
    };
    // Where stepping to a frame ended.
    struct Step {
        int64_t frameIndex = -1;  // the frame stepped to; -1: no step
        bool moved = false;       // mNext holds the picture the frame shows
        bool read = true;         // false: the file ended before the frame
        bool untimed = false;     // a picture came without a time
    };
    // Keeps what the reader holds in `picture`, not converted.
    void holdPicture(Picture& picture);
    // Reads the next picture into `picture`; false at the end of the file.
    bool readPicture(Picture& picture);
    // Converts the picture's decoded picture into its RGBA frame.
    void convertPicture(Picture& picture);
    // Converts it unless it is left decoded for its planes to be drawn.
    void convertForUpload(Picture& picture);
    // The current picture converted, unless it is already; false when none is held.
    bool currentConverted();
    // Uploads a converted picture's RGBA rows into `texture`.
    void upload(const Picture& picture, GLTexture* texture);
    // Steps from frame `from`, showing a picture of time `shownTime` (none
    // when not `shownHeld`), to frame `frameIndex`: the last picture at or
    // before its time, or with `untimed` one picture a frame. Pictures passed
    // are decoded, only the one kept is converted (into mNext); a later
    // picture read stays in mAhead. Without `convert` the kept picture stays
    // decoded only. Runs on the worker or on the caller's thread while the
    // worker is idle.
    Step stepTo(int64_t from, int64_t frameIndex, double shownTime, bool shownHeld, bool untimed,
                bool convert = true);
    // Makes a step's picture the current one; what the frame's read gives.
    bool takeStep(const Step& step);
    // Steps to the frame after the current one on the worker.
    void startAhead();
    // Waits for the worker; its step, or none.
    Step finishAhead();
    // Forgets the picture read past the current one (the reader moves).
    void dropAhead();
    // Whether reading on from the current frame to `frameIndex` decodes no
    // more than a seek to it would; the worker is idle.
    bool readsOnTo(int64_t frameIndex);
    // Pictures are counted, not timed.
    bool countsPictures() const { return mUntimed || !(mMetadata.mFps > 0.0); }

    Position mPosition;
    Picture mCurrent;
    Picture mNext;
    Picture mAhead;
    Picture mKept;  // see keepCurrentPicture
    bool mAheadStarted = false;
    bool mConvertAhead = true;  // the worker converts the picture it steps to
    bool mConvertOnUse = false;  // see setConvertOnUse; the worker then converts nothing
    std::atomic<bool> mPlanesOnUse{false};  // see setPlanesOnUse; read on the worker's thread too
    Step mAheadStep;
    int64_t mExpected = -1;  // the frame the caller said comes next
    // A picture came without a time: frames count pictures. Read and written
    // on the caller's thread only.
    bool mUntimed = false;
    std::atomic<bool> mAlphaSeen{false};  // set on the worker's thread too
    BackgroundJob mWorker;
};

}  // namespace Core
}  // namespace Quorvane
