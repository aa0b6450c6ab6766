#include "media/SourceManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

// ((i mod n) + n) mod n; 0 for an empty range.
int fold(long long i, long long n) {
    if (n <= 0) return 0;
    return int(((i % n) + n) % n);
}

// Offsets of a window's ends from its centre frame, by predict mode: 0 and
// above 5, then 1 and 2, then 3 (an empty window), then 4 and 5.
using WindowTable = long long[4][2];
constexpr WindowTable kWeightWindows = {{0, 20}, {-3, 17}, {20, 0}, {-17, 3}};  // [lo, hi)
constexpr WindowTable kNeedWindows = {{0, 5}, {-3, 2}, {5, 0}, {-2, 3}};        // [lo, hi]

void window(const WindowTable& table, int mode, long long centre, long long& lo, long long& hi) {
    const int row = (mode == 1 || mode == 2) ? 1 : mode == 3 ? 2 : (mode == 4 || mode == 5) ? 3 : 0;
    lo = centre + table[row][0];
    hi = centre + table[row][1];
}

double recordRate(const VideoSourceMetadata& md, int64_t frameCount) {
    if (md.mFps != 0.0) return md.mFps;
    if (md.mDuration > 0) return double(frameCount) / (double(md.mDuration) / 1000.0);
    return 0.0;
}

// The picture of a video shown `t` seconds into it: the last at or before t
// when its rate varies (t wrapped by its length when it loops), else t at its rate.
int videoPictureAt(const SourceData& record, float t, bool loop) {
    const VideoSourceMetadata& timing = record.timing;
    if (timing.mPictureTimes.empty()) return clampToInt(double(t) * record.fps + 0.001);
    return clampToInt(double(timing.pictureAt(double(t), loop)));
}

}  // namespace

SourceData::SourceData() = default;

SourceData::~SourceData() {
    for (auto& entry : pictures) {
        if (entry.second) std::free(entry.second->pixels);
        delete entry.second;
    }
    delete asyncProvider;
    delete syncProvider;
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
    mPool.stop();
    SemaphoreLock data(mDataLock);
    for (auto& entry : mRecords) delete entry.second;
    mRecords.clear();
}

// ---------------------------------------------------------------- registration

SourceData* SourceManager::addSource(const CacheSourceInfo& source, std::vector<TimeData>& ranges,
                                     Edit::VeAssetCacheMode, Edit::VeAssetReadMode readMode,
                                     const float* speed) {
    SemaphoreLock weights(mWeightsLock);
    SemaphoreLock data(mDataLock);
    return registerSource(source, ranges, readMode, speed);
}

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
            path = "no_path_image_data_" + std::to_string(mImageDataCounter++);
            inMemory = true;
        } else {
            return nullptr;
        }
    }
    if (!inMemory) path = files.front();

    SourceData* record = nullptr;
    auto found = mRecords.find(path);
    if (found != mRecords.end()) {
        record = found->second;
    } else {
        record = new SourceData();
        record->fps = source.frameRate != 0.0 ? float(source.frameRate) : mFrameRate;
        if (inMemory) {
            record->kind = SourceData::kImage;
            record->imageData = source.imageData;
            record->imageSize = int64_t(source.imageSize);
            record->frameCount = 1;
            int w = 0;
            int h = 0;
            ImageLoader::instance()->getImageInfo(reinterpret_cast<const char*>(source.imageData),
                                                  static_cast<unsigned long>(source.imageSize), w, h);
            record->width = w;
            record->height = h;
        } else {
            const int type = ImageLoader::instance()->getImageType(path);
            if (type == ImageLoader::kImageTypeNone) {
                record->kind = SourceData::kVideo;
                VideoSourceMetadata md;
                ColorFormat format = kColorFormatRGBA;
                {
                    VideoSourceProvider probe(path, nullptr);
                    md = *probe.getMetadata();
                    format = probe.outputColorFormat();
                }
                if (md.mHasVideo) {
                    prepareRotatePass(record, md);
                    record->colorFormat = format;
                    record->frameCount = md.getFrameCount();
                    record->timing.mPictureTimes = md.mPictureTimes;
                    record->timing.mDuration = md.mDuration;
                } else {
                    record->valid = false;
                    VELogError("Video not find or unsupport video format : %s", path.c_str());
                }
                record->fps = float(recordRate(md, record->frameCount));
            } else if (type == ImageLoader::kImageTypeGIF) {
                record->kind = SourceData::kGif;
                GifSourceProvider probe(path, true);
                if (probe.isValid()) {
                    VideoSourceMetadata md = *probe.getMetadata();
                    record->width = md.mWidth;
                    record->height = md.mHeight;
                    record->colorFormat = probe.outputColorFormat();
                    record->frameCount = md.getFrameCount();
                    record->fps = float(recordRate(md, record->frameCount));
                    record->gifTimes = probe.getTimeMap();
                } else {
                    record->valid = false;
                    VELogError("Gif(%s) not valid", path.c_str());
                }
            } else {
                record->frameCount = int64_t(files.size());
                record->kind = files.size() == 1 ? SourceData::kImage : SourceData::kSequence;
                int w = 0;
                int h = 0;
                if (ImageLoader::instance()->getImageInfo(path, w, h)) {
                    record->width = w;
                    record->height = h;
                    record->colorFormat = kColorFormatRGBA;
                } else {
                    record->valid = false;
                    VELogError("Could not open file: %s", path.c_str());
                }
            }
        }
        record->files = files;
        mRecords[path] = record;
    }

    mKeys[source.key] = path;
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TimeData& a, const TimeData& b) { return a.start < b.start; });
    std::unique_ptr<SourceReadMode>& use = record->uses[source.key];
    if (!use) use.reset(new SourceReadMode());
    use->ranges = ranges;
    use->readMode = readMode;
    if (speed)
        use->speed = *speed;
    else if (source.frameRate != 0.0 && record->fps != 0.0f)
        use->speed = float(source.frameRate / record->fps);
    else
        use->speed = 1.0f;
    return record;
}

