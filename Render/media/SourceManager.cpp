/*
 * Decodes pictures of videos, GIFs, image sequences and stills ahead of the frame being drawn,
 * keeps them within a byte budget and hands them out. Registration probes a file and ties a key to
 * its entry; a change of frame regroups the entries by weight, evicts light ones and queues
 * loaders; a fetch takes the cached picture or decodes it on the calling thread. mUsed, mInFlight,
 * mLent and mSpareBytes count memory cached, being loaded, handed out and spare. mWeightsLock is
 * taken before mDataLock, and an entry's providerLock after both. Picture records are looked up
 * again once mDataLock was released, since an eviction may have removed them.
 */
#include "media/SourceManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <chrono>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "foundation/FileManager.h"
#include "foundation/Numbers.h"
#include "gl/RotateRenderPass.h"
#include "log/corelog.h"
#include "media/GifSourceProvider.h"
#include "media/ImageLoader.h"
#include "media/VideoSourceProvider.h"

namespace Quorvane {
namespace Core {

namespace {

// Pictures up to this far behind a decoder were read already.
constexpr long long kJustRead = 8;

// The one line for a video that cannot be opened or read.
void logUnreadableVideo(const std::string& path) {
    VELogError("Video not find or unsupport video format : %s", path.c_str());
}

// The one line for a video or GIF whose pictures cannot be read.
void logUnreadableFrames(const SourceData& fileEntry) {
    if (fileEntry.kind == SourceData::kVideo)
        logUnreadableVideo(fileEntry.files.front());
    else
        VELogError("GIF is invaild : %s", fileEntry.files.front().c_str());
}

// The picture lies just behind where one of the decoders stands and none
// reaches it by reading on (up to 3 pictures).
bool behindStreams(const std::vector<SourceData::Stream>& streams, long long index) {
    // With a decoder at 50, picture 45 (gap -5) was passed, 52 (gap 2) is still reachable and 41
    // (gap -9) lies too far back to count. One decoder that reaches the picture settles the answer
    // as false, whatever the others passed. A decoder with a negative position has no say.
    bool passed = false;
    for (const SourceData::Stream& stream : streams) {
        if (stream.position < 0) continue;
        const long long gap = index - stream.position;
        if (gap >= 0 && gap <= 3) return false;
        if (gap < 0 && gap >= -kJustRead) passed = true;
    }
    return passed;
}

// ((i mod n) + n) mod n; 0 for an empty range.
int fold(long long i, long long n) {
    if (n <= 0) return 0;
    // C++ keeps the sign of i in the remainder: -1 % 10 is -1, and adding 10 gives 9.
    return int(((i % n) + n) % n);
}

// Offsets of a window's ends from its centre frame, by predict mode: 0 and
// above 5, then 1 and 2, then 3 (an empty window), then 4 and 5.
using WindowTable = long long[4][2];
// Around frame 100, modes 1 and 2 weigh 97 to 116 and modes 4 and 5 weigh 83 to 102, the upper end
// being left out.
constexpr WindowTable kWeightWindows = {{0, 20}, {-3, 17}, {20, 0}, {-17, 3}};  // [lo, hi)
// Around frame 100, mode 0 needs 100 to 105 and mode 4 needs 98 to 103, both ends included.
constexpr WindowTable kNeedWindows = {{0, 5}, {-3, 2}, {5, 0}, {-2, 3}};        // [lo, hi]

void window(const WindowTable& table, int mode, long long centre, long long& lo, long long& hi) {
    const int row = (mode == 1 || mode == 2) ? 1 : mode == 3 ? 2 : (mode == 4 || mode == 5) ? 3 : 0;
    lo = centre + table[row][0];
    hi = centre + table[row][1];
}

double recordRate(const VideoSourceMetadata& md, int64_t frameCount) {
    if (md.mFps != 0.0) return md.mFps;
    // The duration is in milliseconds: 300 pictures in 10000 ms make 30 per second.
    if (md.mDuration > 0) return double(frameCount) / (double(md.mDuration) / 1000.0);
    return 0.0;
}

// The picture of a video shown `t` seconds into it: the last at or before t
// when its rate varies (t wrapped by its length when it loops), else t at its rate.
int videoPictureAt(const SourceData& fileEntry, float t, bool loop) {
    const VideoSourceMetadata& timing = fileEntry.timing;
    // The 0.001 lifts a time that float rounding left just short of a picture: 0.7f at 30 per
    // second gives 20.9999996, which has to show picture 21, not 20.
    if (timing.mPictureTimes.empty()) return clampToInt(double(t) * fileEntry.fps + 0.001);
    return clampToInt(double(timing.pictureAt(double(t), loop)));
}

// Bytes of the buffers a decoded picture holds.
long long decodedSize(const AVFrame* frame) {
    long long bytes = 0;
    for (const AVBufferRef* buf : frame->buf)
        if (buf) bytes += (long long)buf->size;
    for (int i = 0; i < frame->nb_extended_buf; ++i) bytes += (long long)frame->extended_buf[i]->size;
    return bytes;
}

}  // namespace

SourceData::SourceData() = default;

SourceData::~SourceData() {
    // Frees the pictures without lowering mUsed, so code that deletes entries while the manager
    // lives on has to reset it, as removeAllSource() does.
    for (auto& entry : pictures) SourceManager::freePicture(entry.second);
    for (Stream& stream : streams) delete stream.provider;
    delete rotatePass;
}

SourceManager::SourceManager(long long budget) {
    if (budget < kMinimumBudget) {
        mBudget = kMinimumBudget;
        mEvictionTarget = 13107200;
    } else {
        mBudget = budget;
        mEvictionTarget = budget / 4;
    }
    VELogInfo("SourceManager enabled, cache size : %dM", int(mBudget / 1048576));
}

SourceManager::~SourceManager() {
    // Loader tasks hold this manager and raw entry pointers, so the pool stops before the entries
    // are deleted.
    mPool.stop();
    SemaphoreLock data(mDataLock);
    for (auto& entry : mFileEntries) delete entry.second;
    mFileEntries.clear();
    for (auto& spare : mSpare) std::free(spare.first);
}

// The caller owns the result and releases it with std::free or through giveBack(). Zero bytes
// still ask malloc for one, so null means there was no memory.
unsigned char* SourceManager::buffer(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mSpareLock);
        for (auto it = mSpare.begin(); it != mSpare.end(); ++it)
            if (it->second == bytes) {
                unsigned char* pixels = it->first;
                mSpare.erase(it);
                mSpareBytes -= (long long)bytes;
                return pixels;
            }
        // Spares of other sizes serve no picture now.
        for (auto& spare : mSpare) std::free(spare.first);
        mSpare.clear();
        mSpareBytes = 0;
    }
    return static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
}

// Touches no counter: the caller takes the size off mUsed or mLent itself. Pixels are released
// with std::free, so buffers handed to the cache must come from malloc.
void SourceManager::freePicture(QVPixelData* picture) {
    if (!picture) return;
    std::free(picture->pixels);
    av_frame_free(&picture->decoded);
    delete picture;
}

// Leaves `valid` as it is, because loadFrames() reads it after finishClaim() may have discarded
// the rest.
void SourceManager::Read::discard() {
    std::free(pixels);
    pixels = nullptr;
    av_frame_free(&decoded);
}

