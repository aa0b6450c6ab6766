// The source cache: decodes the pictures of file footage (videos, stills,
// image sequences, GIFs) ahead of the frame being drawn on three loader
// threads, keeps them within a byte budget and hands them to the footage
// sources. Every file is one file entry shared by all sources that show it; the
// file entries are weighted by how much of the coming frames use them and are
// loaded, trimmed or dropped in weight order. A picture that is not cached
// when asked for is decoded on the calling thread.
//
// A video or GIF file entry reads its file through its own decoders, each reading
// forward from where it stopped; the loader threads and the fetches on the
// drawing thread share them, and a picture one side is decoding is waited for
// by the other, so no picture is decoded twice. A video picture no later
// frame needs leaves the cache with the fetch instead of being copied.
//
// Video pictures are kept as decoded (see keepVideosDecoded) and converted to
// RGBA only when drawn, or else converted as they are read.
//
// The budget counts the pictures stored and those being decoded into the
// cache; nothing is stored or decoded ahead beyond it.
//
// Lock order: weights lock, then data lock, then a file entry's provider lock. No
// decoding happens under the data lock, and no provider lock is held while
// the data lock is taken.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Semaphore.h"
#include "media/ThreadPool.h"
#include "media/TimeData.h"
#include "media/VideoSourceMetadata.h"

struct AVFrame;

namespace Quorvane {
namespace Edit {

enum VeAssetCacheMode : int32_t { kVeAssetCacheModeDefault = 1 };
// 1, 2, 4: forward; 8, 10, 12: reverse.
enum VeAssetReadMode : int32_t { kVeAssetReadModeForward = 1, kVeAssetReadModeReverse = 8 };
// 0: the 20 frames from the index on; 1, 2: 3 before to 17 after; 3: none;
// 4, 5: 17 before to 3 after.
enum VeAssetTimeSeekPredictMode : int32_t { kVeAssetPredictForward = 0, kVeAssetPredictNone = 3 };

}  // namespace Edit

namespace Core {

class BaseVideoSourceProvider;
class RenderManager;
class RotateRenderPass;

// One decoded picture.
struct QVPixelData {
    unsigned char* pixels = nullptr;  // malloc'ed
    bool loaded = false;
    bool loading = false;
    int32_t width = 0;
    int32_t height = 0;
    int64_t size = 0;  // bytes counted against the budget
    ColorFormat format = kColorFormatNone;
    bool bottomUp = false;
    double time = -1.0;  // video: seconds of the picture from the first; -1 when not known
    bool opaque = false; // video: converted from a picture without alpha, its stream's pictures all so far
    bool lent = false;   // handed out and counted in the budget until given back
    // Video: the decoded picture itself (a reference), held instead of
    // pixels; `format` is what it converts to.
    AVFrame* decoded = nullptr;
    bool held() const { return pixels != nullptr || decoded != nullptr; }
};

// One footage source's use of a file entry.
struct SourceReadMode {
    std::vector<TimeData> ranges;  // sorted by start
    Edit::VeAssetReadMode readMode = Edit::kVeAssetReadModeForward;
    float speed = 1.0f;
};

// One file of the cache.
struct SourceData {
    enum Kind : int32_t { kVideo = 1, kImage = 2, kSequence = 3, kGif = 4 };

    SourceData();
    ~SourceData();
    SourceData(const SourceData&) = delete;
    SourceData& operator=(const SourceData&) = delete;

