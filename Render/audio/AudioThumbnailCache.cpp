/*
 * Keeps saved thumbnails as byte blocks found by hash, and runs the thread on which thumbnails are
 * built. Storing finds or makes an entry and lets the thumbnail write itself into the entry's
 * block; loading refreshes the entry's time and lets the thumbnail read the block back. A miss on
 * load, and the end of a store, go on to two virtual hooks that do nothing here. One lock guards
 * the list, and the two search helpers rely on their caller holding it.
 */
#include "audio/AudioThumbnailCache.h"

#include <algorithm>

#include "audio/AudioThumbnail.h"
#include "audio/MemoryInputStream.h"
#include "audio/MemoryOutputStream.h"
#include "foundation/TimeDuration.h"

namespace Quorvane {
namespace Audio {

AudioThumbnailCache::Entry::Entry(int64_t h) : hash(h), lastUsed(Core::TimeDuration::getMillNow()) {}

AudioThumbnailCache::AudioThumbnailCache(int maxThumbs) : thread("thumb cache"), maxNumThumbsToStore(maxThumbs) {
    thread.startThread();
}

AudioThumbnailCache::~AudioThumbnailCache() {
    // The thread is told to stop before the entries are dropped.
    thread.stopThread(2000);
    clear();
}

void AudioThumbnailCache::clear() {
    ScopedLock sl(lock);
    thumbs.clear();
}

AudioThumbnailCache::Entry* AudioThumbnailCache::findThumbFor(int64_t hashCode) const {
    for (size_t i = thumbs.size(); i-- > 0;)
        if (thumbs[i]->hash == hashCode) return thumbs[i].get();
    return nullptr;
}

int AudioThumbnailCache::findOldestThumb() const {
    int oldest = 0;
    int64_t oldestTime = 0;
    for (int i = int(thumbs.size()); --i >= 0;) {
        const Entry& e = *thumbs[size_t(i)];
        // The last entry seeds the minimum, and the strict comparison keeps the higher index on a
        // tie: times 50, 20, 20 give index 2.
        if (i == int(thumbs.size()) - 1 || e.lastUsed < oldestTime) {
            oldest = i;
            oldestTime = e.lastUsed;
        }
    }
    return oldest;
}

bool AudioThumbnailCache::loadThumb(AudioThumbnailBase& thumb, int64_t hashCode) {
    ScopedLock sl(lock);
    if (Entry* e = findThumbFor(hashCode)) {
        e->lastUsed = Core::TimeDuration::getMillNow();
        MemoryInputStream in(e->data, false);
        return thumb.loadFrom(in);
    }
    return loadNewThumb(thumb, hashCode);
}

void AudioThumbnailCache::storeThumb(const AudioThumbnailBase& thumb, int64_t hashCode) {
    ScopedLock sl(lock);
    Entry* e = findThumbFor(hashCode);
    // With a limit of 0 or less no entry is made, yet the hook below still runs.
    if (e == nullptr && maxNumThumbsToStore > 0) {
        auto fresh = std::make_unique<Entry>(hashCode);
        e = fresh.get();
        if (int(thumbs.size()) < maxNumThumbsToStore)
            thumbs.push_back(std::move(fresh));
        else
            thumbs[size_t(findOldestThumb())] = std::move(fresh);
    }
    if (e != nullptr) {
        MemoryOutputStream out(e->data, false);
        thumb.saveTo(out);
    }
    // The hook runs with the lock held, so a slow override holds up other users of the cache.
    saveNewlyFinishedThumbnail(thumb, hashCode);
}

void AudioThumbnailCache::removeThumb(int64_t hashCode) {
    ScopedLock sl(lock);
    thumbs.erase(std::remove_if(thumbs.begin(), thumbs.end(),
                                [hashCode](const std::unique_ptr<Entry>& e) { return e->hash == hashCode; }),
                 thumbs.end());
}

void AudioThumbnailCache::saveNewlyFinishedThumbnail(const AudioThumbnailBase&, int64_t) {}

bool AudioThumbnailCache::loadNewThumb(AudioThumbnailBase&, int64_t) { return false; }

}  // namespace Audio
}  // namespace Quorvane