// Takes back a picture that getDataFromManager() returned. A lent one leaves mLent before the
// budget test, so its bytes count once there, as the spare they would become. Pixels that join the
// spares are nulled in the record, or freePicture() would free them too.
void SourceManager::giveBack(QVPixelData* picture) {
    if (!picture) return;
    const long long bytes = picture->size;
    {
        std::lock_guard<std::mutex> lock(mSpareLock);
        if (picture->lent) mLent -= bytes;
        // One reading place's pictures in use at once: the frame drawn, the
        // six after it and the one lent. Freed instead, a buffer comes back
        // as fresh pages the next picture faults in.
        constexpr size_t kMostSpares = 8;
        if (picture->pixels && bytes > 0 && mSpare.size() < kMostSpares &&
            mUsed.load() + mInFlight.load() + mLent.load() + mSpareBytes.load() + bytes <= mBudget) {
            mSpare.emplace_back(picture->pixels, size_t(bytes));
            mSpareBytes += bytes;
            picture->pixels = nullptr;
        }
    }
    freePicture(picture);
}

// ---------------------------------------------------------------- registration

SourceData* SourceManager::addSource(const CacheSourceInfo& source, std::vector<TimeData>& ranges,
                                     Edit::VeAssetCacheMode, Edit::VeAssetReadMode readMode,
                                     const float* speed) {
    // The order weights, then data is the same in keepMemorySize(), deleteSource() and
    // loadFromManager(); taking them the other way round could deadlock.
    SemaphoreLock weights(mWeightsLock);
    SemaphoreLock data(mDataLock);
    return registerSource(source, ranges, readMode, speed);
}

namespace {

// A picture handed in memory: one frame of the size its bytes tell.
void probePictureInMemory(SourceData* fileEntry, const CacheSourceInfo& source) {
    fileEntry->kind = SourceData::kImage;
    // The pointer is kept, not the bytes: decodeStill() reads them later, so the memory must stay
    // valid as long as the entry is in use.
    fileEntry->imageData = source.imageData;
    fileEntry->imageSize = int64_t(source.imageSize);
    fileEntry->frameCount = 1;
    int w = 0;
    int h = 0;
    ImageLoader::instance()->getImageInfo(reinterpret_cast<const char*>(source.imageData),
                                          static_cast<unsigned long>(source.imageSize), w, h);
    fileEntry->width = w;
    fileEntry->height = h;
}

// A video file: its frames, times and rate; the metadata read, for the
// size and turn the caller sets.
VideoSourceMetadata probeVideo(SourceData* fileEntry, const std::string& path) {
    fileEntry->kind = SourceData::kVideo;
    VideoSourceMetadata md;
    ColorFormat format = kColorFormatRGBA;
    {
        VideoSourceProvider probe(path, nullptr);
        md = *probe.getMetadata();
        format = probe.outputColorFormat();
    }
    if (md.mHasVideo) {
        fileEntry->colorFormat = format;
        fileEntry->frameCount = md.getFrameCount();
        fileEntry->timing.mPictureTimes = md.mPictureTimes;
        fileEntry->timing.mDuration = md.mDuration;
        fileEntry->timing.mPixelAspectRatio = md.mPixelAspectRatio;
    } else {
        // The entry stays registered, so the file is not probed again; loadSource() skips it and
        // getDataFromManager() returns null for it.
        fileEntry->valid = false;
        logUnreadableVideo(path);
    }
    fileEntry->fps = float(recordRate(md, fileEntry->frameCount));
    return md;
}

void probeGif(SourceData* fileEntry, const std::string& path) {
    fileEntry->kind = SourceData::kGif;
    GifSourceProvider probe(path, true);
    if (!probe.isValid()) {
        fileEntry->valid = false;
        VELogError("Gif(%s) not valid", path.c_str());
        return;
    }
    VideoSourceMetadata md = *probe.getMetadata();
    fileEntry->width = md.mWidth;
    fileEntry->height = md.mHeight;
    fileEntry->colorFormat = probe.outputColorFormat();
    fileEntry->frameCount = md.getFrameCount();
    fileEntry->fps = float(recordRate(md, fileEntry->frameCount));
    fileEntry->gifTimes = probe.getTimeMap();
}

// A picture, or a sequence of `count` pictures of the size of the first.
void probePictures(SourceData* fileEntry, const std::string& path, size_t count) {
    fileEntry->frameCount = int64_t(count);
    fileEntry->kind = count == 1 ? SourceData::kImage : SourceData::kSequence;
    int w = 0;
    int h = 0;
    bool refused = false;
    if (ImageLoader::instance()->getImageInfo(path, w, h, &refused)) {
        fileEntry->width = w;
        fileEntry->height = h;
        fileEntry->colorFormat = kColorFormatRGBA;
    } else {
        fileEntry->valid = false;
        // A size past the picture limits is named by the loader alone.
        if (!refused) VELogError("Could not open file: %s", path.c_str());
    }
}

}  // namespace

SourceData* SourceManager::registerSource(const CacheSourceInfo& source, std::vector<TimeData>& ranges,
                                          Edit::VeAssetReadMode readMode, const float* speed) {
    if (source.sourceType != 1) return nullptr;
    std::vector<std::string> files = source.files;
    std::string path;
    bool inMemory = false;
    if (files.empty()) {
        if (!source.mainFile.empty()) {
            if (!FileManager::exist(source.mainFile)) {
                VELogError("File not found: %s", source.mainFile.c_str());
                return nullptr;
            }
            files.push_back(source.mainFile);
        } else if (source.imageData && source.imageSize > 0) {
            // A counter makes the name, so each picture in memory gets an entry of its own.
            // `files` stays empty, which is how decodeStill() tells it from a file.
            path = "no_path_image_data_" + std::to_string(mImageDataCounter++);
            inMemory = true;
        } else {
            return nullptr;
        }
    }
    if (!inMemory) path = files.front();

    SourceData* fileEntry = nullptr;
    // Keys naming the same first file share one entry, with its pictures and decoders. Size, rate
    // and file list come from the first registration; a later one brings just its use.
    auto found = mFileEntries.find(path);
    if (found != mFileEntries.end()) {
        fileEntry = found->second;
    } else {
        fileEntry = new SourceData();
        // Stills and sequences keep this rate; a video or a readable GIF replaces it with the
        // probed one.
        fileEntry->fps = source.frameRate != 0.0 ? float(source.frameRate) : mFrameRate;
        if (inMemory) {
            probePictureInMemory(fileEntry, source);
        } else {
            const int type = ImageLoader::instance()->getImageType(path);
            if (type == ImageLoader::kImageTypeNone) {
                const VideoSourceMetadata md = probeVideo(fileEntry, path);
                if (md.mHasVideo) {
                    prepareRotatePass(fileEntry, md);
                    fileEntry->keepDecoded = mKeepVideosDecoded;
                }
            } else if (type == ImageLoader::kImageTypeGIF) {
                probeGif(fileEntry, path);
            } else {
                probePictures(fileEntry, path, files.size());
            }
        }
        fileEntry->files = files;
        mFileEntries[path] = fileEntry;
    }

    mKeys[source.key] = path;
    // computeNeededFrames() leaves its loop at the first range past the window, so ranges must be
    // sorted by start. The caller's own vector is sorted.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TimeData& a, const TimeData& b) { return a.start < b.start; });
    std::unique_ptr<SourceReadMode>& use = fileEntry->uses[source.key];
    if (!use) use.reset(new SourceReadMode());
    use->ranges = ranges;
    use->readMode = readMode;
    // Seconds of the file read per second shown. Without a given speed, a source wanted at 60
    // pictures per second from a file of 30 runs at 2; a sequence first registered at the rate it
    // asks for runs at 1.
    if (speed)
        use->speed = *speed;
    else if (source.frameRate != 0.0 && fileEntry->fps != 0.0f)
        use->speed = float(source.frameRate / fileEntry->fps);
    else
        use->speed = 1.0f;
    return fileEntry;
}