void SourceManager::prepareRotatePass(SourceData* record, const VideoSourceMetadata& metadata) {
    record->width = metadata.mWidth;
    record->height = metadata.mHeight;
    if (record->rotatePass) return;
    const int a = ((int(metadata.mRotation) % 360) + 360) % 360;
    if (a < 46 || a > 315) return;
    const RotateRenderPass::RotationType turn = a < 136   ? RotateRenderPass::kRotation90
                                                : a < 226 ? RotateRenderPass::kRotation180
                                                          : RotateRenderPass::kRotation270;
    record->rotatePass = new RotateRenderPass(metadata.mWidth, metadata.mHeight, turn);
}

void SourceManager::deleteSource(std::string key) {
    SemaphoreLock weights(mWeightsLock);
    SourceData* record = nullptr;
    {
        SemaphoreLock data(mDataLock);
        auto k = mKeys.find(key);
        if (k == mKeys.end()) return;
        auto r = mRecords.find(k->second);
        if (r == mRecords.end()) return;
        record = r->second;
    }
    auto use = record->uses.find(key);
    if (use == record->uses.end()) return;
    record->uses.erase(use);
    if (!record->uses.empty()) return;
    SemaphoreLock data(mDataLock);
    unloadRecord(record);
    record->deleted = true;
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
            SourceData* record = nullptr;
            {
                SemaphoreLock data(mDataLock);
                record = registerSource(source, ranges, Edit::kVeAssetReadModeForward, nullptr);
            }
            if (!record) continue;
            mWeightGroups[showWeight(0, record)].push_back(record);
        }
    }
    if (mCurrentFrame.load() != 0) setFrameIndex(0);
    manageLoadSource();
}

// ---------------------------------------------------------------- weights

int SourceManager::computeWeight(const std::vector<TimeData>& ranges, float frameRate, long long current,
                                 long long i, int mode) {
    long long lo = 0;
    long long hi = 0;
    window(kWeightWindows, mode, i, lo, hi);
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
        long long step = 0;
        while (f < end) {
            const long long distance = std::llabs(f - i);
            if (distance <= 20) weight += 1LL << (20 - distance);
            f += step;
            step += 1;
        }
        if (f == hi) break;
    }
    if (current != i && inUse) weight += 2097152;
    return int(std::min<long long>(weight, INT_MAX));
}

int SourceManager::showWeight(long long index, SourceData* record) {
    std::vector<TimeData> all;
    for (const auto& use : record->uses) all.insert(all.end(), use.second->ranges.begin(), use.second->ranges.end());
    std::stable_sort(all.begin(), all.end(), [](const TimeData& a, const TimeData& b) { return a.start < b.start; });
    return computeWeight(all, mFrameRate, mCurrentFrame.load(), index, mPredictMode.load());
}

