// Keeps saved thumbnails in memory under a 64-bit hash, least recently used
// first out, and owns the "thumb cache" thread that builds thumbnails. A
// derived cache may also persist thumbnails elsewhere. Thumbnails that use
// the cache must be deleted before it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/QVCommon.h"
#include "audio/CriticalSection.h"
#include "audio/MemoryBlock.h"
#include "audio/TimeSliceThread.h"

namespace Quorvane {
namespace Audio {

class AudioThumbnailBase;

class VE_EXPORT AudioThumbnailCache {
public:
    explicit AudioThumbnailCache(int maxNumThumbsToStore);
    virtual ~AudioThumbnailCache();

    AudioThumbnailCache(const AudioThumbnailCache&) = delete;
    AudioThumbnailCache& operator=(const AudioThumbnailCache&) = delete;

    void clear();
    // Loads the thumbnail stored under the hash; false when there is none
    // or it cannot be read.
    bool loadThumb(AudioThumbnailBase& thumb, int64_t hashCode);
    void storeThumb(const AudioThumbnailBase& thumb, int64_t hashCode);
    void removeThumb(int64_t hashCode);

    TimeSliceThread& getTimeSliceThread() { return thread; }

protected:
    // Called after a thumbnail has been stored.
    virtual void saveNewlyFinishedThumbnail(const AudioThumbnailBase& thumb, int64_t hashCode);
    // Asked for a thumbnail that is not in memory.
    virtual bool loadNewThumb(AudioThumbnailBase& thumb, int64_t hashCode);

private:
    struct Entry {
        explicit Entry(int64_t h);
        int64_t hash;
        int64_t lastUsed;
        MemoryBlock data;
    };

    Entry* findThumbFor(int64_t hashCode) const;
    int findOldestThumb() const;

    TimeSliceThread thread;
    std::vector<std::unique_ptr<Entry>> thumbs;
    CriticalSection lock;
    int maxNumThumbsToStore;
};

}  // namespace Audio
}  // namespace Quorvane