void SourceManager::prepareRotatePass(SourceData* fileEntry, const VideoSourceMetadata& metadata) {
    fileEntry->width = metadata.mWidth;
    fileEntry->height = metadata.mHeight;
    if (fileEntry->rotatePass) return;
    const auto turn = static_cast<RotateRenderPass::RotationType>(metadata.quarterTurns());
    // A null pass means the pictures need neither a turn nor mirroring.
    if (turn == RotateRenderPass::kRotationNone && !metadata.mMirrored) return;
    fileEntry->rotatePass = new RotateRenderPass(metadata.mWidth, metadata.mHeight, turn, metadata.mMirrored);
}

void SourceManager::deleteSource(std::string key) {
    // Held to the end, since the weighing and loading code reads `uses` under this lock.
    SemaphoreLock weights(mWeightsLock);
    SourceData* fileEntry = nullptr;
    {
        SemaphoreLock data(mDataLock);
        auto k = mKeys.find(key);
        if (k == mKeys.end()) return;
        auto r = mFileEntries.find(k->second);
        if (r == mFileEntries.end()) return;
        fileEntry = r->second;
    }
    auto use = fileEntry->uses.find(key);
    if (use == fileEntry->uses.end()) return;
    fileEntry->uses.erase(use);
    if (!fileEntry->uses.empty()) return;
    SemaphoreLock data(mDataLock);
    // Pictures and decoders go with the last key, but the entry itself stays in the map, as queued
    // loaders may hold its pointer. `deleted` keeps regroup() from weighing it.
    unloadFileEntry(fileEntry);
    fileEntry->deleted = true;
}

void SourceManager::loadFromManager(const CacheSceneInfo& scene) {
    mManager = scene.manager;
    mFrameRate = scene.frameRate;
    {
        SemaphoreLock weights(mWeightsLock);
        for (const CacheSourceInfo& source : scene.sources) {
            if (source.sourceType != 1) continue;
            auto found = scene.ranges.find(source.key);
            if (found == scene.ranges.end()) continue;
            std::vector<TimeData> ranges = found->second;
            SourceData* fileEntry = nullptr;
            {
                SemaphoreLock data(mDataLock);
                fileEntry = registerSource(source, ranges, Edit::kVeAssetReadModeForward, nullptr);
            }
            if (!fileEntry) continue;
            mWeightGroups[showWeight(0, fileEntry)].push_back(fileEntry);
        }
    }
    // setFrameIndex() returns at once when the frame does not change, so at frame 0 the groups
    // filled above are the ones the loaders start from.
    if (mCurrentFrame.load() != 0) setFrameIndex(0);
    manageLoadSource();
}

// ---------------------------------------------------------------- weights

int SourceManager::computeWeight(const std::vector<TimeData>& ranges, float frameRate, long long current,
                                 long long i, int mode) {
    long long lo = 0;
    long long hi = 0;
    window(kWeightWindows, mode, i, lo, hi);
    // f is the next frame to count and moves only upward, so frames that two ranges share are not
    // counted again for the second.
    long long f = std::max(lo, 0LL);
    bool inUse = current == i;
    long long weight = 0;
    for (const TimeData& r : ranges) {
        const float S = float(double(frameRate) * r.start);
        const float E = float(double(frameRate) * r.end);
        if (!inUse && S <= float(current) && float(current) <= E) inUse = true;
        if (float(f) > E) continue;
        if (S > float(hi)) break;
        if (S > float(f)) f = clampToInt(S);
        if (E < float(f)) {
            if (f == hi) break;
            continue;
        }
        const long long end = std::min<long long>(clampToInt(std::ceil(double(E))), hi);
        // The step starts at 0 and grows by one, so the first frame counts twice and later ones
        // thin out. For i = 0 in mode 0 with a long range the loop visits 0, 0, 1, 3, 6, 10, 15,
        // which adds 2 * 2^20 + 2^19 + 2^17 + 2^14 + 2^10 + 2^5 = 2769952.
        long long step = 0;
        while (f < end) {
            const long long distance = std::llabs(f - i);
            if (distance <= 20) weight += 1LL << (20 - distance);
            f += step;
            step += 1;
        }
        if (f == hi) break;
    }
    // 2^21 for a file on screen now while another frame is being predicted. That lifts it over the
    // 524287 keepMemorySize() compares with, so its window survives however far off the prediction
    // lies. When i is the current frame nothing is added.
    if (current != i && inUse) weight += 2097152;
    return int(std::min<long long>(weight, INT_MAX));
}

int SourceManager::showWeight(long long index, SourceData* fileEntry) {
    // The ranges of all uses are merged in order of start, as computeWeight() requires. This reads
    // `uses`, so the caller holds mWeightsLock.
    std::vector<TimeData> all;
    for (const auto& use : fileEntry->uses) all.insert(all.end(), use.second->ranges.begin(), use.second->ranges.end());
    std::stable_sort(all.begin(), all.end(), [](const TimeData& a, const TimeData& b) { return a.start < b.start; });
    return computeWeight(all, mFrameRate, mCurrentFrame.load(), index, mPredictMode.load());
}

void SourceManager::regroup() {
    SemaphoreLock weights(mWeightsLock);
    mWeightGroups.clear();
    // Weights are reckoned around the predicted frame, which setFrameIndex() sets equal to the
    // current one and setPredictIndex() moves away from it.
    const long long p = mPredictIndex.load();
    for (auto& entry : mFileEntries) {
        if (entry.second->deleted) continue;
        mWeightGroups[showWeight(p, entry.second)].push_back(entry.second);
    }
}

void SourceManager::setFrameIndex(long long frame) {
    if (frame == mCurrentFrame.load()) return;
    // Tasks queued for the old frame go first. Both indices are set before regroup(), which reads
    // them to weigh the entries; manageLoadSource() then queues by the new groups.
    mPool.removeAllTask();
    mCurrentFrame = frame;
    mPredictIndex = frame;
    regroup();
    manageLoadSource();
}

void SourceManager::setPredictIndex(long long frame) {
    if (frame == mPredictIndex.load()) return;
    mPool.removeAllTask();
    // The current frame stays, so computeNeededFrames() keeps asking for its picture besides those
    // around the prediction.
    mPredictIndex = frame;
    regroup();
    manageLoadSource();
}

// Shows in the groups at the next regroup(); nothing is loaded or evicted here.
void SourceManager::setPredictMode(Edit::VeAssetTimeSeekPredictMode mode) { mPredictMode = mode; }

void SourceManager::updateUseLength(long long bytes) { mUsed += bytes; }

// ---------------------------------------------------------------- needed frames

