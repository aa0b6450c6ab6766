// Waveform thumbnails: per channel, one pair of signed 8-bit levels (minimum,
// maximum) for every block of samplesPerThumbSample samples of an audio file,
// built in the background on the cache's thread, queried over time ranges and
// saved in a compact little-endian form that begins with "jatm".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/QVCommon.h"
#include "audio/AudioBuffer.h"
#include "audio/AudioReader.h"
#include "audio/CriticalSection.h"
#include "audio/Range.h"
#include "audio/TimeSliceClient.h"

namespace Quorvane {
namespace Audio {

class AudioThumbnail;
class AudioThumbnailCache;
class InputStream;
class OutputStream;

// (1, 0) stands for an empty range.
struct VE_EXPORT MinMaxValue {
    int8_t values[2] = {0, 0};

    MinMaxValue() = default;
    MinMaxValue(int8_t minValue, int8_t maxValue) { set(minValue, maxValue); }

    void set(int8_t newMin, int8_t newMax) {
        values[0] = newMin;
        values[1] = newMax;
    }
    // Rounds lo and hi times 127 to the nearest (ties to even); equal levels
    // are pulled one step apart.
    void setFloat(Range<float> range);
    int8_t getMinValue() const { return values[0]; }
    int8_t getMaxValue() const { return values[1]; }
    bool isNonZero() const { return values[1] > values[0]; }
    int getPeak() const;

    void read(InputStream& input);
    void write(OutputStream& output) const;
};

// The levels of one channel.
class VE_EXPORT ThumbData {
public:
    explicit ThumbData(int numThumbSamples = 0) { ensureSize(numThumbSamples); }

    int getSize() const { return int(data.size()); }
    // Grows with (0, 0) entries.
    void ensureSize(int thumbSamples);
    // The combined levels of entries startSample .. endSample inclusive, or
    // (1, 0) when none of them holds data.
    void getMinMax(int startSample, int endSample, MinMaxValue& result) const;
    void write(const MinMaxValue* values, int startIndex, int numValues);
    MinMaxValue* getData(int thumbSampleIndex) { return &data[size_t(thumbSampleIndex)]; }
    const MinMaxValue* getData(int thumbSampleIndex) const { return &data[size_t(thumbSampleIndex)]; }
    int getPeak();
    void resetPeak() { peakLevel = -1; }

private:
    std::vector<MinMaxValue> data;
    int peakLevel = -1;
};

// What the cache stores and loads through. Never deleted through this type.
class VE_EXPORT AudioThumbnailBase {
public:
    AudioThumbnailBase() = default;
    AudioThumbnailBase(const AudioThumbnailBase&) = delete;
    AudioThumbnailBase& operator=(const AudioThumbnailBase&) = delete;

    virtual void clear() = 0;
    virtual bool setReader(AudioReader* newReader, int64_t hashCode) = 0;
    virtual bool loadFrom(InputStream& input) = 0;
    virtual void saveTo(OutputStream& output) const = 0;
    virtual int getNumChannels() const = 0;
    virtual double getTotalLength() const = 0;
    virtual bool isFullyLoaded() const = 0;
    virtual int64_t getNumSamplesFinished() const = 0;
    virtual float getApproximatePeak() const = 0;
    virtual void getApproximateMinMax(double startTime, double endTime, int channelIndex, float& minValue,
                                      float& maxValue) const = 0;
    virtual int64_t getHashCode() const = 0;

protected:
    ~AudioThumbnailBase() = default;
};

// Reads levels from an audio reader in slices on the cache's thread and hands
// them to its thumbnail. The reader is released 3 s after its last use.
class VE_EXPORT LevelDataSource : public TimeSliceClient {
public:
    LevelDataSource(AudioThumbnail& thumbnail, AudioReader* newReader, int64_t hash);
    ~LevelDataSource() override;

    int useTimeSlice() override;

    // Registers with the thread unless the reader is empty or done.
    void initialise(int64_t samplesFinished);
    void getLevels(int64_t startSample, int numSamples, std::vector<Range<float>>& levels);
    void releaseResources();
    bool isFullyLoaded() const { return numSamplesFinished >= lengthInSamples; }

    int64_t lengthInSamples = 0;
    int64_t numSamplesFinished = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    const int64_t hashCode;

private:
    // Reads up to 256 thumbnail samples; true once the whole file is done.
    bool readNextBlock();

    AudioThumbnail& owner;
    std::unique_ptr<AudioReader> reader;
    CriticalSection readerLock;
    int64_t lastReaderUseTime = 0;
};

class VE_EXPORT AudioThumbnail : public AudioThumbnailBase {
public:
    AudioThumbnail(int samplesPerThumbSample, AudioThumbnailCache& cacheToUse);
    ~AudioThumbnail();

    void clear() override;
    // Takes ownership of the reader; a null reader only clears.
    bool setReader(AudioReader* newReader, int64_t hashCode) override;
    bool loadFrom(InputStream& input) override;
    void saveTo(OutputStream& output) const override;
    int getNumChannels() const override;
    double getTotalLength() const override;
    bool isFullyLoaded() const override;
    int64_t getNumSamplesFinished() const override;
    float getApproximatePeak() const override;
    // Levels of a channel over a time range in seconds, scaled by 1/128.
    void getApproximateMinMax(double startTime, double endTime, int channelIndex, float& minValue,
                              float& maxValue) const override;
    int64_t getHashCode() const override;

    void reset(int numChannels, double sampleRate, int64_t totalSamplesInSource = 0);
    // Levels of samples given directly, starting at startOffset in the buffer.
    void addBlock(int64_t sampleNumberInSource, const AudioBuffer<float>& newData, int startOffsetInBuffer,
                  int numSamples);
    void setLevels(const MinMaxValue* const* values, int thumbIndex, int numChannels, int numValues);
    double getProportionComplete() const;
    int getSamplesPerThumbSample() const { return samplesPerThumbSample; }

    AudioThumbnailCache& getCache() const { return cache; }

private:
    bool setDataSource(LevelDataSource* newSource);
    void createChannels(int length);

    AudioThumbnailCache& cache;
    std::unique_ptr<LevelDataSource> source;
    std::vector<std::unique_ptr<ThumbData>> channels;
    const int samplesPerThumbSample;
    int64_t totalSamples = 0;
    int64_t numSamplesFinished = 0;
    int numChannels = 0;
    double sampleRate = 0.0;
    CriticalSection lock;
};

}  // namespace Audio
}  // namespace Quorvane