    std::map<std::string, std::unique_ptr<SourceReadMode>> uses;  // by footage-source key
    int32_t kind = 0;
    std::vector<std::string> files;
    std::map<int32_t, QVPixelData*> pictures;  // by frame, image or file index
    std::atomic<bool> deleted{false};
    std::atomic<bool> valid{true};
    int32_t width = 0;
    int32_t height = 0;
    float fps = 1.0f;
    int64_t frameCount = 0;
    const unsigned char* imageData = nullptr;  // not owned
    int64_t imageSize = 0;
    std::map<uint64_t, int32_t> gifTimes;  // start in ms -> image index, one play
    VideoSourceMetadata timing;            // a video's picture times, length and pixel aspect
    // A decoder of a video or GIF file entry and where it stands.
    struct Stream {
        BaseVideoSourceProvider* provider = nullptr;
        long long position = -1;  // the index it read last; -1 before the first read
        long long usedAt = -1;    // the frame being drawn when it last read
    };
    Semaphore providerLock{1};     // guards the streams
    std::vector<Stream> streams;  // one per place the file is read at
    // Video pictures that left the cache with a fetch, and the frame being
    // drawn then; guarded by the data lock.
    std::map<int32_t, long long> handedOut;
    std::atomic<bool> loading{false};
    ColorFormat colorFormat = kColorFormatRGBA;
    RotateRenderPass* rotatePass = nullptr;
    // A video whose pictures are kept as decoded, and the size of the last one.
    std::atomic<bool> keepDecoded{false};
    std::atomic<long long> decodedBytes{0};
};

// What the cache reads of a footage source.
struct CacheSourceInfo {
    int32_t sourceType = 0;  // only 1, a media file, is cached
    std::string key;
    std::string mainFile;
    std::vector<std::string> files;  // an image sequence's files
    const unsigned char* imageData = nullptr;
    uint64_t imageSize = 0;
    double frameRate = 0.0;  // 0: the content's own
};

// What the cache reads of a loaded scene when it starts.
struct CacheSceneInfo {
    RenderManager* manager = nullptr;  // handed to the frame providers
    std::vector<CacheSourceInfo> sources;
    // Per source key, where the source is on screen over the whole render.
    std::map<std::string, std::vector<TimeData>> ranges;
    float frameRate = 0.0f;  // the template's
};

class SourceManager {
public:
    static constexpr long long kMinimumBudget = 52428800;  // 50 MiB

    explicit SourceManager(long long budget);
    ~SourceManager();
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;

    // Registers the file sources that are on screen and starts loading.
    void loadFromManager(const CacheSceneInfo& scene);
    // Creates or updates the file entry of the source's file; null when the
    // source is not cached.
    SourceData* addSource(const CacheSourceInfo& source, std::vector<TimeData>& ranges,
                          Edit::VeAssetCacheMode cacheMode, Edit::VeAssetReadMode readMode,
                          const float* speed);
    void deleteSource(std::string key);
    // The picture (malloc'ed pixels or a decoded picture, freed by the
    // receiver with freePicture), decoded here on a miss; null on failure. A
    // video picture that no coming frame needs leaves the cache, others are
    // copied (a decoded picture: referenced again).
    QVPixelData* getDataFromManager(std::string key, int frame);
    // The GIF image shown at `seconds`: each image from its own start to the
    // next; -1 when the path has no file entry or is no GIF.
    int convertGifTimeToFrame(std::string path, float seconds);
    // Takes a still decoded elsewhere as the picture of the key's single
    // image, unless one is stored or being decoded; frees what it does not take.
    void keepStill(const std::string& key, unsigned char* pixels, int width, int height,
                   ColorFormat format, bool bottomUp);
    // Takes back a video picture handed out, once drawn: its buffer serves
    // a later picture while the budget has room, else it is freed. Deletes
    // the file entry. A picture that left the cache counts in the budget until
    // it comes back here.
    void giveBack(QVPixelData* picture);
    std::vector<TimeData> getTimeRangeWithFilePath(const std::string& path, const std::string& key);
    // The videos a picture of which was refused for its size while decoding
    // (any thread), in the order met.
    std::vector<std::string> refusedPictureFiles();