int SourceManager::gifImageAt(const SourceData& fileEntry, float seconds) {
    if (fileEntry.gifTimes.empty() || !(fileEntry.fps > 0.0f)) return 0;
    // One play in whole milliseconds (the delays are), and the time rounded
    // to the millisecond, so that a time a hair before a start lands on it.
    const double period = std::round(double(fileEntry.gifTimes.size()) / double(fileEntry.fps) * 1000.0);
    // Below 9.0e15 a double still holds whole milliseconds exactly (it does up to 2^53) and the
    // casts to int64_t cannot overflow. The comparisons are negated so that a NaN ends here too.
    if (!(period >= 1.0 && period < 9.0e15) || !std::isfinite(seconds)) return 0;
    const double ms = std::round(double(seconds) * 1000.0);
    if (!(std::fabs(ms) < 9.0e15)) return 0;
    const int64_t play = int64_t(period);
    // Ten entries at 10 per second play 1000 ms: 2.35 s falls at 350 ms, and -0.1 s wraps to 900
    // ms.
    const int64_t t = ((int64_t(ms) % play) + play) % play;
    return GifSourceProvider::imageAt(fileEntry.gifTimes, uint64_t(t));
}

void SourceManager::computeNeededFrames(const SourceData& fileEntry, float frameRate, long long c,
                                        long long p, int mode, std::map<int, int>& need) {
    if (!(frameRate > 0.0f)) return;
    const bool gif = fileEntry.kind == SourceData::kGif;
    const long long n = fileEntry.frameCount;
    for (const auto& entry : fileEntry.uses) {
        const SourceReadMode& use = *entry.second;
        for (const TimeData& r : use.ranges) {
            // In frames of the render: S the first, E the last, O where the source starts. At 30
            // per second a range from 1 s to 2 s with source start 0.5 s gives S = 30, E = 59, O =
            // 15; frame 40 then shows source frame 25, at 0.83 s.
            const long long S = roundToInt<long long>(double(frameRate) * r.start);
            const long long E = roundToInt<long long>(double(frameRate) * r.end) - 1;
            const long long O = roundToInt<long long>(double(frameRate) * r.sourceStart);
            // While a prediction is set apart from the current frame, the picture on screen is
            // still needed besides the predicted window.
            if (p != c && S <= c && c <= E) {
                const float t = float(c + O - S) / frameRate * use.speed;
                const int index = gif ? gifImageAt(fileEntry, t) : fold(videoPictureAt(fileEntry, t, true), n);
                need[index] += 1;
            }
            long long lo = 0;
            long long hi = 0;
            window(kNeedWindows, mode, p, lo, hi);
            // A range before the window is passed over, and the first one after it ends this use,
            // as ranges are sorted by start.
            if (lo > E) continue;
            if (S > hi) break;
            const long long first = std::max(lo - S, 0LL) + O;
            const long long last = std::min(E, hi) - S + O;
            for (long long f = first; f <= last; ++f) {
                const float t = float(f) / frameRate * use.speed;
                const int readMode = static_cast<int>(use.readMode);
                const bool looped = readMode == 1 || readMode == 2 || readMode == 4;
                const bool reversed = readMode == 8 || readMode == 10 || readMode == 12;
                int index = gif        ? gifImageAt(fileEntry, t)
                            : reversed ? clampToInt(double(t) * fileEntry.fps + 0.001)
                                       : videoPictureAt(fileEntry, t, looped);
                if (!gif) {
                    if (looped) {
                        index = fold(index, n);
                    } else if (reversed) {
                        // Counts back from the range's end: a range of 2 s at 30 per second from
                        // source frame 0 turns index 0 into 59 and index 10 into 49. A negative
                        // result is moved up by one length of the file.
                        index = clampToInt((r.end - r.start) * fileEntry.fps) - index - 1 - int(O);
                        if (index < 0) index += int(n);
                    }
                }
                need[index] += 1;
            }
        }
    }
}

void SourceManager::getNeedLoadMap(SourceData* fileEntry, std::map<int, int>& need) {
    SemaphoreLock weights(mWeightsLock);
    computeNeededFrames(*fileEntry, mFrameRate, mCurrentFrame.load(), mPredictIndex.load(), mPredictMode.load(),
                        need);
}

// -1 stands for a path that is not registered or is no GIF.
int SourceManager::convertGifTimeToFrame(std::string path, float seconds) {
    SemaphoreLock data(mDataLock);
    auto found = mFileEntries.find(path);
    if (found == mFileEntries.end()) {
        VELogError("Not Find Path From Source");
        return -1;
    }
    if (found->second->kind != SourceData::kGif) return -1;
    return gifImageAt(*found->second, seconds);
}

void SourceManager::keepStill(const std::string& key, unsigned char* pixels, int width, int height,
                              ColorFormat format, bool bottomUp) {
    // Takes over `pixels`: they go into the cache or are freed at the end. A picture that is being
    // decoded is left alone, and so is one already loaded, which setPixelData() refuses.
    SemaphoreLock data(mDataLock);
    auto k = mKeys.find(key);
    auto r = k == mKeys.end() ? mFileEntries.end() : mFileEntries.find(k->second);
    if (r != mFileEntries.end() && r->second->kind == SourceData::kImage && !r->second->imageData) {
        const long long bytes = int64_t(width) * int64_t(height) * (format == kColorFormatRGB ? 3 : 4);
        QVPixelData* picture = pictureFor(r->second, 0, true);
        if (!picture->loading && fits(bytes) && setPixelData(picture, pixels, width, height, format, bottomUp))
            return;
    }
    std::free(pixels);
}

std::vector<TimeData> SourceManager::getTimeRangeWithFilePath(const std::string& path, const std::string& key) {
    SemaphoreLock weights(mWeightsLock);
    SemaphoreLock data(mDataLock);
    auto found = mFileEntries.find(path);
    if (found == mFileEntries.end()) return {};
    auto use = found->second->uses.find(key);
    if (use == found->second->uses.end()) return {};
    return use->second->ranges;
}

// ---------------------------------------------------------------- memory

int SourceManager::stillKeepWeight(int width, int height) {
    // The weight from which keepMemorySize() spares a still. Larger pictures need less: 1920 x
    // 1080 gives 0.69, rounded up to 1, so 2^18; 4000 x 3000 gives 4, so 2^15. Past 54 megapixels
    // the shift is 0 and a weight of 1 suffices.
    const double megapixelThirds = double(width) * double(height) / 1000.0 / 1000.0 / 3.0;
    const long long shift = 20 - (static_cast<long long>(std::ceil(megapixelThirds)) + 1);
    return 1 << std::clamp<long long>(shift, 0, 20);
}

namespace {

// A picture record holding what a read gave: its pixels or its decoded
// frame, of `size` bytes, laid out as said.
void fillPicture(QVPixelData* picture, unsigned char* pixels, AVFrame* decoded, int width, int height,
                 ColorFormat format, bool bottomUp, int64_t size) {
    // Takes over the pointers and leaves the memory counters to the caller.
    picture->pixels = pixels;
    picture->decoded = decoded;
    picture->loaded = true;
    picture->width = width;
    picture->height = height;
    picture->format = format;
    picture->bottomUp = bottomUp;
    picture->size = size;
}

}  // namespace

bool SourceManager::setPixelData(QVPixelData* pictureEntry, unsigned char* pixels, int width, int height,
                                 ColorFormat format, bool bottomUp) {
    // On false the caller still owns `pixels` and has to free or use them. Runs under mDataLock,
    // like storeRead().
    if (!pictureEntry || !pixels || pictureEntry->loaded) return false;
    fillPicture(pictureEntry, pixels, pictureEntry->decoded, width, height, format, bottomUp,
                int64_t(width) * int64_t(height) * (format == kColorFormatRGB ? 3 : 4));
    mUsed += pictureEntry->size;
    notePeak();
    return true;
}