void SourceManager::regroup() {
    SemaphoreLock weights(mWeightsLock);
    mWeightGroups.clear();
    const long long p = mPredictIndex.load();
    for (auto& entry : mRecords) {
        if (entry.second->deleted) continue;
        mWeightGroups[showWeight(p, entry.second)].push_back(entry.second);
    }
}

void SourceManager::setFrameIndex(long long frame) {
    if (frame == mCurrentFrame.load()) return;
    mPool.removeAllTask();
    mCurrentFrame = frame;
    mPredictIndex = frame;
    regroup();
    manageLoadSource();
}

void SourceManager::setPredictIndex(long long frame) {
    if (frame == mPredictIndex.load()) return;
    mPool.removeAllTask();
    mPredictIndex = frame;
    regroup();
    manageLoadSource();
}

void SourceManager::setPredictMode(Edit::VeAssetTimeSeekPredictMode mode) { mPredictMode = mode; }

void SourceManager::updateUseLength(long long bytes) { mUsed += bytes; }

// ---------------------------------------------------------------- needed frames

int SourceManager::gifImageAt(const SourceData& record, float seconds) {
    if (record.gifTimes.empty() || !(record.fps > 0.0f)) return 0;
    // One play in whole milliseconds (the delays are), and the time rounded
    // to the millisecond, so that a time a hair before a start lands on it.
    const double period = std::round(double(record.gifTimes.size()) / double(record.fps) * 1000.0);
    if (!(period >= 1.0 && period < 9.0e15) || !std::isfinite(seconds)) return 0;
    const double ms = std::round(double(seconds) * 1000.0);
    if (!(std::fabs(ms) < 9.0e15)) return 0;
    const int64_t play = int64_t(period);
    const int64_t t = ((int64_t(ms) % play) + play) % play;
    return GifSourceProvider::imageAt(record.gifTimes, uint64_t(t));
}

void SourceManager::computeNeededFrames(const SourceData& record, float frameRate, long long c,
                                        long long p, int mode, std::map<int, int>& need) {
    if (!(frameRate > 0.0f)) return;
    const bool gif = record.kind == SourceData::kGif;
    const long long n = record.frameCount;
    for (const auto& entry : record.uses) {
        const SourceReadMode& use = *entry.second;
        for (const TimeData& r : use.ranges) {
            const long long S = roundToInt<long long>(double(frameRate) * r.start);
            const long long E = roundToInt<long long>(double(frameRate) * r.end) - 1;
            const long long O = roundToInt<long long>(double(frameRate) * r.sourceStart);
            if (p != c && S <= c && c <= E) {
                const float t = float(c + O - S) / frameRate * use.speed;
                const int index = gif ? gifImageAt(record, t) : fold(videoPictureAt(record, t, true), n);
                need[index] += 1;
            }
            long long lo = 0;
            long long hi = 0;
            window(kNeedWindows, mode, p, lo, hi);
            if (lo > E) continue;
            if (S > hi) break;
            const long long first = std::max(lo - S, 0LL) + O;
            const long long last = std::min(E, hi) - S + O;
            for (long long f = first; f <= last; ++f) {
                const float t = float(f) / frameRate * use.speed;
                const int readMode = static_cast<int>(use.readMode);
                const bool looped = readMode == 1 || readMode == 2 || readMode == 4;
                const bool reversed = readMode == 8 || readMode == 10 || readMode == 12;
                int index = gif        ? gifImageAt(record, t)
                            : reversed ? clampToInt(double(t) * record.fps + 0.001)
                                       : videoPictureAt(record, t, looped);
                if (!gif) {
                    if (looped) {
                        index = fold(index, n);
                    } else if (reversed) {
                        index = clampToInt((r.end - r.start) * record.fps) - index - 1 - int(O);
                        if (index < 0) index += int(n);
                    }
                }
                need[index] += 1;
            }
        }
    }
}

void SourceManager::getNeedLoadMap(SourceData* record, std::map<int, int>& need) {
    SemaphoreLock weights(mWeightsLock);
    computeNeededFrames(*record, mFrameRate, mCurrentFrame.load(), mPredictIndex.load(), mPredictMode.load(),
                        need);
}

int SourceManager::convertGifTimeToFrame(std::string path, float seconds) {
    SemaphoreLock data(mDataLock);
    auto found = mRecords.find(path);
    if (found == mRecords.end()) {
        VELogError("Not Find Path From Source");
        return -1;
    }
    if (found->second->kind != SourceData::kGif) return -1;
    return gifImageAt(*found->second, seconds);
}

