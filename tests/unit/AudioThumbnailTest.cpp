/*
 * Checks how audio is reduced to minimum and maximum pairs, how thumbnails are saved and loaded,
 * and how the cache shares finished or partial ones. Samples enter either directly through
 * addBlock() or from a reader that the cache's background thread drains in slices; a thumbnail
 * takes ownership of the reader it is given. Two thumbnails are compared through their saved
 * bytes, which hold the header and the levels. Since loading goes on in the background, the tests
 * poll for completion before they look at the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/AudioFFmpegReader.h"
#include "audio/AudioThumbnail.h"
#include "audio/AudioThumbnailCache.h"
#include "audio/MemoryInputStream.h"
#include "audio/MemoryOutputStream.h"

using namespace Quorvane::Audio;

namespace {

using Bytes = std::vector<uint8_t>;

// A float reader whose sample k of channel c is fn(k, c); counts its reads
// and can be slowed down.
class FunctionReader : public AudioReader {
public:
    // Held by shared pointer because the thumbnail deletes its reader: the test can still see the
    // counts and the deletion afterwards. The fields are atomic since reads happen on the
    // background thread.
    struct Probe {
        std::atomic<int> reads{0};
        std::atomic<bool> deleted{false};
        // Lowest start position of any read so far; it begins at INT64_MAX so that the first read
        // always replaces it.
        std::atomic<int64_t> firstStart{INT64_MAX};
    };

    FunctionReader(int channels, int64_t length, std::function<float(int64_t, int)> f,
                   std::shared_ptr<Probe> p = std::make_shared<Probe>(), int delayMs = 0)
        : fn(std::move(f)), probe(std::move(p)), delay(delayMs) {
        // At 1000 samples a second, a time in seconds times 1000 is the sample index: 100000
        // samples last 100 seconds.
        sampleRate = 1000.0;
        numChannels = channels;
        lengthInSamples = length;
        floatSamples = true;
        bitsPerSample = 32;
    }
    ~FunctionReader() override { probe->deleted = true; }

    bool readSamples(int** dest, int destCount, int destOffset, int64_t start, int n) override {
        ++probe->reads;
        if (start < probe->firstStart) probe->firstStart = start;
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        for (int c = 0; c < destCount; ++c) {
            // A null entry marks a channel the caller does not want.
            if (dest[c] == nullptr) continue;
            // The interface passes int pointers, but floatSamples is set, so the same 32-bit slots
            // are filled with floats. destOffset counts samples, not bytes.
            float* out = reinterpret_cast<float*>(dest[c]) + destOffset;
            // Positions from the end of the source on are filled with silence, so a read across
            // the end still succeeds and leaves no stale data.
            for (int i = 0; i < n; ++i) out[i] = start + i < lengthInSamples ? fn(start + i, c) : 0.0f;
        }
        return true;
    }

    std::function<float(int64_t, int)> fn;
    std::shared_ptr<Probe> probe;
    int delay;
};

Bytes saved(const AudioThumbnailBase& thumb) {
    MemoryOutputStream out;
    thumb.saveTo(out);
    // The bytes are copied out because the stream, and the data it holds, ends with this function.
    const auto* p = static_cast<const uint8_t*>(out.getData());
    return Bytes(p, p + out.getDataSize());
}

bool load(AudioThumbnailBase& thumb, const Bytes& bytes) {
    MemoryInputStream in(bytes.data(), bytes.size(), false);
    return thumb.loadFrom(in);
}

int32_t int32At(const Bytes& b, size_t at) {
    int32_t v;
    // Copied rather than cast, so the offset needs no alignment. The value is taken in the
    // machine's byte order.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

int64_t int64At(const Bytes& b, size_t at) {
    int64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// Polls until the condition holds or ten seconds have passed.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check, for a condition that came true during the final sleep.
    return condition();
}

TEST(AudioThumbnailTest, MinMaxValueFromFloatRanges) {
    // Each bound is scaled by 127, rounded and clamped to a signed byte, and the maximum is kept
    // above the minimum. For 0.5 both become 64, so the maximum moves to 65; for 1.0 it cannot
    // pass 127, so the minimum drops to 126. Silence thus becomes 0 and 1, which differs from the
    // 0 and 0 saved for an entry that was never filled. -128 comes only from clamping, as in -2.0
    // * 127 = -254.
    const struct {
        float lo, hi;
        int min, max;
    } cases[] = {
        {0.0f, 0.0f, 0, 1},                            // silence
        {-1.0f, 1.0f, -127, 127},                      // full scale
        {1.0f, 1.0f, 126, 127},                        // constant full scale lowers the minimum
        {0.5f, 0.5f, 64, 65},                          // 63.5 rounds to even, then the maximum is raised
        {-2.5f / 127.0f, 6.5f / 127.0f, -2, 6},        // halves round to even, not away from zero
        {-2.0f, 3.0f, -128, 127},                      // clamped
    };
    for (const auto& c : cases) {
        MinMaxValue v;
        v.setFloat(Range<float>(c.lo, c.hi));
        EXPECT_EQ(v.getMinValue(), c.min) << c.lo << " " << c.hi;
        EXPECT_EQ(v.getMaxValue(), c.max) << c.lo << " " << c.hi;
    }
}


TEST(AudioThumbnailTest, DirectBlocksAndQueries) {
    AudioThumbnailCache cache(4);
    AudioThumbnail thumb(4, cache);
    float lo = 1, hi = 1;
    thumb.getApproximateMinMax(0, 1, 0, lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(thumb.getTotalLength(), 0.0);

    thumb.reset(2, 1024.0, 16);
    AudioBuffer<float> buffer(2, 8);
    // The nines at both ends lie outside the six samples used first; had the offset or the count
    // been wrong, they would show up as 127 in the results.
    const float left[8] = {9, 0.5f, -0.5f, 0.25f, 0, 1, 1, 9};
    const float right[8] = {9, 0, 0, 0, 0, -1, -1, 9};
    std::memcpy(buffer.getWritePointer(0), left, sizeof left);
    std::memcpy(buffer.getWritePointer(1), right, sizeof right);

    // Six samples from offset 1 at sample 4 fill entries 1 and 2 (the second
    // from two samples); they do not follow what is finished, so nothing is.
    thumb.addBlock(4, buffer, 1, 6);
    EXPECT_EQ(thumb.getNumSamplesFinished(), 0);
    EXPECT_FALSE(thumb.isFullyLoaded());

    const double t = 1.0 / 1024.0;  // one sample
    // Times become entry indexes, four samples each: 4 * t is entry 1 and 8 * t is entry 2, with
    // the end entry included. Stored bytes come back divided by 128. A minimum above the maximum
    // marks a range with nothing written, and such entries do not affect a wider range. In the
    // left channel, entry 1 spans -0.5 to 0.5, and ±63.5 rounds to ±64.
    const struct {
        double start, end;
        int channel;
        float min, max;
    } queries[] = {
        {4 * t, 4 * t, 0, -64 / 128.0f, 64 / 128.0f},
        {4 * t, 8 * t, 0, -64 / 128.0f, 127 / 128.0f},
        {8 * t, 8 * t, 1, -127 / 128.0f, -126 / 128.0f},
        {4 * t, 4 * t, 1, 0.0f, 1 / 128.0f},
        {12 * t, 12 * t, 0, 1 / 128.0f, 0.0f},  // never written: empty
        {-1.0, 1.0, 0, -64 / 128.0f, 127 / 128.0f},
        {4 * t, 8 * t, 2, 0.0f, 0.0f},  // no such channel
        {4 * t, 8 * t, -1, 0.0f, 0.0f},
    };
    for (const auto& q : queries) {
        thumb.getApproximateMinMax(q.start, q.end, q.channel, lo, hi);
        EXPECT_EQ(lo, q.min) << q.start << " " << q.end << " " << q.channel;
        EXPECT_EQ(hi, q.max) << q.start << " " << q.end << " " << q.channel;
    }
    // The peak uses another scale than the queries above: a stored 127 counts as exactly 1.0 here,
    // not as 127 / 128.
    EXPECT_EQ(thumb.getApproximatePeak(), 1.0f);

    // A block at the finished end moves it on, over what follows only when
    // it joins up.
    thumb.addBlock(0, buffer, 0, 4);
    // Samples 4 to 9 were written earlier, yet the count stops at 4: blocks that came too early
    // are not remembered and have to be added again.
    EXPECT_EQ(thumb.getNumSamplesFinished(), 4);
    thumb.addBlock(4, buffer, 1, 6);
    // 4 + 6 is 10, but the count moves in whole entries of four samples and so reaches 12. That is
    // one entry short of the 16 expected, and it already passes as fully loaded.
    EXPECT_EQ(thumb.getNumSamplesFinished(), 12);
    EXPECT_TRUE(thumb.isFullyLoaded());
    EXPECT_DOUBLE_EQ(thumb.getProportionComplete(), 12.0 / 16.0);
    // 12 + 8 = 20 runs past the 16 samples announced in reset(), so the total length grows along
    // with the finished count.
    thumb.addBlock(12, buffer, 0, 8);
    EXPECT_EQ(thumb.getNumSamplesFinished(), 20);
    EXPECT_DOUBLE_EQ(thumb.getTotalLength(), 20.0 / 1024.0);
    EXPECT_DOUBLE_EQ(thumb.getProportionComplete(), 1.0);
}

class AudioThumbnailFileTest : public ::testing::Test {
protected:
    // The file is written anew for each test, into a directory owned by the fixture. 16384 of
    // 32768 is the 0.5 that the levels are checked against.
    void SetUp() override {
        path = dir.file("half.wav");
        // Left constant 0.5, right silent.
        ASSERT_TRUE(QvAudioTest::writeWav(path, 44100, 2, 44100, [](int, int c) { return int16_t(c == 0 ? 16384 : 0); }));
    }

    QvAudioTest::TempDir dir;
    std::string path;
};

TEST_F(AudioThumbnailFileTest, BuildsSavesAndLoads) {
    AudioThumbnailCache cache(4);
    AudioThumbnail thumb(512, cache);
    // Not deleted here, since setReader() hands it to the thumbnail. The second argument is the
    // hash under which the result is cached.
    auto* reader = new AudioFFmpegReader(path.c_str());
    ASSERT_TRUE(reader->valid);
    EXPECT_TRUE(thumb.setReader(reader, 42));
    EXPECT_EQ(thumb.getHashCode(), 42);
    ASSERT_TRUE(eventually([&] { return thumb.isFullyLoaded(); }));
    EXPECT_EQ(thumb.getTotalLength(), 1.0);
    EXPECT_EQ(thumb.getNumChannels(), 2);
    // 86 whole blocks of 512 samples are read; the last 68 samples are not.
    EXPECT_EQ(thumb.getNumSamplesFinished(), 86 * 512);

    const Bytes bytes = saved(thumb);
    // A header of 52 bytes, then two bytes for each of two channels in 87 entries. The entry count
    // is the length divided by the block size, rounded down, plus one: 44100 / 512 gives 86, and
    // one more.
    ASSERT_EQ(bytes.size(), 52u + 2 * 87 * 2);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "jatm");
    EXPECT_EQ(int32At(bytes, 4), 512);
    EXPECT_EQ(int64At(bytes, 8), 44100);
    EXPECT_EQ(int64At(bytes, 16), 86 * 512);
    EXPECT_EQ(int32At(bytes, 24), 87);
    EXPECT_EQ(int32At(bytes, 28), 2);
    EXPECT_EQ(int32At(bytes, 32), 44100);
    EXPECT_EQ(Bytes(bytes.begin() + 36, bytes.begin() + 52), Bytes(16, 0));
    // Levels are stored entry by entry with the channels side by side: left minimum and maximum,
    // then right. The last entry covers the 68 samples that were not read and stays zero.
    for (int i = 0; i < 87; ++i) {
        const Bytes expected = i < 86 ? Bytes{64, 65, 0, 1} : Bytes{0, 0, 0, 0};
        ASSERT_EQ(Bytes(bytes.begin() + 52 + 4 * i, bytes.begin() + 56 + 4 * i), expected) << i;
    }
    float lo = 0, hi = 0;
    thumb.getApproximateMinMax(0.1, 0.5, 0, lo, hi);
    EXPECT_EQ(lo, 64 / 128.0f);
    EXPECT_EQ(hi, 65 / 128.0f);

    // The finished thumbnail went into the cache.
    AudioThumbnail cached(512, cache);
    // Polled, because the background thread may store the thumbnail slightly after isFullyLoaded()
    // turns true.
    ASSERT_TRUE(eventually([&] { return cache.loadThumb(cached, 42); }));
    EXPECT_EQ(saved(cached), bytes);

    AudioThumbnail loaded(512, cache);
    ASSERT_TRUE(load(loaded, bytes));
    EXPECT_EQ(saved(loaded), bytes);
    EXPECT_EQ(loaded.getTotalLength(), 1.0);
    EXPECT_TRUE(loaded.isFullyLoaded());
    loaded.getApproximateMinMax(0.1, 0.5, 1, lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 1 / 128.0f);
}

TEST(AudioThumbnailTest, BadSavedFormsChangeNothing) {
    AudioThumbnailCache cache(4);
    AudioThumbnail source(4, cache);
    source.reset(2, 1000.0, 8);
    AudioBuffer<float> buffer(2, 8);
    for (int i = 0; i < 8; ++i) {
        buffer.getWritePointer(0)[i] = 0.5f;
        buffer.getWritePointer(1)[i] = -0.25f;
    }
    source.addBlock(0, buffer, 0, 8);
    const Bytes good = saved(source);
    // Eight samples in blocks of four give 8 / 4 + 1 = 3 entries, for two channels of two bytes
    // each.
    ASSERT_EQ(good.size(), 52u + 2 * 3 * 2);

    // Overwrites 32-bit header fields in a copy of the good form. The offsets used below are 4 for
    // the block size, 24 for the entry count and 28 for the channel count.
    auto patched = [&](std::initializer_list<std::pair<size_t, int32_t>> fields) {
        Bytes b = good;
        for (const auto& f : fields) std::memcpy(b.data() + f.first, &f.second, 4);
        return b;
    };
    // Each case breaks one rule. The huge count asks for INT32_MAX * 2 * 2 bytes, more than 32
    // bits can express. With no entries, a huge channel count needs 0 bytes of levels, so
    // comparing sizes alone would not catch it. The cut levels lack just the final byte.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"magic", [&] { Bytes b = good; b[0] = 'J'; return b; }()},
        {"huge count", patched({{24, INT32_MAX}})},
        {"negative count", patched({{24, -1}})},
        {"negative channels", patched({{28, -2}})},
        {"channels without entries", patched({{24, 0}, {28, INT32_MAX}})},
        {"other block size", patched({{4, 8}})},
        {"cut header", Bytes(good.begin(), good.begin() + 40)},
        {"cut levels", Bytes(good.begin(), good.end() - 1)},
        {"empty", Bytes()},
    };

    AudioThumbnail target(4, cache);
    AudioThumbnail other(4, cache);
    // Given a different rate, length and channel count from the good form, so that a header field
    // taken over from a rejected form would show in the saved bytes.
    other.reset(1, 500.0, 40);
    ASSERT_TRUE(load(target, saved(other)));
    const Bytes before = saved(target);
    for (const auto& c : cases) {
        EXPECT_FALSE(load(target, c.bytes)) << c.what;
        EXPECT_EQ(saved(target), before) << c.what;
    }
    // After all the failed loads the same object must still accept a good form.
    ASSERT_TRUE(load(target, good));
    EXPECT_EQ(saved(target), good);
}

// Two entries of one channel: a constant level per thumbnail.
void fillConstant(AudioThumbnail& thumb, float value) {
    // 4 / 4 + 1 makes two entries, of which the block below fills the first. The finished count
    // then equals the length.
    thumb.reset(1, 1000.0, 4);
    AudioBuffer<float> buffer(1, 4);
    for (int i = 0; i < 4; ++i) buffer.getWritePointer(0)[i] = value;
    thumb.addBlock(0, buffer, 0, 4);
}

TEST(AudioThumbnailTest, CacheEvictsTheLeastRecentlyUsed) {
    // The two cases mirror each other, so that dropping by age of storing or by slot would fail
    // one of them. Loading 1 leaves 2 as the oldest use, and loading 2 leaves 1.
    const struct {
        int64_t loaded, evicted;
    } cases[] = {{1, 2}, {2, 1}};
    for (const auto& c : cases) {
        AudioThumbnailCache cache(2);
        AudioThumbnail a(4, cache), b(4, cache), third(4, cache), probe(4, cache);
        fillConstant(a, 0.25f);
        fillConstant(b, 0.5f);
        fillConstant(third, 0.75f);
        // Keeps successive uses a few milliseconds apart, so their order can be told even from
        // millisecond timestamps.
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };

        cache.storeThumb(a, 1);
        pause();
        cache.storeThumb(b, 2);
        pause();
        ASSERT_TRUE(cache.loadThumb(probe, c.loaded));
        pause();
        cache.storeThumb(third, 3);

        EXPECT_FALSE(cache.loadThumb(probe, c.evicted)) << c.loaded;
        const int64_t kept = c.evicted == 1 ? 2 : 1;
        ASSERT_TRUE(cache.loadThumb(probe, kept));
        EXPECT_EQ(saved(probe), saved(kept == 1 ? a : b));
        ASSERT_TRUE(cache.loadThumb(probe, 3));
        EXPECT_EQ(saved(probe), saved(third));
    }
}

TEST(AudioThumbnailTest, CacheReplacesRemovesAndClears) {
    AudioThumbnailCache cache(2);
    AudioThumbnail a(4, cache), b(4, cache), probe(4, cache);
    fillConstant(a, 0.25f);
    fillConstant(b, 0.5f);

    cache.storeThumb(a, 1);
    cache.storeThumb(b, 1);  // same hash: replaced in place
    // Fits only because the second store under hash 1 took no new slot; otherwise one of the two
    // loads below would miss.
    cache.storeThumb(a, 2);
    ASSERT_TRUE(cache.loadThumb(probe, 1));
    EXPECT_EQ(saved(probe), saved(b));
    ASSERT_TRUE(cache.loadThumb(probe, 2));
    EXPECT_EQ(saved(probe), saved(a));

    cache.removeThumb(1);
    EXPECT_FALSE(cache.loadThumb(probe, 1));
    EXPECT_TRUE(cache.loadThumb(probe, 2));
    cache.clear();
    EXPECT_FALSE(cache.loadThumb(probe, 2));

    // With room for no entries, a store is accepted but nothing is kept.
    AudioThumbnailCache none(0);
    none.storeThumb(a, 1);
    EXPECT_FALSE(none.loadThumb(probe, 1));
}

// Keeps what it is told to save and gives it back when asked.
class PersistingCache : public AudioThumbnailCache {
public:
    // Room for a single thumbnail in memory, so a second store forces the first to come back
    // through loadNewThumb().
    PersistingCache() : AudioThumbnailCache(1) {}
    std::map<int64_t, Bytes> store;

protected:
    void saveNewlyFinishedThumbnail(const AudioThumbnailBase& thumb, int64_t hash) override { store[hash] = saved(thumb); }
    // Asked when the hash is not in memory. An unknown hash returns false before the thumbnail is
    // touched.
    bool loadNewThumb(AudioThumbnailBase& thumb, int64_t hash) override {
        const auto it = store.find(hash);
        return it != store.end() && load(thumb, it->second);
    }
};

TEST(AudioThumbnailTest, DerivedCacheSeesStoresAndMisses) {
    PersistingCache cache;
    AudioThumbnail a(4, cache), b(4, cache), probe(4, cache);
    fillConstant(a, 0.25f);
    fillConstant(b, 0.5f);
    cache.storeThumb(a, 1);
    cache.storeThumb(b, 2);  // pushes 1 out of memory
    // Both were passed to the save hook, though only one is still in memory.
    ASSERT_EQ(cache.store.size(), 2u);
    ASSERT_TRUE(cache.loadThumb(probe, 1));
    EXPECT_EQ(saved(probe), saved(a));
    EXPECT_FALSE(cache.loadThumb(probe, 3));
}

// Rises from 0 to 0.999 and starts over each 1000 samples, one second at the reader's rate. The
// second channel is the negative of the first.
float ramp(int64_t k, int c) { return float(k % 1000) / 1000.0f * (c == 0 ? 1.0f : -1.0f); }

TEST(AudioThumbnailTest, FinishedThumbnailInTheCacheIsNotReadAgain) {
    AudioThumbnailCache cache(4);
    auto firstProbe = std::make_shared<FunctionReader::Probe>();
    AudioThumbnail first(64, cache);
    ASSERT_TRUE(first.setReader(new FunctionReader(2, 100000, ramp, firstProbe), 7));
    ASSERT_TRUE(eventually([&] { return first.isFullyLoaded(); }));
    AudioThumbnail probe(64, cache);
    // The second thumbnail must not start before the cache holds the first, or it would begin to
    // read for itself.
    ASSERT_TRUE(eventually([&] { return cache.loadThumb(probe, 7); }));
    EXPECT_GT(firstProbe->reads.load(), 0);

    auto secondProbe = std::make_shared<FunctionReader::Probe>();
    AudioThumbnail second(64, cache);
    ASSERT_TRUE(second.setReader(new FunctionReader(2, 100000, ramp, secondProbe), 7));
    // Checked without polling: a complete thumbnail found under the hash is in place when
    // setReader() returns.
    EXPECT_TRUE(second.isFullyLoaded());
    EXPECT_EQ(saved(second), saved(first));
    EXPECT_DOUBLE_EQ(second.getTotalLength(), 100.0);
    // Gives the background thread time to make a read that should not happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(secondProbe->reads.load(), 0);

    // The first reader is let go three seconds after its last use.
    EXPECT_TRUE(eventually([&] { return firstProbe->deleted.load(); }));
}

TEST(AudioThumbnailTest, PartlyBuiltThumbnailInTheCacheIsContinued) {
    AudioThumbnailCache cache(4);
    AudioThumbnail partial(64, cache);
    partial.reset(2, 1000.0, 100000);
    AudioBuffer<float> buffer(2, 32768);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 32768; ++i) buffer.getWritePointer(c)[i] = 0.25f;
    // 32768 samples are 512 whole entries of 64, so the finished count stored in the cache is
    // exactly 32768 of 100000.
    partial.addBlock(0, buffer, 0, 32768);
    cache.storeThumb(partial, 9);

    auto readerProbe = std::make_shared<FunctionReader::Probe>();
    AudioThumbnail thumb(64, cache);
    ASSERT_TRUE(thumb.setReader(new FunctionReader(2, 100000, ramp, readerProbe), 9));
    ASSERT_TRUE(eventually([&] { return thumb.isFullyLoaded(); }));
    // The lowest position read equals the cached finished count, so nothing before it was read
    // again.
    EXPECT_EQ(readerProbe->firstStart.load(), 32768);

    float lo = 0, hi = 0;
    // Seconds 1 to 30 are samples 1000 to 30000, inside the cached part. 0.25 * 127 = 31.75 rounds
    // to 32, and the maximum is raised to 33.
    thumb.getApproximateMinMax(1.0, 30.0, 0, lo, hi);  // kept from the cache
    EXPECT_EQ(lo, 32 / 128.0f);
    EXPECT_EQ(hi, 33 / 128.0f);
    // Samples 40000 to 41000 span a whole ramp in the negated channel: -0.999 * 127 rounds to
    // -127, and the top stays at 0.
    thumb.getApproximateMinMax(40.0, 41.0, 1, lo, hi);  // read from the file
    EXPECT_EQ(lo, -127 / 128.0f);
    EXPECT_EQ(hi, 0.0f);
}

TEST(AudioThumbnailTest, ThumbnailsLoadTogetherWhileQueried) {
    AudioThumbnailCache cache(4);
    // Both thumbnails use the same cache and therefore take turns on its one background thread.
    AudioThumbnail a(32, cache), b(32, cache);
    ASSERT_TRUE(a.setReader(new FunctionReader(2, 300000, [](int64_t, int) { return 0.5f; }), 1));
    ASSERT_TRUE(b.setReader(new FunctionReader(1, 200000, [](int64_t, int) { return -0.25f; }), 2));

    int64_t lastA = 0;
    bool done = false;
    // Queries and saves run here while the background thread writes the levels. The finished count
    // may never go back, and the proportion must stay within 0 and 1 at each look. The loop sleeps
    // for at least 20 seconds in total before it gives up.
    for (int i = 0; i < 100000 && !done; ++i) {
        float lo = 0, hi = 0;
        a.getApproximateMinMax(0.0, 300.0, 0, lo, hi);
        b.getApproximateMinMax(0.0, 200.0, 0, lo, hi);
        const int64_t finishedA = a.getNumSamplesFinished();
        ASSERT_GE(finishedA, lastA);
        lastA = finishedA;
        const double p = b.getProportionComplete();
        ASSERT_GE(p, 0.0);
        ASSERT_LE(p, 1.0);
        EXPECT_FALSE(saved(a).empty());
        done = a.isFullyLoaded() && b.isFullyLoaded();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(done);
    float lo = 0, hi = 0;
    a.getApproximateMinMax(10.0, 200.0, 1, lo, hi);
    EXPECT_EQ(lo, 64 / 128.0f);
    EXPECT_EQ(hi, 65 / 128.0f);
    b.getApproximateMinMax(10.0, 190.0, 0, lo, hi);
    // -0.25 * 127 = -31.75 rounds to -32 for both bounds, and the maximum is then raised to -31.
    EXPECT_EQ(lo, -32 / 128.0f);
    EXPECT_EQ(hi, -31 / 128.0f);
}

TEST(AudioThumbnailTest, DeletingWhileASliceRunsWaitsForIt) {
    AudioThumbnailCache cache(4);
    auto readerProbe = std::make_shared<FunctionReader::Probe>();
    auto thumb = std::make_unique<AudioThumbnail>(32, cache);
    // The last argument slows each read by a millisecond, so that the load is still going on when
    // the thumbnail is deleted.
    ASSERT_TRUE(thumb->setReader(new FunctionReader(2, 1000000, ramp, readerProbe, 1), 5));
    ASSERT_TRUE(eventually([&] { return readerProbe->reads.load() > 0; }));
    thumb.reset();
    // Read at once, without polling: the reader has to be gone by the time the destructor returns.
    // The counter is then watched for 50 ms to show that no slice was left running.
    EXPECT_TRUE(readerProbe->deleted.load());
    const int reads = readerProbe->reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readerProbe->reads.load(), reads);
    // The cache outlives the thumbnail, so its thread must no longer hold it as a client.
    EXPECT_EQ(cache.getTimeSliceThread().getNumClients(), 0);
}

}  // namespace