bool SourceManager::storeRead(SourceData* fileEntry, QVPixelData* picture, Read& read) {
    if (!picture || picture->held()) return false;
    if (read.decoded) {
        if (picture->loaded) return false;
        fillPicture(picture, picture->pixels, read.decoded, fileEntry->width, fileEntry->height,
                    fileEntry->colorFormat, false, decodedSize(read.decoded));
        // Nulling what was taken keeps a later discard() from freeing what the cache now owns; on
        // false the read is unchanged.
        read.decoded = nullptr;
        mUsed += picture->size;
        notePeak();
    } else if (setPixelData(picture, read.pixels, fileEntry->width, fileEntry->height, fileEntry->colorFormat, false)) {
        read.pixels = nullptr;
    } else {
        return false;
    }
    picture->time = read.time;
    picture->opaque = read.opaque;
    return true;
}

QVPixelData* SourceManager::pictureFor(SourceData* fileEntry, int frame, bool create) {
    auto found = fileEntry->pictures.find(frame);
    if (found != fileEntry->pictures.end()) return found->second;
    if (!create) return nullptr;
    // A record without pixels serves to carry `loading`, which tells other threads that someone is
    // reading the picture.
    QVPixelData* picture = new QVPixelData();
    fileEntry->pictures[frame] = picture;
    return picture;
}

void SourceManager::unloadPicture(SourceData* fileEntry, int frame) {
    auto found = fileEntry->pictures.find(frame);
    if (found == fileEntry->pictures.end()) return;
    QVPixelData* picture = found->second;
    // Bytes were added to mUsed when the picture was stored, so an empty record takes nothing off.
    // A record may go while it is still marked loading; finishClaim() then finds none and discards
    // its read.
    if (picture->held()) mUsed -= picture->size;
    freePicture(picture);
    fileEntry->pictures.erase(found);
}

void SourceManager::unloadPicturesNotIn(SourceData* fileEntry, const std::map<int, int>& keep) {
    std::vector<int> frames;
    for (const auto& entry : fileEntry->pictures)
        if (keep.count(entry.first) == 0) frames.push_back(entry.first);
    for (int frame : frames) unloadPicture(fileEntry, frame);
}

void SourceManager::unloadFileEntry(SourceData* fileEntry) {
    unloadPicturesNotIn(fileEntry, {});
    // Waits for a read in progress, which holds this lock, so no decoder is deleted under it. The
    // caller holds mDataLock.
    SemaphoreLock provider(fileEntry->providerLock);
    for (SourceData::Stream& stream : fileEntry->streams) delete stream.provider;
    fileEntry->streams.clear();
}

bool SourceManager::justPassed(SourceData* fileEntry, int index) {
    SemaphoreLock provider(fileEntry->providerLock);
    return behindStreams(fileEntry->streams, index);
}

size_t SourceManager::streamCount(SourceData* fileEntry) {
    SemaphoreLock provider(fileEntry->providerLock);
    return fileEntry->streams.size();
}

long long SourceManager::pictureBytes(const SourceData& fileEntry) {
    return int64_t(fileEntry.width) * int64_t(fileEntry.height) * (fileEntry.colorFormat == kColorFormatRGB ? 3 : 4);
}

long long SourceManager::readBytes(const SourceData& fileEntry) {
    // Until the first decoded picture is measured, the RGBA size stands in: 1920 x 1080 counts
    // 8294400 bytes, while its 8-bit 4:2:0 planes take 3110400 before padding.
    const long long decoded = fileEntry.keepDecoded ? fileEntry.decodedBytes.load() : 0;
    return decoded > 0 ? decoded : pictureBytes(fileEntry);
}

void SourceManager::notePeak() {
    const long long now = mUsed.load() + mInFlight.load() + mSpareBytes.load() + mLent.load();
    long long peak = mPeak.load();
    // A failed exchange reloads `peak`, so the loop ends once this value is stored or another
    // thread has noted one at least as high.
    while (now > peak && !mPeak.compare_exchange_weak(peak, now)) {
    }
}

bool SourceManager::keepMemorySize(long long target) {
    SemaphoreLock weights(mWeightsLock);
    SemaphoreLock data(mDataLock);
    // Enough room already: just the files of weight 0, which the weighed window does not reach,
    // give up their pictures and decoders.
    if (mUsed.load() + target <= mBudget) {
        if (!mWeightGroups.empty()) {
            auto lowest = std::prev(mWeightGroups.end());
            if (lowest->first == 0)
                for (SourceData* fileEntry : lowest->second) unloadFileEntry(fileEntry);
        }
        return true;
    }
    // Evicts from the lowest weight up. Files of weight 0 go entirely; after that the walk stops
    // once an unloaded file leaves room for `target` more bytes. The result says whether the cache
    // is within its budget, and callers stop loading ahead when it is not.
    for (auto group = mWeightGroups.rbegin(); group != mWeightGroups.rend(); ++group) {
        const int w = group->first;
        for (SourceData* fileEntry : group->second) {
            if (fileEntry->kind == SourceData::kImage && w > 0) {
                if (w >= stillKeepWeight(fileEntry->width, fileEntry->height)) continue;
            } else if (fileEntry->kind != SourceData::kImage && w > 524287) {
                // 524288 is 2^19: in mode 0 a file shown within two frames of the predicted one
                // reaches it, as does one on screen now. Its window stays and just the other
                // pictures go.
                std::map<int, int> keep;
                keepWindow(*fileEntry, keep);
                unloadPicturesNotIn(fileEntry, keep);
                continue;
            }
            unloadFileEntry(fileEntry);
            if (w > 0 && mUsed.load() + target < mBudget) return mUsed.load() <= mBudget;
        }
    }
    return mUsed.load() <= mBudget;
}

void SourceManager::cleanLoadSource() {
    mPool.removeAllTask();
    SemaphoreLock data(mDataLock);
    // Decoders stay open, so the next read can go on from where they stand.
    for (auto& entry : mFileEntries) unloadPicturesNotIn(entry.second, {});
}

void SourceManager::removeAllSource() {
    mPool.stop();
    {
        SemaphoreLock data(mDataLock);
        for (auto& entry : mFileEntries) delete entry.second;
        mFileEntries.clear();
        mKeys.clear();
        mCurrentFrame = 0;
        mUsed = 0;
    }
    // Taken after mDataLock is released, to keep the order of the two locks.
    SemaphoreLock weights(mWeightsLock);
    mWeightGroups.clear();
}

// ---------------------------------------------------------------- loading

void SourceManager::manageLoadSource() {
    if (!keepMemorySize(mEvictionTarget)) return;
    mPool.start();
    SemaphoreLock weights(mWeightsLock);
    // The groups run from the highest weight down, so files shown soonest are queued first. A
    // still whose RGBA size exceeds kMinimumBudget is left for getDataFromManager() to decode when
    // it is asked for.
    for (auto& group : mWeightGroups) {
        if (group.first <= 0) continue;
        for (SourceData* fileEntry : group.second) {
            if (fileEntry->kind == SourceData::kImage &&
                int64_t(fileEntry->width) * int64_t(fileEntry->height) * 4 > kMinimumBudget)
                continue;
            mPool.addTask([this, fileEntry] { loadSource(fileEntry); });
        }
    }
}

BaseVideoSourceProvider* SourceManager::makeProvider(SourceData* fileEntry) {
    const std::string& path = fileEntry->files.front();
    if (fileEntry->kind == SourceData::kGif) return new GifSourceProvider(path, true);
    auto* video = new VideoSourceProvider(path, nullptr);
    // Converted straight into the cache's buffer when copied out.
    video->setConvertOnUse(true);
    return video;
}