void SourceManager::keepStill(const std::string& key, unsigned char* pixels, int width, int height,
                              ColorFormat format, bool bottomUp) {
    SemaphoreLock data(mDataLock);
    auto k = mKeys.find(key);
    auto r = k == mKeys.end() ? mRecords.end() : mRecords.find(k->second);
    if (r != mRecords.end() && r->second->kind == SourceData::kImage && !r->second->imageData) {
        QVPixelData* picture = pictureFor(r->second, 0, true);
        if (!picture->loading && setPixelData(picture, pixels, width, height, format, bottomUp)) return;
    }
    std::free(pixels);
}

std::vector<TimeData> SourceManager::getTimeRangeWithFilePath(const std::string& path, const std::string& key) {
    SemaphoreLock weights(mWeightsLock);
    SemaphoreLock data(mDataLock);
    auto found = mRecords.find(path);
    if (found == mRecords.end()) return {};
    auto use = found->second->uses.find(key);
    if (use == found->second->uses.end()) return {};
    return use->second->ranges;
}

// ---------------------------------------------------------------- memory

int SourceManager::stillKeepWeight(int width, int height) {
    const double megapixelThirds = double(width) * double(height) / 1000.0 / 1000.0 / 3.0;
    const long long shift = 20 - (static_cast<long long>(std::ceil(megapixelThirds)) + 1);
    return 1 << std::clamp<long long>(shift, 0, 20);
}

bool SourceManager::setPixelData(QVPixelData* record, unsigned char* pixels, int width, int height,
                                 ColorFormat format, bool bottomUp) {
    if (!record || !pixels || record->loaded) return false;
    record->pixels = pixels;
    record->loaded = true;
    record->width = width;
    record->height = height;
    record->format = format;
    record->bottomUp = bottomUp;
    record->size = int64_t(width) * int64_t(height) * (format == kColorFormatRGB ? 3 : 4);
    mUsed += record->size;
    return true;
}

QVPixelData* SourceManager::pictureFor(SourceData* record, int frame, bool create) {
    auto found = record->pictures.find(frame);
    if (found != record->pictures.end()) return found->second;
    if (!create) return nullptr;
    QVPixelData* picture = new QVPixelData();
    record->pictures[frame] = picture;
    return picture;
}

void SourceManager::unloadPicture(SourceData* record, int frame) {
    auto found = record->pictures.find(frame);
    if (found == record->pictures.end()) return;
    QVPixelData* picture = found->second;
    if (picture->pixels) {
        std::free(picture->pixels);
        mUsed -= picture->size;
    }
    delete picture;
    record->pictures.erase(found);
}

void SourceManager::unloadPicturesNotIn(SourceData* record, const std::map<int, int>& keep) {
    std::vector<int> frames;
    for (const auto& entry : record->pictures)
        if (keep.count(entry.first) == 0) frames.push_back(entry.first);
    for (int frame : frames) unloadPicture(record, frame);
}

void SourceManager::unloadRecord(SourceData* record) {
    unloadPicturesNotIn(record, {});
    {
        SemaphoreLock provider(record->asyncProviderLock);
        delete record->asyncProvider;
        record->asyncProvider = nullptr;
    }
    {
        SemaphoreLock provider(record->syncProviderLock);
        delete record->syncProvider;
        record->syncProvider = nullptr;
    }
}

bool SourceManager::keepMemorySize(long long target) {
    SemaphoreLock weights(mWeightsLock);
    SemaphoreLock data(mDataLock);
    if (mUsed.load() + target <= mBudget) {
        if (!mWeightGroups.empty()) {
            auto lowest = std::prev(mWeightGroups.end());
            if (lowest->first == 0)
                for (SourceData* record : lowest->second) unloadRecord(record);
        }
        return true;
    }
    for (auto group = mWeightGroups.rbegin(); group != mWeightGroups.rend(); ++group) {
        const int w = group->first;
        for (SourceData* record : group->second) {
            if (record->kind == SourceData::kImage && w > 0) {
                if (w >= stillKeepWeight(record->width, record->height)) continue;
            } else if (record->kind != SourceData::kImage && w > 524287) {
                std::map<int, int> need;
                computeNeededFrames(*record, mFrameRate, mCurrentFrame.load(), mPredictIndex.load(),
                                    mPredictMode.load(), need);
                unloadPicturesNotIn(record, need);
                continue;
            }
            unloadRecord(record);
            if (w > 0 && mUsed.load() + target < mBudget) return mUsed.load() <= mBudget;
        }
    }
    return mUsed.load() <= mBudget;
}