    // The next frame to be drawn: drops queued loads and schedules new ones.
    void setFrameIndex(long long frame);
    void setPredictIndex(long long frame);
    void setPredictMode(Edit::VeAssetTimeSeekPredictMode mode);
    void updateUseLength(long long bytes);
    void removeAllSource();
    void cleanLoadSource();
    // The template's frame rate (also set by loadFromManager).
    void setFrameRate(float fps) { mFrameRate = fps; }
    // Videos registered from now on keep their pictures as decoded: they are
    // converted to RGBA where they are drawn, as without the cache, and a
    // picture of one shown as the whole frame may go to the writer as it is.
    void keepVideosDecoded(bool keep) { mKeepVideosDecoded = keep; }
    // Frees a picture's pixels or decoded picture, and the picture.
    static void freePicture(QVPixelData* picture);

    // Stores the pixels when there are some and the file entry holds none yet;
    // false leaves them with the caller.
    bool setPixelData(QVPixelData* pictureEntry, unsigned char* pixels, int width, int height,
                      ColorFormat format, bool bottomUp);

    long long budget() const { return mBudget; }
    long long evictionTarget() const { return mEvictionTarget; }
    long long usedBytes() const { return mUsed.load(); }
    // Bytes of the pictures being decoded into the cache.
    long long inFlightBytes() const { return mInFlight.load(); }
    // The most bytes stored, being decoded and kept spare at once so far.
    long long peakBytes() const { return mPeak.load(); }
    // Decoders the file entry holds.
    size_t streamCount(SourceData* fileEntry);
    long long currentFrame() const { return mCurrentFrame.load(); }

    // The computations behind weights, needed frames and GIF times.
    static int computeWeight(const std::vector<TimeData>& sortedRanges, float frameRate,
                             long long currentFrame, long long index, int predictMode);
    // Reads the file entry's uses: the caller holds the weights lock.
    static void computeNeededFrames(const SourceData& fileEntry, float frameRate, long long currentFrame,
                                    long long predictIndex, int predictMode, std::map<int, int>& need);
    static int gifImageAt(const SourceData& fileEntry, float seconds);
    // The keep threshold of a still of width x height in eviction.
    static int stillKeepWeight(int width, int height);

private:
    SourceData* registerSource(const CacheSourceInfo& source, std::vector<TimeData>& ranges,
                               Edit::VeAssetReadMode readMode, const float* speed);
    void prepareRotatePass(SourceData* fileEntry, const VideoSourceMetadata& metadata);
    int showWeight(long long index, SourceData* fileEntry);
    void regroup();
    void getNeedLoadMap(SourceData* fileEntry, std::map<int, int>& need);
    bool keepMemorySize(long long target);
    void manageLoadSource();
    void loadSource(SourceData* fileEntry);
    void loadFrames(SourceData* fileEntry);
    void loadStills(SourceData* fileEntry);
    QVPixelData* synLoadPixelData(SourceData* fileEntry, int index, const std::map<int, int>& later);
    BaseVideoSourceProvider* makeProvider(SourceData* fileEntry);
    // What a read gives: malloc'ed pixels, or the decoded picture of a
    // file entry that keeps them; neither when nothing was read.
    struct Read {
        unsigned char* pixels = nullptr;
        AVFrame* decoded = nullptr;
        double time = -1.0;
        bool valid = true;  // false: the file cannot be decoded
        bool opaque = false;
        void discard();
    };
    // Reads picture `index` on the stream that reaches it forward, else on a
    // new one while fewer than `readers` exist, else on the one used least
    // lately. Holds the provider lock. For a `loader`, nothing for a video
    // picture just behind a decoder (see justPassed), which is left unread.
    Read readPicture(SourceData* fileEntry, int index, int next, int readers, bool loader);
    // Stores what a video or GIF read gave as the picture when it holds
    // none; false leaves it with the caller.
    bool storeRead(SourceData* fileEntry, QVPixelData* picture, Read& read);
    // The steps of loadFrames: drops the pictures outside the file entry's
    // window and gives those in it that are not handed out; ...
    std::map<int, int> trimToWindow(SourceData* fileEntry);
    // ... waits (a second at most) for a fetch on the render thread reading
    // the picture, so that the next read does not move the decoder past it;
    void waitForFetch(SourceData* fileEntry, int frame);
    enum class Claim { kSkip, kFull, kLate, kClaimed };
    // ... marks the picture as being loaded unless it is held, loading or
    // handed out (kSkip), the budget has no room (kFull) or the frame being
    // drawn passed `start` (kLate, videos); ...
    Claim claimPicture(SourceData* fileEntry, int frame, long long start, long long bytes);
    // ... and stores the picture read, waking those waiting for it.
    void finishClaim(SourceData* fileEntry, int frame, Read& read, long long bytes);
    // A video picture just behind where a decoder of the file entry stands, and
    // no decoder reaches it by reading on: reading it would seek back.
    bool justPassed(SourceData* fileEntry, int index);
    // Places the file entry's file is read at around the frame being drawn (at
    // least 1; 1 for GIFs). Holds the weights lock.
    int readersWanted(SourceData* fileEntry);
    // The pictures the file entry keeps: those of the frame being drawn and the
    // coming ones (a video's up to the one the loaders read last). Holds the
    // weights lock.
    void keepWindow(const SourceData& fileEntry, std::map<int, int>& keep);
    // Room for `bytes` more within the budget.
    bool fits(long long bytes) const {
        // A spare buffer of the size serves the picture.
        const long long spare = std::max(0LL, mSpareBytes.load() - bytes);
        return mUsed.load() + mInFlight.load() + mLent.load() + spare + bytes <= mBudget;
    }
    // A buffer of `bytes`: a spare one of that size, else a new one.
    unsigned char* buffer(size_t bytes);
    void notePeak();
    // Bytes an RGBA (or RGB) picture of the file entry takes.
    static long long pictureBytes(const SourceData& fileEntry);
    // Bytes reserved while a picture of the file entry is read: a decoded
    // picture's size once one was read.
    static long long readBytes(const SourceData& fileEntry);
    // Decodes a still from memory or file; null on failure.
    unsigned char* decodeStill(SourceData* fileEntry, int fileIndex, int& width, int& height,
                               ColorFormat& format, bool& bottomUp);
    QVPixelData* pictureFor(SourceData* fileEntry, int frame, bool create);
    void unloadPicture(SourceData* fileEntry, int frame);
    // Unloads every picture whose frame is not a key of `keep`.
    void unloadPicturesNotIn(SourceData* fileEntry, const std::map<int, int>& keep);
    void unloadFileEntry(SourceData* fileEntry);
    static QVPixelData* copyOf(const QVPixelData& picture);