unsigned char* SourceManager::decodeStill(SourceData* fileEntry, int fileIndex, int& width, int& height,
                                          ColorFormat& format, bool& bottomUp) {
    if (fileEntry->imageData && fileEntry->files.empty())
        return ImageLoader::instance()->load(const_cast<unsigned char*>(fileEntry->imageData),
                                             static_cast<unsigned int>(fileEntry->imageSize), width, height,
                                             format, bottomUp);
    if (fileIndex < 0 || size_t(fileIndex) >= fileEntry->files.size()) return nullptr;
    return ImageLoader::instance()->load(fileEntry->files[size_t(fileIndex)], width, height, format, bottomUp);
}

void SourceManager::loadSource(SourceData* fileEntry) {
    if (!fileEntry || !fileEntry->valid) return;
    switch (fileEntry->kind) {
    case SourceData::kVideo:
    case SourceData::kGif:
        loadFrames(fileEntry);
        return;
    case SourceData::kSequence:
    case SourceData::kImage:
        loadStills(fileEntry);
        return;
    default:
        return;
    }
}

int SourceManager::readersWanted(SourceData* fileEntry) {
    if (fileEntry->kind != SourceData::kVideo) return 1;
    SemaphoreLock weights(mWeightsLock);
    const long long c = std::max(mCurrentFrame.load(), 0LL);
    int readers = 0;
    for (const auto& use : fileEntry->uses)
        for (const TimeData& r : use.second->ranges) {
            // A range counts when it is shown now or starts within five frames: at frame 100,
            // ranges over 0 to 102 and 103 to 200 both do, so two decoders may stand at their own
            // places instead of one seeking back and forth.
            const long long S = roundToInt<long long>(double(mFrameRate) * r.start);
            const long long E = roundToInt<long long>(double(mFrameRate) * r.end) - 1;
            if (S <= c + 5 && E >= c) readers += 1;
        }
    return std::max(readers, 1);
}

void SourceManager::keepWindow(const SourceData& fileEntry, std::map<int, int>& keep) {
    const long long p = mPredictIndex.load();
    const int mode = mPredictMode.load();
    computeNeededFrames(fileEntry, mFrameRate, mCurrentFrame.load(), p, mode, keep);
    if (fileEntry.kind != SourceData::kVideo) return;
    // Adds the window as it will be one frame on, so that pictures already loaded for the next
    // frame survive the trim: in mode 0 at frame 100 that keeps 100 to 106. The caller holds
    // mWeightsLock.
    std::map<int, int> next;
    computeNeededFrames(fileEntry, mFrameRate, p + 1, p + 1, mode, next);
    keep.insert(next.begin(), next.end());
}

SourceManager::Read SourceManager::readPicture(SourceData* fileEntry, int index, int next, int readers, bool loader) {
    Read read;
    // Decoders not used for a second of frames go, but one stays.
    constexpr long long kIdleFrames = 30;
    // Held through the decoding, so one thread at a time works on a file's decoders. Nothing in
    // here may wait for mDataLock, as unloadFileEntry() takes this lock with that one held.
    SemaphoreLock lock(fileEntry->providerLock);
    std::vector<SourceData::Stream>& streams = fileEntry->streams;
    const long long now = mCurrentFrame.load();
    for (auto it = streams.begin(); it != streams.end() && streams.size() > 1;) {
        // At frame 200 a decoder last used at 169 goes and one used at 170 stays.
        if (it->usedAt >= 0 && it->usedAt < now - kIdleFrames) {
            delete it->provider;
            it = streams.erase(it);
        } else {
            ++it;
        }
    }
    // A loader leaves a video picture the render thread read past.
    if (loader && fileEntry->kind == SourceData::kVideo && behindStreams(streams, index)) return read;
    // The decoder that reaches the picture by reading on (up to 3 pictures,
    // as the provider decodes through), else a new one, else the one used
    // least lately, which seeks.
    SourceData::Stream* chosen = nullptr;
    for (SourceData::Stream& stream : streams) {
        const long long gap = index - stream.position;
        if (stream.position >= 0 && gap >= 0 && gap <= 3 && (!chosen || gap < index - chosen->position))
            chosen = &stream;
    }
    if (!chosen && (streams.empty() || int(streams.size()) < readers)) {
        // Growing the vector may move the streams; `chosen` is null here, so no pointer into it is
        // left dangling.
        streams.emplace_back();
        streams.back().provider = makeProvider(fileEntry);
        chosen = &streams.back();
    }
    if (!chosen)
        chosen = &*std::min_element(streams.begin(), streams.end(),
                                    [](const SourceData::Stream& a, const SourceData::Stream& b) {
                                        return a.usedAt < b.usedAt;
                                    });
    BaseVideoSourceProvider* provider = chosen->provider;
    read.valid = provider->isValid();
    if (!read.valid) return read;
    // Without a next picture named, the step it came by is the likely next
    // one (a 60 fps file in a 30 fps render reads every second picture).
    const long long step = index - chosen->position;
    if (next <= index && chosen->position >= 0 && step > 0 && step <= 3) next = int(index + step);
    if (next > index) provider->expectFrame(next);
    // A failed read leaves the previous frame in the decoder.
    const bool readOk = provider->readNextFrame(mManager, index);
    if (!readOk && fileEntry->kind == SourceData::kVideo &&
        static_cast<VideoSourceProvider*>(provider)->pictureRefused()) {
        std::lock_guard<std::mutex> lock(mRefusedLock);
        const std::string& path = provider->getFilePath();
        if (std::find(mRefusedFiles.begin(), mRefusedFiles.end(), path) == mRefusedFiles.end())
            mRefusedFiles.push_back(path);
    }
    if (readOk) {
        if (fileEntry->kind == SourceData::kVideo) {
            auto* video = static_cast<VideoSourceProvider*>(provider);
            if (fileEntry->keepDecoded) {
                // `read` owns this frame until a record takes it or discard() releases it. Its
                // measured size feeds readBytes() for the next claims.
                read.decoded = video->currentPicture();
                const AVPixFmtDescriptor* layout =
                    read.decoded ? av_pix_fmt_desc_get(static_cast<AVPixelFormat>(read.decoded->format)) : nullptr;
                // Its RGBA is opaque as a converted picture's would be.
                read.opaque = layout && !(layout->flags & AV_PIX_FMT_FLAG_ALPHA) && video->opaquePictures();
                if (read.decoded) fileEntry->decodedBytes = decodedSize(read.decoded);
            } else {
                read.pixels = buffer(size_t(pictureBytes(*fileEntry)));
                if (read.pixels && video->copyCurrentFrame(read.pixels)) {
                    read.opaque = video->opaquePictures();
                } else {
                    std::free(read.pixels);
                    read.pixels = nullptr;
                }
            }
            if (read.pixels || read.decoded) read.time = video->currentPictureTime();
        } else {
            read.pixels = provider->getCurrentFrameData();
        }
    }
    // Set to the picture asked for, also after a failed read; the choice of a decoder,
    // behindStreams() and showingOrder() go by it.
    chosen->position = index;
    chosen->usedAt = now;
    return read;
}

std::vector<std::string> SourceManager::refusedPictureFiles() {
    std::lock_guard<std::mutex> lock(mRefusedLock);
    return mRefusedFiles;
}