void SourceManager::cleanLoadSource() {
    mPool.removeAllTask();
    SemaphoreLock data(mDataLock);
    for (auto& entry : mRecords) unloadPicturesNotIn(entry.second, {});
}

void SourceManager::removeAllSource() {
    mPool.stop();
    {
        SemaphoreLock data(mDataLock);
        for (auto& entry : mRecords) delete entry.second;
        mRecords.clear();
        mKeys.clear();
        mCurrentFrame = 0;
        mUsed = 0;
    }
    SemaphoreLock weights(mWeightsLock);
    mWeightGroups.clear();
}

// ---------------------------------------------------------------- loading

void SourceManager::manageLoadSource() {
    if (!keepMemorySize(mEvictionTarget)) return;
    mPool.start();
    SemaphoreLock weights(mWeightsLock);
    for (auto& group : mWeightGroups) {
        if (group.first <= 0) continue;
        for (SourceData* record : group.second) {
            if (record->kind == SourceData::kImage &&
                int64_t(record->width) * int64_t(record->height) * 4 > kMinimumBudget)
                continue;
            mPool.addTask([this, record] { loadSource(record); });
        }
    }
}

BaseVideoSourceProvider* SourceManager::makeProvider(SourceData* record) {
    const std::string& path = record->files.front();
    if (record->kind == SourceData::kGif) return new GifSourceProvider(path, true);
    return new VideoSourceProvider(path, nullptr);
}

unsigned char* SourceManager::decodeStill(SourceData* record, int fileIndex, int& width, int& height,
                                          ColorFormat& format, bool& bottomUp) {
    if (record->imageData && record->files.empty())
        return ImageLoader::instance()->load(const_cast<unsigned char*>(record->imageData),
                                             static_cast<unsigned int>(record->imageSize), width, height,
                                             format, bottomUp);
    if (fileIndex < 0 || size_t(fileIndex) >= record->files.size()) return nullptr;
    return ImageLoader::instance()->load(record->files[size_t(fileIndex)], width, height, format, bottomUp);
}

void SourceManager::loadSource(SourceData* record) {
    if (!record || !record->valid) return;
    switch (record->kind) {
    case SourceData::kVideo:
    case SourceData::kGif:
        loadFrames(record);
        return;
    case SourceData::kSequence:
    case SourceData::kImage:
        loadStills(record);
        return;
    default:
        return;
    }
}

void SourceManager::loadFrames(SourceData* record) {
    const bool video = record->kind == SourceData::kVideo;
    std::map<int, int> need;
    getNeedLoadMap(record, need);
    {
        SemaphoreLock data(mDataLock);
        unloadPicturesNotIn(record, need);
    }
    if (record->loading.exchange(true)) return;
    const long long start = mCurrentFrame.load() + 5;
    if (!need.empty() && (!video || mUsed.load() < mBudget)) {
        for (const auto& entry : need) {
            const int frame = entry.first;
            {
                SemaphoreLock data(mDataLock);
                if (pictureFor(record, frame, true)->pixels) continue;
            }
            if (video && start < mCurrentFrame.load()) break;
            unsigned char* pixels = nullptr;
            double time = -1.0;
            {
                SemaphoreLock provider(record->asyncProviderLock);
                if (!record->asyncProvider) record->asyncProvider = makeProvider(record);
                if (!record->asyncProvider->isValid()) {
                    if (video)
                        VELogError("Video not find or unsupport video format : %s", record->files.front().c_str());
                    else
                        VELogError("GIF is invaild : %s", record->files.front().c_str());
                    return;
                }
                // A failed read leaves the previous frame in the decoder.
                if (record->asyncProvider->readNextFrame(mManager, frame))
                    pixels = record->asyncProvider->getCurrentFrameData();
                if (pixels && video) time = static_cast<VideoSourceProvider*>(record->asyncProvider)->currentPictureTime();
            }
            if (pixels) {
                SemaphoreLock data(mDataLock);
                QVPixelData* picture = pictureFor(record, frame, false);
                if (!(picture && !picture->pixels &&
                      setPixelData(picture, pixels, record->width, record->height, record->colorFormat, false)))
                    std::free(pixels);
                else
                    picture->time = time;
            }
            if (video && mUsed.load() >= mBudget) {
                mPool.removeAllTask();
                break;
            }
        }
    } else if (video && mUsed.load() >= mBudget) {
        mPool.removeAllTask();
    }
    record->loading = false;
    if (!keepMemorySize(mEvictionTarget)) mPool.removeAllTask();
}

