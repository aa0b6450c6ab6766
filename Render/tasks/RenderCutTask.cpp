/*
 * Cuts a time range out of a video or GIF, places it on an output canvas and writes an mp4.
 * start() passes a CutPlan through fixed steps: measure the source, settle the times, build a
 * one-layer scene, draw each picture into an intermediate .h264, then mux. Sound goes to an .aac
 * on a thread of its own, and mAudioDone and mAudioExit join the two threads before the mux.
 * mStartTime is held as zero or negative: the cut begins at -mStartTime seconds of the source.
 */
#include "tasks/RenderCutTask.h"

#include <algorithm>
#include <cctype>
#include <cmath>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include "foundation/Color.h"
#include "foundation/FileManager.h"
#include "foundation/FlatRecord.h"
#include "foundation/RenderThread.h"
#include "foundation/RenderLimits.h"
#include "gl/Driver.h"
#include "gl/GLFrameRead.h"
#include "log/corelog.h"
#include "media/FFAudioWriter.h"
#include "media/FFFilterLibrary.h"
#include "media/FFVideoReader.h"
#include "media/GifSourceProvider.h"
#include "media/MediaUtils.h"
#include "media/NVMediaWriter.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "renderer/RenderAVLayer.h"
#include "replace/RenderContext.h"
#include "tasks/RenderFiles.h"
#include "tasks/TimedFrameProvider.h"

