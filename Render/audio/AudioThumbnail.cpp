/*
 * Keeps a coarse picture of a sound: for each channel, a list of signed-byte min/max pairs, each
 * standing for samplesPerThumbSample samples. setReader first tries the cache; failing a complete
 * entry, a LevelDataSource joins the cache's time-slice thread, scans the reader piece by piece
 * and hands pairs to setLevels, and the finished thumbnail is stored. addBlock feeds the same path
 * from audio in memory, and saveTo and loadFrom turn the picture into bytes and back. Locks are
 * taken in the order cache, thumbnail, reader.
 */
#include "audio/AudioThumbnail.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "audio/AudioThumbnailCache.h"
#include "audio/BufferedInputStream.h"
#include "audio/InputStream.h"
#include "audio/OutputStream.h"
#include "foundation/Numbers.h"
#include "foundation/TimeDuration.h"

namespace Quorvane {
namespace Audio {

namespace {

// The header saveTo writes: 4 bytes of tag, a 4-byte int, two 8-byte counts, three 4-byte ints and
// 16 zero bytes, 4 + 4 + 16 + 12 + 16 = 52.
constexpr int kHeaderBytes = 52;

// 1.0 becomes 127 and -1.0 becomes -127. The clamp comes before the cast, so -1.5, which scales to
// about -190, is held at -128 instead of wrapping.
int8_t toLevel(float v) {
    return int8_t(std::clamp<long>(lrintf(v * 127.0f), -128, 127));
}

int64_t nowMs() { return Core::TimeDuration::getMillNow(); }


}  // namespace

// ---------------------------------------------------------------------------
// MinMaxValue and ThumbData

void MinMaxValue::setFloat(Range<float> range) {
    values[0] = toLevel(range.start);
    values[1] = toLevel(range.end);
    // Equal ends are pushed one step apart, because getMinMax treats a pair without spread as no
    // data. Silence is stored as 0 and 1, and a constant 1.0 as 126 and 127.
    if (values[0] == values[1]) {
        if (values[1] == 127)
            --values[0];
        else
            ++values[1];
    }
}

int MinMaxValue::getPeak() const {
    // Widened to int first, so the magnitude of -128 comes out as 128, which int8_t cannot hold.
    return std::max(std::abs(int(values[0])), std::abs(int(values[1])));
}

void MinMaxValue::read(InputStream& input) { input.read(values, 2); }

void MinMaxValue::write(OutputStream& output) const { output.write(values, 2); }

void ThumbData::ensureSize(int thumbSamples) {
    if (thumbSamples > int(data.size())) data.resize(size_t(thumbSamples));
}

// endSample is inclusive and is cut to the last stored pair. A negative start, an empty range or
// pairs without spread give the inverted pair 1, 0, which means nothing was found.
void ThumbData::getMinMax(int startSample, int endSample, MinMaxValue& result) const {
    if (startSample >= 0) {
        endSample = std::min(endSample, int(data.size()) - 1);
        int8_t mx = -128;
        int8_t mn = 127;
        for (int i = startSample; i <= endSample; ++i) {
            mn = std::min(mn, data[size_t(i)].getMinValue());
            mx = std::max(mx, data[size_t(i)].getMaxValue());
        }
        if (mn < mx) {
            result.set(mn, mx);
            return;
        }
    }
    result.set(1, 0);
}

void ThumbData::write(const MinMaxValue* values, int startIndex, int numValues) {
    if (startIndex < 0 || numValues <= 0) return;
    // The cached peak is dropped because the new pairs may raise or lower it.
    resetPeak();
    ensureSize(startIndex + numValues);
    std::copy(values, values + numValues, data.begin() + startIndex);
}

int ThumbData::getPeak() {
    // A negative peakLevel means it has to be worked out again. As this changes the object,
    // callers need the thumbnail lock even for a query, as getApproximatePeak does.
    if (peakLevel < 0) {
        peakLevel = 0;
        for (const MinMaxValue& v : data) peakLevel = std::max(peakLevel, v.getPeak());
    }
    return peakLevel;
}

// ---------------------------------------------------------------------------
// LevelDataSource

LevelDataSource::LevelDataSource(AudioThumbnail& thumbnail, AudioReader* newReader, int64_t hash)
    : hashCode(hash), owner(thumbnail), reader(newReader) {}

// Leaves the thread before the members go, so no slice can run on a half-destroyed source.
LevelDataSource::~LevelDataSource() { owner.getCache().getTimeSliceThread().removeTimeSliceClient(this); }

// samplesFinished lets a scan resume where a partly filled cache entry stopped. The reader's
// figures are copied first, as the reader may be dropped right after and setDataSource still needs
// them.
void LevelDataSource::initialise(int64_t samplesFinished) {
    ScopedLock sl(readerLock);
    numSamplesFinished = samplesFinished;
    if (reader == nullptr) return;
    lengthInSamples = reader->lengthInSamples;
    numChannels = reader->numChannels;
    sampleRate = reader->sampleRate;
    if (lengthInSamples <= 0 || isFullyLoaded())
        reader.reset();
    else
        owner.getCache().getTimeSliceThread().addTimeSliceClient(this);
}

void LevelDataSource::getLevels(int64_t startSample, int numSamples, std::vector<Range<float>>& levels) {
    ScopedLock sl(readerLock);
    if (reader == nullptr) return;
    if (int(levels.size()) < reader->numChannels) levels.resize(size_t(reader->numChannels));
    reader->readMaxLevels(startSample, numSamples, levels.data(), int(levels.size()));
    // Marks the reader as in use, which makes useTimeSlice keep it for another 3 seconds.
    lastReaderUseTime = nowMs();
}

void LevelDataSource::releaseResources() {
    ScopedLock sl(readerLock);
    reader.reset();
}

int LevelDataSource::useTimeSlice() {
    // When everything is loaded the reader is only kept for recent getLevels calls: unused for
    // 3000 ms, it is released.
    if (isFullyLoaded()) {
        ScopedLock sl(readerLock);
        if (reader == nullptr) return -1;
        if (nowMs() - lastReaderUseTime < 3000) return 200;
        reader.reset();
        return -1;
    }

    bool justFinished = false;
    {
        ScopedLock sl(readerLock);
        if (reader != nullptr) {
            if (!readNextBlock()) return 0;
            justFinished = true;
        }
    }
    // Runs after readerLock is released, because the cache and thumbnail locks come before it in
    // the order.
    if (justFinished) owner.getCache().storeThumb(owner, hashCode);
    return 200;
}

// Does one slice of at most 256 thumbnail samples and returns true once the end is reached. The
// caller must hold readerLock and have a reader.
bool LevelDataSource::readNextBlock() {
    const int spts = owner.getSamplesPerThumbSample();
    const int64_t numToDo = std::min<int64_t>(int64_t(256) * spts, lengthInSamples - numSamplesFinished);
    if (numToDo > 0) {
        const int64_t startSample = numSamplesFinished;
        const int firstThumbIndex = int(startSample / spts);
        // Rounded down, so a last incomplete step gets no pair: with 1300 samples and steps of
        // 512, pairs 0 and 1 are read and the remaining 276 samples only count as finished.
        const int lastThumbIndex = int((startSample + numToDo) / spts);
        const int numThumbSamps = lastThumbIndex - firstThumbIndex;
        const int chans = std::max(0, numChannels);

        std::vector<MinMaxValue> levelData(size_t(numThumbSamps) * size_t(chans));
        std::vector<MinMaxValue*> levels(static_cast<size_t>(chans));
        for (int c = 0; c < chans; ++c) levels[size_t(c)] = levelData.data() + size_t(c) * size_t(numThumbSamps);

        std::vector<Range<float>> levelsRead(size_t(std::max(chans, 1)));
        for (int i = 0; i < numThumbSamps; ++i) {
            reader->readMaxLevels(int64_t(firstThumbIndex + i) * spts, spts, levelsRead.data(), chans);
            for (int c = 0; c < chans; ++c) levels[size_t(c)][i].setFloat(levelsRead[size_t(c)]);
        }

        {
            // setLevels takes the thumbnail lock, while setDataSource holds that lock when
            // initialise takes readerLock. Keeping readerLock here could deadlock. The reader may
            // be released in this gap, so the code after it uses only the counters.
            ScopedUnlock su(readerLock);
            owner.setLevels(levels.data(), firstThumbIndex, chans, numThumbSamps);
        }
        numSamplesFinished += numToDo;
        lastReaderUseTime = nowMs();
    }
    return numSamplesFinished >= lengthInSamples;
}

// ---------------------------------------------------------------------------
// AudioThumbnail

AudioThumbnail::AudioThumbnail(int thumbSamples, AudioThumbnailCache& cacheToUse)
    : cache(cacheToUse), samplesPerThumbSample(std::max(1, thumbSamples)) {}

// Clearing here destroys the source while the lock and the levels it uses still exist.
AudioThumbnail::~AudioThumbnail() { clear(); }

void AudioThumbnail::clear() {
    // Deleting the source waits for a slice of it that is running.
    source.reset();
    ScopedLock sl(lock);
    channels.clear();
    numSamplesFinished = 0;
    totalSamples = 0;
    numChannels = 0;
    sampleRate = 0.0;
}

void AudioThumbnail::reset(int newNumChannels, double newSampleRate, int64_t totalSamplesInSource) {
    clear();
    ScopedLock sl(lock);
    numChannels = std::max(0, newNumChannels);
    sampleRate = newSampleRate;
    totalSamples = std::max<int64_t>(0, totalSamplesInSource);
    // One pair more than the whole steps covers the remainder: 1300 samples in steps of 512 give
    // 3. The INT_MAX - 1 cap keeps the added one from overflowing.
    createChannels(int(std::min<int64_t>(INT_MAX - 1, totalSamples / samplesPerThumbSample)) + 1);
}

// Only adds missing channels, so those loaded from the cache keep their pairs. numChannels must be
// set beforehand.
void AudioThumbnail::createChannels(int length) {
    while (int(channels.size()) < numChannels) channels.push_back(std::make_unique<ThumbData>(length));
}

bool AudioThumbnail::setReader(AudioReader* newReader, int64_t hashCode) {
    clear();
    if (newReader == nullptr) return false;
    return setDataSource(new LevelDataSource(*this, newReader, hashCode));
}

bool AudioThumbnail::setDataSource(LevelDataSource* newSource) {
    {
        ScopedLock sl(lock);
        numSamplesFinished = 0;
    }
    // The cache lock is taken before the thumbnail lock, so nothing here may
    // hold the thumbnail lock while the cache loads.
    if (cache.loadThumb(*this, newSource->hashCode) && isFullyLoaded()) {
        // A complete cache entry needs no scan, so the source just takes over the stored figures
        // and is not put on the thread.
        source.reset(newSource);
        ScopedLock sl(lock);
        source->lengthInSamples = totalSamples;
        source->sampleRate = sampleRate;
        source->numChannels = numChannels;
        source->numSamplesFinished = numSamplesFinished;
    } else {
        source.reset(newSource);
        ScopedLock sl(lock);
        // The lock stays held until the channels exist. Otherwise the first slice could call
        // setLevels with no channels, losing its pairs while still moving numSamplesFinished on.
        source->initialise(numSamplesFinished);
        totalSamples = source->lengthInSamples;
        sampleRate = source->sampleRate;
        numChannels = source->numChannels;
        createChannels(int(std::min<int64_t>(INT_MAX - 1, totalSamples / samplesPerThumbSample)) + 1);
    }
    ScopedLock sl(lock);
    return sampleRate > 0 && totalSamples > 0;
}

void AudioThumbnail::setLevels(const MinMaxValue* const* values, int thumbIndex, int numChans, int numValues) {
    ScopedLock sl(lock);
    for (int i = std::min(numChans, int(channels.size())); --i >= 0;)
        channels[size_t(i)]->write(values[i], thumbIndex, numValues);

    const int64_t start = int64_t(thumbIndex) * samplesPerThumbSample;
    const int64_t end = int64_t(thumbIndex + numValues) * samplesPerThumbSample;
    // Progress counts only blocks that join on: with 1024 samples finished, a block starting at
    // 2048 stores its pairs but leaves the count alone.
    if (numSamplesFinished >= start && end > numSamplesFinished) numSamplesFinished = end;
    totalSamples = std::max(numSamplesFinished, totalSamples);
}

void AudioThumbnail::addBlock(int64_t startSample, const AudioBuffer<float>& incoming, int startOffsetInBuffer,
                              int numSamples) {
    const int spts = samplesPerThumbSample;
    const int64_t firstThumbIndex = startSample / spts;
    // Rounded up, so a partial last step still gets a pair: 1000 samples from 0 in steps of 512
    // give 2 pairs, the second from 488 samples. Steps are cut from the block's first sample, so
    // they match the stored grid when startSample is a multiple of spts.
    const int64_t lastThumbIndex = (startSample + numSamples + (spts - 1)) / spts;
    const int numToDo = int(lastThumbIndex - firstThumbIndex);
    if (numToDo <= 0 || firstThumbIndex < 0) return;

    int numChans = 0;
    {
        ScopedLock sl(lock);
        numChans = std::min(int(channels.size()), incoming.getNumChannels());
    }
    std::vector<MinMaxValue> levelData(size_t(numToDo) * size_t(numChans));
    std::vector<MinMaxValue*> levels(static_cast<size_t>(numChans));
    for (int c = 0; c < numChans; ++c) {
        MinMaxValue* dest = levelData.data() + size_t(c) * size_t(numToDo);
        levels[size_t(c)] = dest;
        const float* src = incoming.getReadPointer(c, startOffsetInBuffer);
        for (int j = 0; j < numToDo; ++j) {
            const int first = j * spts;
            const int count = std::min(spts, numSamples - first);
            Range<float> range;
            if (count > 0) {
                const auto mm = std::minmax_element(src + first, src + first + count);
                range = Range<float>(*mm.first, *mm.second);
            }
            dest[j].setFloat(range);
        }
    }
    setLevels(levels.data(), int(firstThumbIndex), numChans, numToDo);
}

double AudioThumbnail::getProportionComplete() const {
    ScopedLock sl(lock);
    return std::clamp(double(numSamplesFinished) / double(std::max<int64_t>(1, totalSamples)), 0.0, 1.0);
}

int AudioThumbnail::getNumChannels() const {
    ScopedLock sl(lock);
    return numChannels;
}

double AudioThumbnail::getTotalLength() const {
    ScopedLock sl(lock);
    return sampleRate > 0 ? double(totalSamples) / sampleRate : 0.0;
}

bool AudioThumbnail::isFullyLoaded() const {
    ScopedLock sl(lock);
    // The slack of one step is needed because a scan leaves a partial last step without a pair.
    // With 1300 samples in steps of 512, progress stops at 1024, which passes the limit of 788.
    return numSamplesFinished >= totalSamples - samplesPerThumbSample;
}

int64_t AudioThumbnail::getNumSamplesFinished() const {
    ScopedLock sl(lock);
    return numSamplesFinished;
}

int64_t AudioThumbnail::getHashCode() const { return source == nullptr ? 0 : source->hashCode; }

float AudioThumbnail::getApproximatePeak() const {
    ScopedLock sl(lock);
    int peak = 0;
    for (const auto& c : channels) peak = std::max(peak, c->getPeak());
    // Level -128 has a peak of 128, so the clamp keeps the result at 1.0 or below.
    return float(std::clamp(peak, 0, 127)) / 127.0f;
}

void AudioThumbnail::getApproximateMinMax(double startTime, double endTime, int channelIndex, float& minValue,
                                          float& maxValue) const {
    ScopedLock sl(lock);
    minValue = maxValue = 0.0f;
    if (channelIndex < 0 || channelIndex >= int(channels.size()) || !(sampleRate > 0)) return;
    const double spts = samplesPerThumbSample;
    const int first = std::max(0, Core::clampToInt(sampleRate * startTime / spts));
    const int last = Core::clampToInt((sampleRate * endTime + spts - 1) / spts);
    MinMaxValue result;
    channels[size_t(channelIndex)]->getMinMax(first, last, result);
    // Division by 128 maps -128 to exactly -1.0 and 127 to about 0.992. When no pairs were found
    // the minimum, 1/128, lies above the maximum, 0.
    minValue = float(result.getMinValue()) / 128.0f;
    maxValue = float(result.getMaxValue()) / 128.0f;
}

void AudioThumbnail::saveTo(OutputStream& output) const {
    ScopedLock sl(lock);
    const int n = channels.empty() ? 0 : channels[0]->getSize();
    output.write("jatm", 4);
    output.writeInt(samplesPerThumbSample);
    output.writeInt64(totalSamples);
    output.writeInt64(numSamplesFinished);
    output.writeInt(n);
    output.writeInt(numChannels);
    output.writeInt(Core::clampToInt(sampleRate));
    output.writeRepeatedByte(0, 16);

    const MinMaxValue none;
    // Pairs are stored step by step, with the channels side by side. Missing ones are written as a
    // default pair, so the body always has 2 * n * numChannels bytes, as loadFrom expects.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < numChannels; ++c) {
            const ThumbData* ch = c < int(channels.size()) ? channels[size_t(c)].get() : nullptr;
            (ch != nullptr && i < ch->getSize() ? *ch->getData(i) : none).write(output);
        }
}

bool AudioThumbnail::loadFrom(InputStream& rawInput) {
    BufferedInputStream input(rawInput, 4096);
    const int64_t start = input.getPosition();
    char magic[4];
    if (input.read(magic, 4) != 4 || std::memcmp(magic, "jatm", 4) != 0) return false;

    // The header is checked before anything changes: a bad one must neither
    // allocate without bound nor leave the thumbnail half cleared.
    const int savedThumbSamples = input.readInt();
    const int64_t savedTotal = input.readInt64();
    const int64_t savedFinished = input.readInt64();
    const int n = input.readInt();
    const int c = input.readInt();
    const int savedRate = input.readInt();
    input.skipNextBytes(16);
    // A position short of 52 bytes shows a truncated header, which the single reads above do not
    // report.
    if (input.getPosition() - start != kHeaderBytes) return false;
    if (savedThumbSamples != samplesPerThumbSample || n < 0 || c < 0) return false;
    const int64_t remaining = input.getNumBytesRemaining();
    // Two bytes are needed per pair, so 1000 pairs in 2 channels need 4000. Taking n as at least 1
    // bounds the channel count even when there are no pairs. A negative total length skips the
    // test.
    if (input.getTotalLength() >= 0 && int64_t(2) * std::max(n, 1) * c > remaining) return false;

    ScopedLock sl(lock);
    channels.clear();
    totalSamples = savedTotal;
    numSamplesFinished = savedFinished;
    numChannels = c;
    sampleRate = savedRate;
    // Needs the empty list and the new numChannels from above, so that every channel gets exactly
    // n pairs for the loop below.
    createChannels(n);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < c; ++ch) channels[size_t(ch)]->getData(i)->read(input);
    return true;
}

}  // namespace Audio
}  // namespace Quorvane