void SourceManager::loadStills(SourceData* record) {
    const bool sequence = record->kind == SourceData::kSequence;
    std::map<int, int> need;
    if (sequence) {
        getNeedLoadMap(record, need);
        SemaphoreLock data(mDataLock);
        unloadPicturesNotIn(record, need);
    } else {
        need[0] = 1;
    }
    if (sequence && (need.empty() || mUsed.load() >= mBudget)) {
        if (mUsed.load() >= mBudget) mPool.removeAllTask();
        if (!keepMemorySize(mEvictionTarget)) mPool.removeAllTask();
        return;
    }
    for (const auto& entry : need) {
        const int frame = entry.first;
        {
            SemaphoreLock data(mDataLock);
            QVPixelData* picture = pictureFor(record, frame, true);
            if (picture->pixels || picture->loading) {
                if (!sequence) return;
                continue;
            }
            picture->loading = true;
        }
        int width = 0;
        int height = 0;
        ColorFormat format = kColorFormatRGBA;
        bool bottomUp = true;
        unsigned char* pixels = decodeStill(record, frame, width, height, format, bottomUp);
        {
            SemaphoreLock data(mDataLock);
            QVPixelData* picture = pictureFor(record, frame, false);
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
    const size_t bytes = size_t(std::max<int64_t>(picture.size, 0));
    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
    if (!pixels) return nullptr;
    if (bytes > 0) std::memcpy(pixels, picture.pixels, bytes);
    QVPixelData* copy = new QVPixelData(picture);
    copy->pixels = pixels;
    copy->loading = false;
    return copy;
}

QVPixelData* SourceManager::getDataFromManager(std::string key, int frame) {
    SourceData* record = nullptr;
    {
        SemaphoreLock data(mDataLock);
        auto k = mKeys.find(key);
        if (k == mKeys.end()) {
            VELogError("Not Find Key From Source");
            return nullptr;
        }
        auto r = mRecords.find(k->second);
        if (r == mRecords.end()) {
            VELogError("Not Find Path From Source");
            return nullptr;
        }
        record = r->second;
        if (!record->valid) {
            VELogError("sourceData invaild : %s", record->files.empty() ? r->first.c_str() : record->files.front().c_str());
            return nullptr;
        }
        QVPixelData* picture = pictureFor(record, frame, false);
        if (picture && picture->loaded && picture->pixels) return copyOf(*picture);
    }
    return synLoadPixelData(record, frame);
}

QVPixelData* SourceManager::synLoadPixelData(SourceData* record, int frame) {
    unsigned char* pixels = nullptr;
    int key = frame;
    int width = record->width;
    int height = record->height;
    ColorFormat format = record->colorFormat;
    bool bottomUp = false;
    double time = -1.0;
    switch (record->kind) {
    case SourceData::kVideo:
    case SourceData::kGif: {
        SemaphoreLock provider(record->syncProviderLock);
        if (!record->syncProvider) record->syncProvider = makeProvider(record);
        if (!record->syncProvider->isValid()) {
            if (record->kind == SourceData::kVideo)
                VELogError("Video not find or unsupport video format : %s", record->files.front().c_str());
            else
                VELogError("GIF is invaild : %s", record->files.front().c_str());
            return nullptr;
        }
        const int64_t count = record->syncProvider->getMetadata()->getFrameCount();
        key = int(std::max<int64_t>(0, std::min<int64_t>(frame, count - 1)));
        if (record->syncProvider->readNextFrame(mManager, key)) pixels = record->syncProvider->getCurrentFrameData();
        if (pixels && record->kind == SourceData::kVideo)
            time = static_cast<VideoSourceProvider*>(record->syncProvider)->currentPictureTime();
        break;
    }
    case SourceData::kImage:
        key = 0;
        pixels = decodeStill(record, 0, width, height, format, bottomUp);
        break;
    case SourceData::kSequence:
        key = std::max(0, std::min(frame, int(record->files.size()) - 1));
        pixels = decodeStill(record, key, width, height, format, bottomUp);
        break;
    default:
        return nullptr;
    }
    if (!pixels) return nullptr;
    SemaphoreLock data(mDataLock);
    QVPixelData* picture = pictureFor(record, key, true);
    if (!setPixelData(picture, pixels, width, height, format, bottomUp))
        std::free(pixels);
    else
        picture->time = time;
    return picture->pixels ? copyOf(*picture) : nullptr;
}

}  // namespace Core
}  // namespace Quorvane