namespace Quorvane {
namespace Core {

namespace {

// A writer that could not be closed: no mux ran.
constexpr int kCutWriterCloseFailed = 20021;
const char kCutSourceKey[] = "cut_source";

// Seconds of pictures a video holds of its `stated` length: that length when a
// picture decodes within about its last second, else the end of the last
// picture that decodes; 0 when none does, -1 when a picture was refused for
// its size (which goes to `refused`).
double picturesHeld(const std::string& path, double stated, double fps, std::string& refused, AVRational& timeBase) {
    FFVideoReader probe(path, kColorFormatNone);
    timeBase = probe.timeBase();
    int width = 0, height = 0;
    if (!probe.validForDecode() || !probe.getDecodeFrameContext()) {
        if (!probe.pictureRefused(&width, &height)) return 0.0;
        refused = std::to_string(width) + " x " + std::to_string(height);
        return -1.0;
    }
    // Without a usable rate a picture is taken to last 0.04 s. The slack covers two pictures but
    // at least a second: 1 s at 25 pictures a second, 4 s at one picture every 2 s.
    const double picture = fps > 0.0 ? 1.0 / fps : 0.04;
    const double slack = std::max(1.0, 2.0 * picture);
    const double start = probe.startSeconds();
    const DecodeFrameContext& held = *probe.getDecodeFrameContext();
    // Quick check that spares the full search: for 10 s stated at 25 pictures a second it seeks to
    // 9 s and accepts a picture at 8 s or later. The stream's own start is added for the seek and
    // taken off again for the comparison. Lengths within the slack go straight to the search.
    if (stated > slack && probe.seekToPictureAt(static_cast<long>(std::llround((stated - slack + start) * 1e6))) &&
        held.hasFrame && held.frameTime - start >= stated - 2.0 * slack)
        return stated;
    double last = -1.0;
    const bool found = probe.findLastPicture(stated, last);
    // Asked before `found` is looked at, so that a picture refused for its size is reported as
    // such and not as a video without pictures.
    if (probe.pictureRefused(&width, &height)) {
        refused = std::to_string(width) + " x " + std::to_string(height);
        return -1.0;
    }
    if (!found) return 0.0;
    // The last picture is shown for one picture's length: at 25 a second, a last one at 6.0 s ends
    // the video at 6.04 s, and never past the stated length.
    return std::min(stated, last + picture);
}

// "A.MP4" gives "mp4"; a path without a dot gives "".
std::string lowerSuffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return "";
    std::string suffix = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char of a non-ASCII name can have,
    // hence the unsigned cast.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

}  // namespace

// The tag goes into the names of the intermediate files and into their removal, so both must use
// the same mFileTag.
RenderCutTask::RenderCutTask(std::string source, std::string output, RenderCutTaskType type)
    : mSourceFile(std::move(source)),
      mOutputFile(std::move(output)),
      mFileTag(MediaUtils::uniqueFileTag()),
      mType(type) {}

// Users go before what they use: the scene before its config, the timed provider before the
// provider it wraps, the audio thread before the composer and the writer its job works with.
RenderCutTask::~RenderCutTask() {
    VELogDebug("RenderCutTask release");
    delete mWriter;
    delete mCutContext;
    delete mMuxConfig;
    for (Config* sticker : mStickerConfigs) delete sticker;
    mStickerConfigs.clear();
    delete mTimedProvider;
    delete mProvider;
    delete mAudioThread;
    delete mComposer;
    delete mAudioWriter;
    delete mCutConfig;
}

// The one list of settings that flatPut() and flatGet() both walk, so the order written is the
// order read. A new setting that a cut child needs has to be added here. Task is const when
// writing and mutable when reading.
template <class Task, class Visit>
void RenderCutTask::visitSettings(Task& t, Visit&& visit) {
    visit(t.mWidth);
    visit(t.mHeight);
    visit(t.mSourceFile);
    visit(t.mOutputFile);
    visit(t.mFileTag);
    visit(t.mStartTime);
    visit(t.mDuration);
    visit(t.mBitrateControl);
    visit(t.mBackgroundColor);
    for (auto* v : {&t.mAnchor, &t.mPosition, &t.mScale, &t.mRotation}) {
        visit(v->x);
        visit(v->y);
        visit(v->z);
    }
    visit(t.mType);
    visit(t.mRetainAudioOfVideo);
    visit(t.mRetainAudioAsked);
    visit(t.mFillType);
    visit(t.mFillTypeSet);
}

// The cancel flag follows the visited settings as a plain bool; flatGet() reads it at the same
// place.
void flatPut(FlatWriter& record, const RenderCutTask& task) {
    RenderCutTask::visitSettings(task, [&](const auto& field) { record.put(field); });
    record.put(static_cast<bool>(task.mCancelled));
}

bool flatGet(FlatReader& record, RenderCutTask& task) {
    RenderCutTask::visitSettings(task, [&](auto& field) { record.get(field); });
    bool cancelled = false;
    record.get(cancelled);
    task.mCancelled = cancelled;
    // Asked once, after the last field, so the answer covers the whole record.
    return record.ok();
}

void RenderCutTask::setSize(int width, int height) {
    mWidth = width;
    mHeight = height;
}

void RenderCutTask::setAnchor(float x, float y) {
    mAnchor.x = x;
    mAnchor.y = y;
}

void RenderCutTask::setPosition(float x, float y) {
    mPosition.x = x;
    mPosition.y = y;
}

// Scales x and y alike; z keeps its value.
void RenderCutTask::setScale(float s) {
    mScale.x = s;
    mScale.y = s;
}

void RenderCutTask::setRotation(float degrees) { mRotation.z = degrees; }

// The start is an offset of the source against the output: -2.5 begins the cut at 2.5 s of the
// source, and a positive value becomes 0.
void RenderCutTask::setStartTime(float seconds) { mStartTime = std::min(seconds, 0.0f); }

// 0 stands for the rest of the source; planTime() puts the real length in its place.
void RenderCutTask::setDuration(float seconds) { mDuration = std::max(seconds, 0.0f); }

// Written as a comparison so that a NaN ends up at 0.01 too.
void RenderCutTask::setBitrateControl(float control) { mBitrateControl = control > 0.01f ? control : 0.01f; }

void RenderCutTask::setBackgroundColor(std::string color) { mBackgroundColor = std::move(color); }

// Once a fill type is set, applyFit() replaces the anchor, position and scale given by the other
// setters.
void RenderCutTask::setFillType(RenderCutFillType type) {
    mFillType = type;
    mFillTypeSet = true;
}

// Receives the mixed sound from the composer, which was built with this task as its receiver, and
// encodes it into the .aac file.
void RenderCutTask::addAudioNewFrame(AVFrame* frame, long pts, bool) {
    if (!mAudioWriter) return;
    int gotPacket = 0;
    mAudioWriter->writeAudioFrame(frame, pts, &gotPacket);
}

// Centres the source on the canvas and derives the scale from the two side ratios. A 1920x1080
// source on a 1080x1080 canvas gives rx 0.5625 and ry 1.0: fill takes 1.0 and crops the sides, fit
// takes 0.5625 and leaves bars.
void RenderCutTask::applyFit(int sourceWidth, int sourceHeight, double rotation) {
    if (!mFillTypeSet) return;
    // An odd number of quarter turns swaps the sides: 1920x1080 turned by 90 degrees is measured
    // as 1080x1920.
    const bool swapped = VideoSourceMetadata::quarterTurnsOf(rotation) % 2 == 1;
    const int shownWidth = swapped ? sourceHeight : sourceWidth;
    const int shownHeight = swapped ? sourceWidth : sourceHeight;
    mPosition.x = static_cast<float>(mWidth / 2);
    mPosition.y = static_cast<float>(mHeight / 2);
    mAnchor.x = static_cast<float>(shownWidth / 2);
    mAnchor.y = static_cast<float>(shownHeight / 2);
    // A source without a size is still centred but keeps its scale; the ratios below would divide
    // by zero.
    if (shownWidth <= 0 || shownHeight <= 0) return;
    const float rx = static_cast<float>(mWidth) / static_cast<float>(shownWidth);
    const float ry = static_cast<float>(mHeight) / static_cast<float>(shownHeight);
    float s;
    switch (mFillType) {
        case kRenderCutFill:
            s = std::max(rx, ry);
            break;
        case kRenderCutFit:
            s = std::min(rx, ry);
            break;
        case kRenderCutFitWidth:
            s = rx;
            break;
        case kRenderCutFitHeight:
            s = ry;
            break;
        default:
            return;
    }
    mScale.x = s;
    mScale.y = s;
}

// The pictures go into a raw H.264 intermediate first; closeAndMux() puts them into the mp4.
bool RenderCutTask::selectWriter() {
    mVideoFile = MediaUtils::renderFile(mOutputFile, mFileTag, ".h264");
    delete mWriter;
    mWriter = new NVMediaWriter(mVideoFile.c_str());
    mWriter->setEnableMux(true);
    return true;
}

// Prepares the composer and the audio writer; false means that no audio thread may be started. A
// source without sound is no failure of the cut, while a missing filter library sets
// mSoundUnmixable, which start() turns into one. Needs the writer and the mux config to exist
// already.
bool RenderCutTask::addAudio(const std::string& source) {
    mComposer = new FFAudioComposer(this);
    // ADTS AAC: the mux takes the cut's ".aac" file as the music.
    const std::string audioFile = MediaUtils::renderFile(mOutputFile, mFileTag, ".aac");
    mAudioWriter = new FFAudioWriter(audioFile.c_str());
    // A full disk fails both files: one ERROR names it.
    if (mWriter) mAudioWriter->writeFailures().shareReport(mWriter->writeFailures());
    FFAudioComposer::AudioTrack* track = mComposer->addAudioTrack(source);
    if (!track) {
        // A silent video is cut without sound; only a caller who asked for the sound hears of it.
        if (mRetainAudioAsked)
            VELogWarn("Invalid sourceFile : %s, has no audio track ", source.c_str());
        else
            VELogInfo("Invalid sourceFile : %s, has no audio track ", source.c_str());
        return false;
    }
    // The mix needs FFmpeg's filter library, loaded here the first time.
    std::string cause;
    if (!FFFilterLibrary::get(&cause)) {
        VELogError("The cut of %s into %s fails: its sound cannot be mixed without FFmpeg's filter library (%s)",
                   mSourceFile.c_str(), mOutputFile.c_str(), cause.c_str());
        mSoundUnmixable = true;
        return false;
    }
    track->setVolume(1.0f);
    // The track gets the same zero or negative start and the same length as the pictures, both
    // already settled by planTime(), so sound and picture cover the same span.
    track->setClipStart(mStartTime);
    track->setClipDuration(mDuration);
    track->setInPoint(0.0f);
    track->setDuration(mDuration);
    mComposer->setMaxDuration(mDuration);
    // Set before the audio thread exists, since audioJob() may clear it again.
    if (mMuxConfig) mMuxConfig->setMusicFile(audioFile);
    const int rate = static_cast<int>(mComposer->getSampleRate());
    // The time base is one tick per sample.
    return mAudioWriter->addAudioInput(128000, rate, mComposer->getChannelCount(), AVRational{1, rate},
                                       mComposer->getSampleFormat());
}

// Body of the audio thread. Whether the export ran or the writer failed to start, it goes on to
// the two signals below, because closeAndMux() waits for the exit.
void RenderCutTask::audioJob() {
    VELogInfo("Start audio writing");
    if (mComposer) {
        if (mAudioWriter->start()) {
            mComposer->exportAudio();
        } else {
            VELogError("RenderCutTask: the audio writer could not start; the cut has no audio");
            // Read by the main thread only after mAudioExit.
            if (mMuxConfig) mMuxConfig->setMusicFile("");
        }
    }
    // Stays here until the main thread has finished drawing and signals; the exit signal then
    // tells it that this thread is done with the audio writer and the mux config.
    mAudioDone.wait();
    mAudioExit.signal(1);
    VELogInfo("Audio thread exit");
}

// Whether the decoder met a picture past the size limits. False for a GIF and before the source is
// opened.
bool RenderCutTask::sourceRefused() const {
    const auto* video = mType == kRenderCutVideo ? dynamic_cast<const VideoSourceProvider*>(mProvider) : nullptr;
    return video && video->pictureRefused();
}

// What the source holds and how the cut is laid out in time, handed from
// one step of start() to the next.
struct RenderCutTask::CutPlan {
    // Comes from the provider and is not freed here.
    VideoSourceMetadata* md = nullptr;
    int sourceWidth = 0;
    int sourceHeight = 0;
    double fps = 0.0;
    double frameCount = 0.0;
    double durationMs = 0.0;
    // Seconds of the source.
    double total = 0.0;
    // Pictures a second of the output.
    double outRate = 0.0;
    // Length of the cut in output pictures with its fraction, for the validity check and the log;
    // `count` is the exact whole number the scene is built with.
    float frames = 0.0f;
    float rate = 0.0f;
    unsigned long count = 0;
    // Start of the layer in output pictures, zero or negative like mStartTime.
    long long layerStart = 0;
};

bool RenderCutTask::openSource() {
    if (mSourceFile.empty()) {
        VELogError("Empty input sources files");
        return false;
    }
    if (mType == kRenderCutGif) {
        mProvider = new GifSourceProvider(mSourceFile, true);
    } else if (mType == kRenderCutVideo) {
        mProvider = new VideoSourceProvider(mSourceFile, nullptr);
    } else {
        VELogError("Invalid render cut task type");
        return false;
    }
    return true;
}

// Reads what the source states, fills gaps from the other values and settles the canvas size,
// which bringUpGL() needs.
bool RenderCutTask::measureSource(CutPlan& plan) {
    VideoSourceMetadata* md = mProvider->getMetadata();
    plan.md = md;
    plan.sourceWidth = md->mWidth;
    plan.sourceHeight = md->mHeight;
    plan.fps = md->mFps;
    plan.frameCount = static_cast<double>(md->mFrameCount);
    plan.durationMs = static_cast<double>(md->mDuration);
    // Each missing value comes from the other two: 2000 ms at 25 pictures a second make 50
    // pictures, and 50 pictures in 2000 ms make 25 a second.
    if (plan.frameCount == 0) plan.frameCount = std::round(plan.durationMs * plan.fps / 1000.0);
    if (plan.fps == 0 && plan.durationMs > 0) plan.fps = plan.frameCount / (plan.durationMs / 1000.0);
    VELogDebug("RenderCutTask: width %d, height %d, startTime %f, duration %f, frameRate %f, framecount %.0f, %s, %s",
               plan.sourceWidth, plan.sourceHeight, mStartTime, mDuration, plan.fps, plan.frameCount,
               mSourceFile.c_str(), mOutputFile.c_str());
    // Neither a rate nor a length: there is nothing to count frames with.
    if (!md->mHasVideo || plan.frameCount <= 0 || !std::isfinite(plan.frameCount) ||
        !(plan.fps > 0 || plan.durationMs > 0)) {
        VELogError("Invalid source file, no video / gif stream found");
        return false;
    }
    // A GIF is cut at a rate on which each of its images starts.
    if (mType == kRenderCutGif) {
        const double gifRate = TimedFrameProvider::gifRate(*mProvider, kMaxGifRate);
        // Without a usable GIF rate the stated one stays.
        if (gifRate > 0) plan.fps = gifRate;
    }
    // The frame of a portrait video stored turned is portrait too.
    const bool turned = md->turnedSideways();
    // Each side left at 0 is taken from the source on its own: a 1920x1080 video stored turned
    // gives a 1080x1920 canvas.
    if (mWidth == 0) mWidth = turned ? plan.sourceHeight : plan.sourceWidth;
    if (mHeight == 0) mHeight = turned ? plan.sourceWidth : plan.sourceHeight;
    return true;
}

// Runs before any file is opened for writing, so a refused output path leaves the disk as it was.
bool RenderCutTask::checkOutput() {
    if (lowerSuffix(mOutputFile) != "mp4") {
        VELogError("Invalid outputFile extension, must with .mp4");
        return false;
    }
    // Compares the files and not just the texts of the paths, as writing the output would destroy
    // the source.
    if (FileManager::sameFile(mSourceFile, mOutputFile)) {
        VELogError("Cut output %s is its own source %s; the source is kept and nothing is written",
                   mOutputFile.c_str(), mSourceFile.c_str());
        mError = kTaskOutputIsInput;
        return false;
    }
    if (!RenderFiles::checkOutputPath(mOutputFile)) {
        mError = kTaskOutputInvalid;
        return false;
    }
    return true;
}

bool RenderCutTask::bringUpGL() {
    mGLContext = GLContextGet(mWidth, mHeight, nullptr);
    if (!mGLContext || !GLContextMakeCurrent(mGLContext)) {
        VELogError("RenderCutTask could not bring up the GL context (%dx%d)", mWidth, mHeight);
        return false;
    }
    return true;
}

// Settles the length, the output rate and the exact number of pictures. On false the caller still
// has to release the GL context.
bool RenderCutTask::planTime(CutPlan& plan) {
    // A source with a rate but no length gets it from its pictures: 50 at 25 a second make 2000
    // ms.
    if (plan.durationMs == 0) plan.durationMs = std::round(plan.frameCount / plan.fps * 1000.0);
    plan.total = plan.durationMs / 1000.0;
    if (plan.fps == 0) plan.fps = plan.frameCount / plan.total;
    // A video's stated length is held to its pictures; a variable-rate one's
    // was measured from them.
    if (mType == kRenderCutVideo && plan.md->mPictureTimes.empty()) {
        std::string refused;
        AVRational timeBase{0, 1};
        const double held = picturesHeld(mSourceFile, plan.total, plan.fps, refused, timeBase);
        if (held < 0.0) {
            VELogError("Cut source %s refused: it holds a picture of %s, past the picture limits",
                       mSourceFile.c_str(), refused.c_str());
            return false;
        }
        if (!(held > 0.0)) {
            VELogError("Cut source %s: no picture of it decodes", mSourceFile.c_str());
            VELogError("Invalid source file, no video / gif stream found");
            return false;
        }
        // Compared in the stream's own ticks: 0.36 s and a picture of 0.04 s end at 0.4 s.
        const double tick = timeBase.num > 0 && timeBase.den > 0 ? av_q2d(timeBase) : 1e-6;
        if (std::llround(held / tick) < std::llround(plan.total / tick)) {
            VELogWarn("Cut source %s states %.3f s, but its pictures end at %.3f s; it is cut by its pictures",
                      mSourceFile.c_str(), plan.total, held);
            plan.total = held;
        }
    }
    // No duration: the rest of the source.
    const double rest = plan.total + mStartTime;
    // For a 10 s source started at -4 the rest is 6 s: a duration of 8 becomes 6 and runs to the
    // end, one of 3 stays 3. A start past the end makes the rest negative, which the check of
    // plan.frames below refuses.
    bool toEnd = mDuration == 0 || static_cast<double>(mDuration) >= rest;
    mDuration = static_cast<float>(mDuration == 0 ? rest : std::min(static_cast<double>(mDuration), rest));
    // The encoder takes at least one picture a second: a slower source's
    // pictures are each shown a whole number of output pictures.
    plan.outRate = plan.fps < 1.0 ? plan.fps * std::ceil(1.0 / plan.fps - 1e-9) : plan.fps;
    // No longer than the longest render.
    if (mDuration * plan.outRate > static_cast<double>(kMaxRenderFrames)) {
        const double longest = static_cast<double>(kMaxRenderFrames) / plan.outRate;
        VELogWarn("Cut of %s: %.3f s at %.3f pictures a second is longer than the longest render of %lld pictures; "
                  "it is cut to %.3f s",
                  mSourceFile.c_str(), static_cast<double>(mDuration), plan.outRate, kMaxRenderFrames, longest);
        mDuration = static_cast<float>(longest);
        // The shortened cut no longer reaches the end; left true, the count would be taken from
        // the full length again.
        toEnd = false;
    }
    plan.frames = static_cast<float>(mDuration * plan.outRate);
    // Negated so that a NaN length is refused as well.
    if (!(plan.frames >= 0.01f)) {
        VELogError(
            "Invalid startTime or duration, actual startTime %f, actual duration %f, totalDuration %f, will exit",
            mStartTime, mDuration, plan.total);
        return false;
    }
    plan.rate = static_cast<float>(plan.outRate);
    // Counted exactly (whole microseconds, the rate as a fraction): float
    // noise must not drop the last picture of a cut to the end (2.9999 of 3).
    // A cut to the end takes every picture that starts more than a
    // millisecond (the length's own rounding) before the end.
    const AVRational rate = av_d2q(plan.outRate, 1 << 20);
    // 10 s from -4 to the end give 5999000 us, at 25 a second 149.975, rounded up to 150 pictures.
    // A cut that stops earlier rounds down: 2.99 s give 74.75, so 74 pictures.
    const int64_t spanUs = toEnd ? std::llround(plan.total * 1e6) -
                                       std::llround(-static_cast<double>(mStartTime) * 1e6) - 1000
                                 : std::llround(static_cast<double>(mDuration) * 1e6);
    // Held at 0 before the cast, since a negative number would become a huge unsigned count.
    plan.count = static_cast<unsigned long>(std::max<int64_t>(
        av_rescale_rnd(spanUs, rate.num, int64_t(1000000) * rate.den, toEnd ? AV_ROUND_UP : AV_ROUND_DOWN), 0));
    // The cast drops the fraction: -1.5 s at 25 pictures a second is -37.5 and becomes -37.
    plan.layerStart = static_cast<long long>(mStartTime * plan.rate);
    return true;
}

// Builds the scene of one layer that shows the source; needs the GL context and the finished plan.
void RenderCutTask::buildScene(const CutPlan& plan) {
    const float rate = plan.rate;
    // Two configs: the first drives the scene, the second only carries the inputs of the mux, the
    // music file among them. It has to exist before addAudio() and audioJob() write to it.
    mCutConfig = new Config(mWidth, mHeight, rate, plan.count, kCutSourceKey, kCustomTemplate);
    mMuxConfig = new Config(mWidth, mHeight, rate, plan.count, "cut_mux", kCustomTemplate);
    mCutContext = new RenderContext(mCutConfig, true, 0, -1);
    mCutContext->setGLContext(mGLContext);
    // GIFs, variable-rate videos and videos shown at a higher rate show each
    // picture at its own time.
    BaseVideoSourceProvider* shown = mProvider;
    // The output rate differs for slow sources: 0.4 pictures a second is tripled to 1.2, each
    // picture being shown three times.
    if (mType == kRenderCutGif || !plan.md->mPictureTimes.empty() || plan.outRate != plan.fps) {
        // The layer starts on a whole picture; the rest of the start is the provider's.
        const double between = -static_cast<double>(mStartTime) - static_cast<double>(-plan.layerStart) / rate;
        // `between` is what the whole-picture start left over: 1.5 s less 37 pictures at 25 a
        // second (1.48 s) is 0.02 s.
        mTimedProvider = new TimedFrameProvider(mProvider, mType == kRenderCutGif, rate, plan.total, between);
        shown = mTimedProvider;
    }
    const std::string key = mCutContext->createCustomVideoProviderSource(shown, kCutSourceKey, 0.0f);
    if (!mBackgroundColor.empty()) mCutContext->setBackgroundColor(Color(mBackgroundColor));

    auto* layer = new RenderAVLayer(mCutContext);
    layer->setSourceID(key, true);
    // A start at -4 s and 25 pictures a second puts the layer 100 pictures before the output
    // begins; with the in point at 0, the first output picture shows the source at 4 s.
    layer->setLayerStartTime(TimeUnit(plan.layerStart, rate));
    layer->setLayerInPoint(TimeUnit(0, rate));
    layer->setLayerDuration(TimeUnit(static_cast<long long>(plan.count), rate));
    // Has to come before the transform is set, which reads the anchor, position and scale it may
    // replace.
    applyFit(plan.sourceWidth, plan.sourceHeight, plan.md->mRotation);
    layer->setTransformAtTime(mAnchor, mPosition, mRotation, mScale, 0);
    mCutContext->addLayer(layer, false, kLayerGroupContent);
    layer->contentLoaded();
}

// Creates the writer and opens its encoder before the first picture is drawn. On false mError is
// set, and the caller releases GL and removes the intermediates.
bool RenderCutTask::openVideoWriter(const CutPlan& plan) {
    selectWriter();
    mWriter->setBitrateControl(mBitrateControl);
    int writerError = 0;
    if (!mWriter->addVideoInput(mWidth, mHeight, plan.rate, &writerError)) {
        // Every frame would fail: the encoder's refusal is the cause.
        VELogError("RenderCutTask: the video writer cannot encode %dx%d at %.3f pictures a second; nothing is written",
                   mWidth, mHeight, static_cast<double>(plan.rate));
        // The writer's own code is kept when it gives one.
        mError = writerError != 0 ? writerError : kMediaWriterErrorAddVideo;
        return false;
    }
    VELogDebug("RenderCutTask: start %f, end %f, %s, %s", static_cast<double>(plan.layerStart),
               static_cast<double>(plan.frames), mSourceFile.c_str(), mOutputFile.c_str());
    return true;
}

// True only when the audio thread runs; closeAndMux() relies on that to know whether there is a
// thread to wait for. Comes after buildScene() and openVideoWriter(), whose mux config and writer
// addAudio() uses.
bool RenderCutTask::startAudio() {
    if (!mRetainAudioOfVideo || mType != kRenderCutVideo || !addAudio(mSourceFile)) return false;
    mAudioThread = new RenderThread();
    mAudioThread->async([this] { audioJob(); }, false);
    return true;
}

// Draws and writes picture after picture until the scene ends, the task is cancelled or something
// fails. The outcome is not returned: closeAndMux() asks the writers and the source again.
void RenderCutTask::drawFrames(float rate) {
    mWriter->start();
    VELogDebug("RenderCutTask render loop start, wait render done ...");
    mRendering = true;
    const float compFrames = static_cast<float>(mCutContext->duration());
    // Read before each picture, so a cancel takes effect between two pictures, and one set
    // beforehand draws none.
    while (!mCancelled) {
        mCutContext->draw(GLTexture());
        // The drawing is completed before the writer takes the texture.
        GLFinishDrawing();
        mWriter->writeVideoFrameData(mCutContext->getOutputTexture(), static_cast<int>(mCutContext->currentLocalTime()),
                                     static_cast<int>(rate));
        // Sent before the step forward; the closing 1.0 comes from reportFinish(). An empty scene
        // would divide by zero.
        if (mDelegate && compFrames > 0)
            mDelegate->renderUpdate(static_cast<float>(mCutContext->currentLocalTime()) / compFrames);
        // A failed write (its ERROR already logged) ends the drawing.
        if (mWriter->writeFailed() || sourceRefused() || !mCutContext->stepForward()) break;
    }
    GLFinishDrawing();
}

// Also serves the failures before the scene exists, when there is no context to delete. The
// pointers are cleared so that the destructor does not free the scene a second time.
void RenderCutTask::releaseGL() {
    // The scene's GL objects go while their context is still current.
    delete mCutContext;
    mCutContext = nullptr;
    if (mGLContext) GLContextDoneUse(mGLContext);
    mGLContext = nullptr;
}

// Ends the audio thread, closes both writers and muxes only when nothing failed. The checks run
// from cause to consequence, so mError names a write failure or a refused picture before a failed
// close.
bool RenderCutTask::closeAndMux(bool audio) {
    if (audio) {
        // The order matters: the signal lets audioJob() finish, the wait makes sure it has, and
        // only then may the audio writer be closed and the mux config read.
        mAudioDone.signal(1);
        mAudioExit.wait();
        mAudioWriter->close();
    }
    mRendering = false;
    bool result = false;
    const int closed = mWriter->close();
    // A failed audio write fails the cut as well; it counts as a write failure unless the video
    // encoder failed too.
    if (mWriter->writeFailed() || (mAudioWriter && mAudioWriter->writeFailed())) {
        mError = mWriter->encodeFailed() ? kTaskEncodeFailed : kTaskWriteFailed;
    } else if (sourceRefused()) {
        int width = 0, height = 0;
        // The plain cast holds because sourceRefused() has just found the provider to be a
        // VideoSourceProvider.
        static_cast<const VideoSourceProvider*>(mProvider)->pictureRefused(&width, &height);
        VELogError("Cut source %s refused: it holds a picture of %d x %d, past the picture limits",
                   mSourceFile.c_str(), width, height);
        mError = kTaskFailed;
    } else if (closed != 0) {
        VELogError("RenderCutTask: the video writer could not be closed");
        mError = kCutWriterCloseFailed;
    } else {
        // Taken after the audio thread's exit, which may have emptied the music file. The encoder
        // delay is the run of samples AAC puts ahead of the real sound; skipping it keeps sound
        // and picture together.
        MuxInputs inputs = mMuxConfig->muxInputs();
        if (audio) inputs.musicSkipSamples = mAudioWriter->encoderDelay();
        // The cut's own AAC goes into the output as it is.
        inputs.musicEncoded = audio;
        mError = MediaUtils::muxVideoFile(mVideoFile, mOutputFile, inputs, mFileTag);
        result = mError == 0;
    }
    return result;
}

// Runs the whole cut on the calling thread. Failures up to planTime() return false without a
// closing delegate call; from openVideoWriter() on, each way out goes through reportFinish().
bool RenderCutTask::start() {
    VELogDebug("RenderCutTask: start()");
    CutPlan plan;
    // Stops at the first step that fails. GL comes last because its context takes the canvas size
    // that measureSource() settles.
    if (!openSource() || !measureSource(plan) || !checkOutput() || !bringUpGL()) return false;
    if (!planTime(plan)) {
        releaseGL();
        return false;
    }
    buildScene(plan);
    if (!openVideoWriter(plan)) {
        releaseGL();
        RenderFiles::removeIntermediateFiles(mOutputFile, mFileTag);
        return reportFinish(false, false, mError);
    }
    const bool audio = startAudio();
    // startAudio() is false for a silent source too; the flag tells apart the case in which sound
    // exists but cannot be mixed.
    if (mSoundUnmixable) {
        releaseGL();
        RenderFiles::removeIntermediateFiles(mOutputFile, mFileTag);
        mError = kTaskFailed;
        return reportFinish(false, false, mError);
    }
    drawFrames(plan.rate);
    // Nothing is drawn any more, so the GL context is given back before the closing and muxing of
    // the files.
    releaseGL();
    const bool result = closeAndMux(audio);
    // The cut's own intermediates go whenever no whole output was made.
    if (!result) RenderFiles::removeIntermediateFiles(mOutputFile, mFileTag);
    return reportFinish(result, mCancelled, mError);
}

}  // namespace Core
}  // namespace Quorvane