    RenderManager* mManager = nullptr;
    long long mBudget;
    std::atomic<long long> mUsed{0};
    std::atomic<long long> mInFlight{0};
    std::atomic<long long> mPeak{0};
    // Buffers given back, counted in the budget beside the pictures.
    std::mutex mSpareLock;
    std::vector<std::pair<unsigned char*, size_t>> mSpare;
    std::atomic<long long> mSpareBytes{0};
    std::atomic<long long> mLent{0};  // pictures handed out, not yet given back
    // Signalled when a picture being decoded is stored or dropped.
    std::mutex mDoneLock;
    std::condition_variable mDone;
    std::mutex mRefusedLock;
    std::vector<std::string> mRefusedFiles;  // see refusedPictureFiles
    long long mEvictionTarget;
    std::atomic<long long> mCurrentFrame{-1};
    float mFrameRate = 0.0f;
    bool mKeepVideosDecoded = false;  // see keepVideosDecoded
    int32_t mImageDataCounter = 0;
    std::map<std::string, SourceData*> mFileEntries;
    std::map<std::string, std::string> mKeys;
    std::map<int32_t, std::vector<SourceData*>, std::greater<int32_t>> mWeightGroups;
    std::atomic<int32_t> mPredictMode{0};
    std::atomic<long long> mPredictIndex{-1};
    ThreadPool mPool;
    Semaphore mDataLock{1};
    Semaphore mWeightsLock{1};
};

}  // namespace Core
}  // namespace Quorvane
