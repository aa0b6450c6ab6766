// Re-encodes one video or animated GIF into a new MP4: a new frame size, a
// transform or automatic fit of the picture, a background colour, a time
// window of the source and a bit-rate factor; a video's own audio is carried
// over as AAC, exported on a second thread through the audio composer.
#pragma once

#include <string>

#include "foundation/Semaphore.h"
#include "foundation/Vec3.h"
#include "media/FFAudioComposer.h"
#include "tasks/RenderBaseTask.h"

namespace Quorvane {
namespace Core {

class BaseVideoSourceProvider;
class Config;
class FlatReader;
class FlatWriter;
class FFAudioWriter;
class MediaWriter;
class RenderThread;

enum RenderCutTaskType : int {
    kRenderCutGif = 1,
    kRenderCutVideo = 2,
};

// How the picture fills the frame: the scale on both axes.
enum RenderCutFillType : int {
    kRenderCutFill = 0,       // the larger ratio: the frame is covered
    kRenderCutFit = 1,        // the smaller ratio: the whole picture shows
    kRenderCutFitWidth = 2,   // the width ratio
    kRenderCutFitHeight = 3,  // the height ratio
};

class VE_EXPORT RenderCutTask : public RenderBaseTask, public FFAudioComposerDelegate {
public:
    RenderCutTask(std::string source, std::string output, RenderCutTaskType type);
    ~RenderCutTask() override;

    void commit() override {}
    bool start() override;
    bool isRendering() override { return mRendering; }
    void cancel() override { mCancelled = true; }

    void prepareAudioEncoder() override {}
    void addAudioNewFrame(AVFrame* frame, long pts, bool isLast) override;

    void setSize(int width, int height);
    void setAnchor(float x, float y);
    void setPosition(float x, float y);
    void setScale(float s);
    void setRotation(float degrees);
    // 0 or negative: the output starts that far into the source.
    void setStartTime(float seconds);
    // 0: up to the end of the source.
    void setDuration(float seconds);
    void setBitrateControl(float control);
    void setBackgroundColor(std::string color);
    void setRetainAudioOfVideo(bool retain) {
        mRetainAudioOfVideo = retain;
        mRetainAudioAsked = retain;
    }
    void setFillType(RenderCutFillType type);

    bool isValidType() const { return mType == kRenderCutGif || mType == kRenderCutVideo; }
    std::string sourceFile() const { return mSourceFile; }
    std::string outputFile() const { return mOutputFile; }
    // The tag in the names of the files the cut makes beside its output.
    const std::string& fileTag() const { return mFileTag; }
    int error() const { return mError; }

    // The values the frame loop uses, for inspection.
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    float startTime() const { return mStartTime; }
    float duration() const { return mDuration; }
    float bitrateControl() const { return mBitrateControl; }
    Vec3 anchor() const { return mAnchor; }
    Vec3 position() const { return mPosition; }
    Vec3 scale() const { return mScale; }

    // Every setting of the cut (what its start reads, and a cancel asked
    // before it) in the record of the program a cut child executes; flatGet
    // is false when the record does not hold them whole.
    friend void flatPut(FlatWriter& record, const RenderCutTask& task);
    friend bool flatGet(FlatReader& record, RenderCutTask& task);

    // The highest picture rate of a GIF's cut.
    static constexpr double kMaxGifRate = 50.0;

    // The layer transform of a picture of sourceWidth x sourceHeight (rotation
    // in degrees) after the fit, when a fill type is set.
    void applyFit(int sourceWidth, int sourceHeight, double rotation);
    // Prepares the export of the source's audio; false without audio.
    bool addAudio(const std::string& source);
    bool selectWriter();

private:
    // Calls `visit` with each setting of `task`, each once.
    template <class Task, class Visit>
    static void visitSettings(Task& task, Visit&& visit);

    // The steps of start(), in their order.
    struct CutPlan;
    bool openSource();
    bool measureSource(CutPlan& plan);
    bool checkOutput();
    bool bringUpGL();
    // The cut's length and rate; false when nothing of the source is left to cut.
    bool planTime(CutPlan& plan);
    void buildScene(const CutPlan& plan);
    bool openVideoWriter(const CutPlan& plan);
    // Starts exporting the source's audio; false when the cut has none.
    bool startAudio();
    void drawFrames(float rate);
    // Lets the scene and the GL context go.
    void releaseGL();
    // Joins the audio, closes the writers and muxes; true for a whole output.
    bool closeAndMux(bool audio);
    void audioJob();
    // The source video had a picture refused for its size.
    bool sourceRefused() const;

    volatile bool mCancelled = false;
    int mWidth = 0;
    int mHeight = 0;
    std::string mSourceFile;
    std::string mOutputFile;
    // Names the files the cut makes beside its output.
    std::string mFileTag;
    std::string mVideoFile;
    float mStartTime = 0.0f;
    float mDuration = 0.0f;
    float mBitrateControl = 0.25f;
    std::string mBackgroundColor;
    Vec3 mAnchor{0.0f, 0.0f, 0.0f};
    Vec3 mPosition{0.0f, 0.0f, 0.0f};
    Vec3 mScale{1.0f, 1.0f, 1.0f};
    Vec3 mRotation{0.0f, 0.0f, 0.0f};
    RenderCutTaskType mType;
    RenderContext* mCutContext = nullptr;
    MediaWriter* mWriter = nullptr;
    Config* mCutConfig = nullptr;
    Config* mMuxConfig = nullptr;
    BaseVideoSourceProvider* mProvider = nullptr;
    // The source read by time (GIFs, variable-rate video); else null.
    BaseVideoSourceProvider* mTimedProvider = nullptr;
    int mError = -1;
    volatile bool mRendering = false;
    bool mRetainAudioOfVideo = true;
    // The caller asked for the audio: a video without it is warned about.
    bool mRetainAudioAsked = false;
    // The source's sound cannot be mixed (no filter library): the cut fails.
    // In the flags' padding: the class keeps its size.
    bool mSoundUnmixable = false;
    FFAudioComposer* mComposer = nullptr;
    Semaphore mAudioDone{0};
    Semaphore mAudioExit{0};
    RenderThread* mAudioThread = nullptr;
    FFAudioWriter* mAudioWriter = nullptr;
    RenderCutFillType mFillType = kRenderCutFill;
    bool mFillTypeSet = false;
};

}  // namespace Core
}  // namespace Quorvane
