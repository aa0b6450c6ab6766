// Decodes an audio file with FFmpeg into planar float at the file's own
// rate, as two channels: a mono or stereo file as it is, more channels mixed
// down (centre and surrounds at -3 dB, LFE left out). Reading from the start
// again (a loop) reopens the file, so every pass trims the encoder delay and
// the length leaves out an MP3's end padding: passes join back to back.
// The encoder delay is trimmed in every container: where the file does not
// record it (raw ADTS, Matroska), the codec's usual delay is left out.
// A file whose sound ends before its stated length is named once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioReader.h"

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;

namespace Quorvane {
namespace Audio {

class VE_EXPORT AudioFFmpegReader : public AudioReader {
public:
    // Never throws for a bad file: check `valid`.
    explicit AudioFFmpegReader(const char* path);
    ~AudioFFmpegReader() override;

    AudioFFmpegReader(const AudioFFmpegReader&) = delete;
    AudioFFmpegReader& operator=(const AudioFFmpegReader&) = delete;

    bool readSamples(int** destChannels, int destChannelCount, int destOffset, int64_t fileStart,
                     int numSamples) override;

    bool isValid() const { return valid; }
    // Why the reader is not valid; "" when it is.
    const std::string& problem() const { return cause; }
    // Samples of encoder delay left out at the start that the container does
    // not record (0 where it does, or the codec has none).
    int64_t primingSkipped() const { return priming; }
    int getCapacity() const { return capacity; }

    int64_t filePosition = 0;
    int readIndex = 0;
    int decodedCount = 0;
    std::vector<float> left;
    std::vector<float> right;
    int capacity = 0;
    bool valid = false;
    int streamIndex = -1;

private:
    bool openDecoder();
    void closeDecoder();
    bool rewind();
    // The stream's packets read through (nothing decoded): the samples of all
    // its frames, and the encoder's padding at the end an MP3's LAME header names.
    void scanPackets(int64_t& padding, int64_t& samples);
    int64_t countAdtsFrames();
    bool refill();
    bool takeFrame();
    void peekFirstPacket();
    void setDownMix();
    void reportEarlyEnd();
    void fillSilence();
    // Decoding goes on from exactly `position` (samples from the start).
    bool seekTo(int64_t position);

    std::string path;
    bool converterReady = false;
    bool reopenRefused = false;  // loops seek once the file could not be opened again
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* decoderContext = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<std::vector<float>> converted;
    std::string cause;
    int64_t priming = 0;
    int64_t primingLeft = 0;   // still to leave out after opening
    bool packetPending = false;  // `packet` holds the first packet, not yet decoded
    bool packetCutShort = false;  // a packet held less than it should
    // Gains of each channel into left and right; empty for one or two channels.
    std::vector<float> toLeft, toRight;
    // Position of the first sample of the last decoded frame, from its time;
    // -1 when it had none (or was the silence past the end).
    int64_t framePosition = -1;
};

}  // namespace Audio
}  // namespace Quorvane