namespace {

// The needed pictures in the order they are shown: those after the one the
// decoder read last first, then those a loop brings round again. Those just
// behind it were read already (they are fetched again, if at all).
std::vector<int> showingOrder(const std::map<int, int>& need, long long position) {
    // With 0, 1, 55, 58 and 59 needed and the decoder at 57, the order is 58, 59, 0, 1. Picture 55
    // is left out, being within kJustRead.
    std::vector<int> order;
    for (const auto& entry : need)
        if (entry.first > position) order.push_back(entry.first);
    for (const auto& entry : need)
        if (entry.first < position - kJustRead) order.push_back(entry.first);
    return order;
}

}  // namespace

std::map<int, int> SourceManager::trimToWindow(SourceData* fileEntry) {
    std::map<int, int> keep;
    long long frame = 0, predicted = 0;
    {
        // Both indices are noted together with the window, to tell below whether the frame moved
        // on before mDataLock was obtained.
        SemaphoreLock weights(mWeightsLock);
        frame = mCurrentFrame.load();
        predicted = mPredictIndex.load();
        keepWindow(*fileEntry, keep);
    }
    const long long now = mCurrentFrame.load();
    std::map<int, int> ahead;
    SemaphoreLock data(mDataLock);
    // The window of a frame since passed would drop pictures loaded for the
    // next one: the loader of that frame trims.
    if (frame == mCurrentFrame.load() && predicted == mPredictIndex.load()) unloadPicturesNotIn(fileEntry, keep);
    // Pictures fetched for this frame or the one before are not read again.
    for (auto it = fileEntry->handedOut.begin(); it != fileEntry->handedOut.end();)
        it = keep.count(it->first) && it->second >= now - 1 ? std::next(it) : fileEntry->handedOut.erase(it);
    // A picture handed out at frame 99 is still left out at 100 but may be loaded again from 101
    // on if the window wants it.
    for (const auto& entry : keep)
        if (!fileEntry->handedOut.count(entry.first)) ahead.insert(entry);
    return ahead;
}

void SourceManager::waitForFetch(SourceData* fileEntry, int frame) {
    // Lets a fetch of this picture on another thread end first, for 500 waits of 2 ms at most,
    // about a second; loadFrames() then tests whether it is still to be read. The wait has to be
    // short, as a fetch ending in synLoadPixelData() does not notify mDone.
    for (int wait = 0; wait < 500; ++wait) {
        bool fetching = false;
        {
            SemaphoreLock data(mDataLock);
            QVPixelData* picture = pictureFor(fileEntry, frame, false);
            fetching = picture && picture->loading && !picture->held();
        }
        if (!fetching || !mPool.isRunning()) return;
        std::unique_lock<std::mutex> done(mDoneLock);
        mDone.wait_for(done, std::chrono::milliseconds(2));
    }
}

SourceManager::Claim SourceManager::claimPicture(SourceData* fileEntry, int frame, long long start, long long bytes) {
    // Testing and claiming under one lock keeps two threads from reading the same picture. Late
    // means more than five frames went by since the loader started: begun at 100, `start` is 105
    // and frame 106 ends it. mInFlight holds the bytes until finishClaim() takes the same number
    // off.
    SemaphoreLock data(mDataLock);
    QVPixelData* picture = pictureFor(fileEntry, frame, false);
    if ((picture && (picture->held() || picture->loading)) || fileEntry->handedOut.count(frame)) return Claim::kSkip;
    if (!fits(bytes)) return Claim::kFull;
    if (fileEntry->kind == SourceData::kVideo && start < mCurrentFrame.load()) return Claim::kLate;
    pictureFor(fileEntry, frame, true)->loading = true;
    mInFlight += bytes;
    notePeak();
    return Claim::kClaimed;
}

void SourceManager::finishClaim(SourceData* fileEntry, int frame, Read& read, long long bytes) {
    {
        SemaphoreLock data(mDataLock);
        mInFlight -= bytes;
        QVPixelData* picture = pictureFor(fileEntry, frame, false);
        if (picture) picture->loading = false;
        if (!storeRead(fileEntry, picture, read)) read.discard();
    }
    {
        // Passing through this lock keeps the notify from falling between a waiter's locking and
        // its wait. A waiter that tested the record but has not locked yet can miss it and wakes
        // after its 2 ms.
        std::lock_guard<std::mutex> done(mDoneLock);
    }
    mDone.notify_all();
}

void SourceManager::loadFrames(SourceData* fileEntry) {
    const bool video = fileEntry->kind == SourceData::kVideo;
    const int readers = readersWanted(fileEntry);
    // Trims even when another loader is at work on the file; the exchange after it lets one loader
    // per file go on.
    const std::map<int, int> ahead = trimToWindow(fileEntry);
    if (fileEntry->loading.exchange(true)) return;
    const long long start = mCurrentFrame.load() + 5;
    const long long bytes = readBytes(*fileEntry);
    long long position = -1;
    {
        SemaphoreLock lock(fileEntry->providerLock);
        if (!fileEntry->streams.empty()) position = fileEntry->streams.front().position;
    }
    const std::vector<int> order = showingOrder(ahead, position);
    bool full = false;
    for (size_t k = 0; k < order.size() && !full; ++k) {
        const int frame = order[k];
        if (video) waitForFetch(fileEntry, frame);
        // Fetched meanwhile on the render thread, which read past it.
        if (video && justPassed(fileEntry, frame)) continue;
        const Claim claim = claimPicture(fileEntry, frame, start, bytes);
        if (claim == Claim::kSkip) continue;
        // Full and late both end the loading. Full also drops the queued tasks, since lighter
        // files are not to compete for the room.
        full = claim == Claim::kFull;
        if (claim != Claim::kClaimed) break;
        Read read = readPicture(fileEntry, frame, k + 1 < order.size() ? order[k + 1] : -1, readers, true);
        finishClaim(fileEntry, frame, read, bytes);
        if (!read.valid) {
            logUnreadableFrames(*fileEntry);
            return;
        }
    }
    if (full) mPool.removeAllTask();
    fileEntry->loading = false;
    if (!keepMemorySize(mEvictionTarget)) mPool.removeAllTask();
}

void SourceManager::loadStills(SourceData* fileEntry) {
    const bool sequence = fileEntry->kind == SourceData::kSequence;
    std::map<int, int> need;
    if (sequence) {
        getNeedLoadMap(fileEntry, need);
        SemaphoreLock data(mDataLock);
        unloadPicturesNotIn(fileEntry, need);
    } else {
        need[0] = 1;
    }
    if (sequence && (need.empty() || mUsed.load() >= mBudget)) {
        if (mUsed.load() >= mBudget) mPool.removeAllTask();
        if (!keepMemorySize(mEvictionTarget)) mPool.removeAllTask();
        return;
    }
    const long long bytes = pictureBytes(*fileEntry);
    for (const auto& entry : need) {
        const int frame = entry.first;
        {
            SemaphoreLock data(mDataLock);
            QVPixelData* picture = pictureFor(fileEntry, frame, false);
            if (picture && (picture->pixels || picture->loading)) {
                // A still that is there or on its way leaves nothing to do; a sequence goes on to
                // its next picture.
                if (!sequence) return;
                continue;
            }
            if (!fits(bytes)) {
                if (sequence) mPool.removeAllTask();
                break;
            }
            pictureFor(fileEntry, frame, true)->loading = true;
            mInFlight += bytes;
            notePeak();
        }
        int width = 0;
        int height = 0;
        ColorFormat format = kColorFormatRGBA;
        bool bottomUp = true;
        // Decoded without mDataLock, so fetches go on. The record may be unloaded in the meantime,
        // so it is looked up again below, and pixels that no record takes are freed.
        unsigned char* pixels = decodeStill(fileEntry, frame, width, height, format, bottomUp);
        {
            SemaphoreLock data(mDataLock);
            mInFlight -= bytes;
            QVPixelData* picture = pictureFor(fileEntry, frame, false);
            if (picture) picture->loading = false;
            if (!(picture && setPixelData(picture, pixels, width, height, format, bottomUp))) std::free(pixels);
        }
        if (sequence && mUsed.load() >= mBudget) {
            mPool.removeAllTask();
            break;
        }
    }
    if (!keepMemorySize(mEvictionTarget)) mPool.removeAllTask();
}

// ---------------------------------------------------------------- fetching

QVPixelData* SourceManager::copyOf(const QVPixelData& picture) {
    if (picture.decoded) {
        // A new reference to the same buffers, without copying pixels; the cache may drop its own
        // while the caller draws.
        AVFrame* again = av_frame_clone(picture.decoded);
        if (!again) return nullptr;
        QVPixelData* copy = new QVPixelData(picture);
        copy->decoded = again;
        copy->loading = false;
        copy->lent = false;
        return copy;
    }
    const size_t bytes = size_t(std::max<int64_t>(picture.size, 0));
    // Converted pixels are copied, so the cache may evict its picture at any time. The copy is not
    // marked lent, and giveBack() leaves mLent alone for it.
    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
    if (!pixels) return nullptr;
    if (bytes > 0) std::memcpy(pixels, picture.pixels, bytes);
    QVPixelData* copy = new QVPixelData(picture);
    copy->pixels = pixels;
    copy->loading = false;
    copy->lent = false;
    return copy;
}

QVPixelData* SourceManager::getDataFromManager(std::string key, int frame) {
    SourceData* fileEntry = nullptr;
    {
        SemaphoreLock data(mDataLock);
        auto k = mKeys.find(key);
        if (k == mKeys.end()) {
            VELogError("Not Find Key From Source");
            return nullptr;
        }
        auto r = mFileEntries.find(k->second);
        if (r == mFileEntries.end()) {
            VELogError("Not Find Path From Source");
            return nullptr;
        }
        fileEntry = r->second;
        if (!fileEntry->valid) {
            VELogError("sourceData invaild : %s", fileEntry->files.empty() ? r->first.c_str() : fileEntry->files.front().c_str());
            return nullptr;
        }
    }
    int index = frame;
    switch (fileEntry->kind) {
    case SourceData::kVideo:
    case SourceData::kGif:
        // Past the end the last picture holds: frame 305 of 300 gives 299, and a negative one
        // gives 0.
        if (fileEntry->frameCount > 0) index = int(std::max<int64_t>(0, std::min<int64_t>(frame, fileEntry->frameCount - 1)));
        break;
    case SourceData::kImage:
        index = 0;
        break;
    case SourceData::kSequence:
        index = std::max(0, std::min(frame, int(fileEntry->files.size()) - 1));
        break;
    default:
        return nullptr;
    }
    const bool video = fileEntry->kind == SourceData::kVideo;
    // The pictures the frames after this one need: a video picture none of
    // them shows leaves the cache with this fetch.
    std::map<int, int> later;
    if (video) {
        SemaphoreLock weights(mWeightsLock);
        // Reckoned as if the next frame were already current, so this frame's own picture appears
        // just when the window from there on shows it again.
        const long long next = mCurrentFrame.load() + 1;
        computeNeededFrames(*fileEntry, mFrameRate, next, next, mPredictMode.load(), later);
    }
    for (;;) {
        {
            SemaphoreLock data(mDataLock);
            QVPixelData* picture = pictureFor(fileEntry, index, false);
            if (picture && picture->loaded && picture->held()) {
                if (!video || later.count(index)) return copyOf(*picture);
                // Handed over without a copy: the record leaves the map and its bytes move from
                // mUsed to mLent until giveBack(). handedOut keeps the loaders from reading it
                // again.
                fileEntry->pictures.erase(index);
                fileEntry->handedOut[index] = mCurrentFrame.load();
                picture->lent = true;
                mLent += picture->size;
                mUsed -= picture->size;
                return picture;
            }
            // A loader is decoding it: wait for that picture.
            if (!(picture && picture->loading)) {
                // Marked under the same lock as the lookup, so a loader's claim skips the picture
                // while this thread decodes it.
                pictureFor(fileEntry, index, true)->loading = true;
                break;
            }
        }
        // The loop tests again after a wake or 2 ms. If the loader's read failed, the record is no
        // longer loading and this thread reads the picture itself.
        std::unique_lock<std::mutex> done(mDoneLock);
        mDone.wait_for(done, std::chrono::milliseconds(2));
    }
    return synLoadPixelData(fileEntry, index, later);
}

QVPixelData* SourceManager::synLoadPixelData(SourceData* fileEntry, int index, const std::map<int, int>& later) {
    Read read;
    int width = fileEntry->width;
    int height = fileEntry->height;
    ColorFormat format = fileEntry->colorFormat;
    bool bottomUp = false;
    const bool video = fileEntry->kind == SourceData::kVideo;
    if (video || fileEntry->kind == SourceData::kGif) {
        auto next = later.upper_bound(index);
        read = readPicture(fileEntry, index, next == later.end() ? -1 : next->first, readersWanted(fileEntry), false);
        if (!read.valid) logUnreadableFrames(*fileEntry);
    } else {
        read.pixels = decodeStill(fileEntry, index, width, height, format, bottomUp);
    }
    SemaphoreLock data(mDataLock);
    QVPixelData* picture = pictureFor(fileEntry, index, false);
    if (picture) picture->loading = false;
    if (picture && picture->held()) {
        // Stored meanwhile by a still handed in.
        read.discard();
        return copyOf(*picture);
    }
    if (!read.pixels && !read.decoded) {
        // Dropping the empty record leaves a later fetch free to try again.
        if (picture) unloadPicture(fileEntry, index);
        return nullptr;
    }
    const long long bytes = read.decoded ? decodedSize(read.decoded)
                                         : int64_t(width) * int64_t(height) * (format == kColorFormatRGB ? 3 : 4);
    // Kept when a later frame shows it (stills: when it may be shown again)
    // and it fits; else it goes to the caller alone.
    if (picture && (!video || later.count(index)) && fits(bytes)) {
        // On success the cache owns what was read and the caller gets a copy; on failure the read
        // is still whole and goes out below.
        const bool kept = video || fileEntry->kind == SourceData::kGif
                              ? storeRead(fileEntry, picture, read)
                              : setPixelData(picture, read.pixels, width, height, format, bottomUp);
        if (kept) return copyOf(*picture);
    }
    // Here the record served just to carry the loading mark, and the picture belongs to the caller
    // alone.
    if (picture) unloadPicture(fileEntry, index);
    if (video) fileEntry->handedOut[index] = mCurrentFrame.load();
    QVPixelData* out = new QVPixelData();
    fillPicture(out, read.pixels, read.decoded, width, height, format, bottomUp, bytes);
    out->time = read.time;
    out->opaque = read.opaque;
    // Lent bytes are counted when they fit the budget; a picture not marked lent takes nothing off
    // mLent in giveBack().
    if (video && fits(bytes)) {
        out->lent = true;
        mLent += bytes;
        notePeak();
    }
    return out;
}

}  // namespace Core
}  // namespace Quorvane
