#include "audio/AudioFFmpegReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "audio/SampleRates.h"
#include "foundation/SafeFile.h"
#include "log/corelog.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace Quorvane {
namespace Audio {

namespace {

constexpr float kMinus3dB = 0.70710678f;

// Gains of a channel into the left and right of the down-mix: the fronts
// as they are, centre and surrounds at -3 dB, LFE left out.
void downMixGains(AVChannel channel, float& l, float& r) {
    l = r = 0.0f;
    switch (channel) {
        case AV_CHAN_FRONT_LEFT: case AV_CHAN_FRONT_LEFT_OF_CENTER: l = 1.0f; break;
        case AV_CHAN_FRONT_RIGHT: case AV_CHAN_FRONT_RIGHT_OF_CENTER: r = 1.0f; break;
        case AV_CHAN_FRONT_CENTER: l = r = kMinus3dB; break;
        case AV_CHAN_BACK_LEFT: case AV_CHAN_SIDE_LEFT: case AV_CHAN_WIDE_LEFT: case AV_CHAN_SURROUND_DIRECT_LEFT:
        case AV_CHAN_TOP_FRONT_LEFT: case AV_CHAN_TOP_BACK_LEFT: l = kMinus3dB; break;
        case AV_CHAN_BACK_RIGHT: case AV_CHAN_SIDE_RIGHT: case AV_CHAN_WIDE_RIGHT: case AV_CHAN_SURROUND_DIRECT_RIGHT:
        case AV_CHAN_TOP_FRONT_RIGHT: case AV_CHAN_TOP_BACK_RIGHT: r = kMinus3dB; break;
        // A centre surround is split between the two surrounds.
        case AV_CHAN_BACK_CENTER: case AV_CHAN_TOP_CENTER: case AV_CHAN_TOP_FRONT_CENTER: case AV_CHAN_TOP_BACK_CENTER:
            l = r = 0.5f;
            break;
        default: break;  // LFE and what has no place in a stereo picture
    }
}

// The encoder delay a decoder of this codec hands out unless the container
// says to drop it: AAC's one frame, and an MP3's decoder delay after LAME's.
int64_t usualPriming(const AVCodecParameters* parameters) {
    switch (parameters->codec_id) {
        case AV_CODEC_ID_AAC: return parameters->initial_padding > 0 ? parameters->initial_padding : 1024;
        case AV_CODEC_ID_MP3: return parameters->initial_padding > 0 ? parameters->initial_padding : 576 + 529;
        default: return 0;
    }
}

std::mutex earlyEndsLock;
std::set<std::string> earlyEnds;  // files already named as ending early

// True the first time a file's stated length is named as wrong.
bool firstNaming(const std::string& path) {
    static std::mutex lock;
    static std::set<std::string> named;
    std::lock_guard<std::mutex> hold(lock);
    return named.insert(path).second;
}

}  // namespace

AudioFFmpegReader::AudioFFmpegReader(const char* path) : path(path != nullptr ? path : "") {
    if (!openDecoder()) {
        valid = false;
        if (cause.empty()) cause = "no audio that can be decoded";
        return;
    }
    AVStream* stream = formatContext->streams[streamIndex];
    sampleRate = double(stream->codecpar->sample_rate);
    numChannels = stream->codecpar->ch_layout.nb_channels;
    // A rate no audio has would make the mix resample without end.
    if (!sampleRateUsable(sampleRate)) {
        cause = "sample rate of " + std::to_string(stream->codecpar->sample_rate) + " Hz, outside " +
                std::to_string(kLowestSampleRate) + " to " + std::to_string(kHighestSampleRate) + " Hz";
        valid = false;
        return;
    }
    bitsPerSample = 8 * std::max(0, av_get_bytes_per_sample(decoderContext->sample_fmt));
    floatSamples = true;
    capacity = stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : 2048;
    left.assign(size_t(capacity), 0.0f);
    right.assign(size_t(capacity), 0.0f);
    setDownMix();

    lengthInSamples = 0;
    // Raw ADTS has no duration of its own: its frames give the length. (An
    // MP4's AAC has one; a seek there would also lose its encoder delay.)
    if (std::strcmp(formatContext->iformat->name, "aac") == 0 && formatContext->nb_streams == 1 &&
        stream->codecpar->codec_id == AV_CODEC_ID_AAC) {
        const int64_t frames = countAdtsFrames();
        if (frames > 0) lengthInSamples = frames * stream->codecpar->frame_size;
    }
    if (lengthInSamples <= 0 && stream->codecpar->sample_rate > 0) {
        const AVRational perSample{1, stream->codecpar->sample_rate};
        const bool mp3 = std::strcmp(formatContext->iformat->name, "mp3") == 0;
        // MPEG-TS and PS estimate a stream's length from a few of its packets' times.
        if (stream->duration != AV_NOPTS_VALUE && formatContext->duration_estimation_method != AVFMT_DURATION_FROM_PTS) {
            // A stream's duration is its length; an MP3's start is the encoder
            // delay the demuxer leaves out, which the duration counts.
            const int64_t start =
                (!mp3 || stream->start_time == AV_NOPTS_VALUE || stream->start_time < 0) ? 0 : stream->start_time;
            lengthInSamples = av_rescale_q(stream->duration - start, stream->time_base, perSample);
            if (mp3) {
                int64_t padding = 0, samples = 0;
                scanPackets(padding, samples);
                // Without a header stating its frames, a variable-rate MP3's
                // length is estimated from its first bit rate: its frames tell.
                if (formatContext->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && samples > 0 &&
                    std::llabs(samples - lengthInSamples) > int64_t(capacity)) {
                    if (firstNaming(this->path))
                        VELogWarn("Audio file '%s' states %.3f s, but its frames last %.3f s; it is played to "
                                  "their end",
                                  this->path.c_str(), double(lengthInSamples) / sampleRate,
                                  double(samples) / sampleRate);
                    lengthInSamples = samples;
                }
                lengthInSamples -= padding;
            }
        } else if (formatContext->duration != AV_NOPTS_VALUE && formatContext->duration > 0) {
            // Matroska and WebM give only the container's length. It runs from
            // the container's earliest time: the stream's first may be later.
            const int64_t containerStart =
                formatContext->start_time == AV_NOPTS_VALUE ? 0 : formatContext->start_time;
            const int64_t late =
                stream->start_time == AV_NOPTS_VALUE
                    ? 0
                    : av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q) - containerStart;
            lengthInSamples =
                av_rescale_q(formatContext->duration - std::max<int64_t>(late, 0), AV_TIME_BASE_Q, perSample);
        }
        // No length stated at all (a FLAC written to a pipe has no total of
        // samples): its frames tell.
        if (lengthInSamples <= 0) {
            int64_t padding = 0, samples = 0;
            scanPackets(padding, samples);
            lengthInSamples = samples;
        }
    }

    valid = capacity > 0 && lengthInSamples > 0 && sampleRate > 0 && numChannels > 0 && converterReady;
    if (!valid) {
        if (cause.empty()) cause = converterReady ? "no known length" : "samples that cannot be converted";
        return;
    }

    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr) {
        valid = false;
        cause = "no memory";
        return;
    }
    peekFirstPacket();
    lengthInSamples -= priming;
    if (lengthInSamples <= 0) {
        valid = false;
        cause = "no known length";
    }
}

// The first packet tells whether the container records the encoder delay
// (the demuxer then marks it to be dropped); it stays to be decoded first.
void AudioFFmpegReader::peekFirstPacket() {
    for (int tries = 0; tries < 64 && av_read_frame(formatContext, packet) >= 0; ++tries) {
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        packetPending = true;
        break;
    }
    if (!packetPending) return;
    size_t size = 0;
    const bool recorded = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size) != nullptr;
    priming = recorded ? 0 : usualPriming(formatContext->streams[streamIndex]->codecpar);
    primingLeft = priming;
}

void AudioFFmpegReader::setDownMix() {
    toLeft.clear();
    toRight.clear();
    if (numChannels <= 2) return;
    AVChannelLayout layout{};
    const AVChannelLayout& given = decoderContext->ch_layout;
    if (given.order == AV_CHANNEL_ORDER_UNSPEC || given.nb_channels != numChannels)
        av_channel_layout_default(&layout, numChannels);
    else
        av_channel_layout_copy(&layout, &given);
    toLeft.assign(size_t(numChannels), 0.0f);
    toRight.assign(size_t(numChannels), 0.0f);
    for (int c = 0; c < numChannels; ++c)
        downMixGains(av_channel_layout_channel_from_index(&layout, unsigned(c)), toLeft[size_t(c)],
                     toRight[size_t(c)]);
    av_channel_layout_uninit(&layout);
}

// Where the sound ends before the length the file states, the rest is
// silence; the file is named once.
void AudioFFmpegReader::reportEarlyEnd() {
    if (filePosition < 0) return;
    // A last packet read short (a WAV whose data the header promises), or
    // sound that stops more than a frame before the stated length.
    if (!packetCutShort && filePosition + capacity + int64_t(sampleRate / 100) >= lengthInSamples) return;
    {
        std::lock_guard<std::mutex> hold(earlyEndsLock);
        if (!earlyEnds.insert(path).second) return;
    }
    VELogWarn("Audio file '%s' is cut short: its sound ends at %.3f s, silence from there", path.c_str(),
              double(filePosition) / sampleRate);
}

AudioFFmpegReader::~AudioFFmpegReader() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    closeDecoder();
}

bool AudioFFmpegReader::openDecoder() {
    int error = 0;
    const AVCodec* codec = nullptr;
    AVStream* stream = nullptr;

    if ((error = Core::SafeFile::openMediaInput(&formatContext, path, "Audio file")) < 0) {
        printf("Could not open audio input file '%s' (error '%d')\n", path.c_str(), error);
        formatContext = nullptr;
        goto fail;
    }
    if ((error = avformat_find_stream_info(formatContext, nullptr)) < 0) {
        printf("Could not find stream info (error '%d')\n", error);
        goto fail;
    }
    if ((error = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) < 0) {
        printf("Could not find audio stream (error '%d')\n", error);
        goto fail;
    }
    streamIndex = error;
    stream = formatContext->streams[streamIndex];
    if (codec == nullptr || (decoderContext = avcodec_alloc_context3(codec)) == nullptr) {
        printf("Could not allocate a decoding context\n");
        error = AVERROR(ENOMEM);
        goto fail;
    }
    if ((error = avcodec_parameters_to_context(decoderContext, stream->codecpar)) < 0) {
        printf("Could not initialize the stream parameters with demuxer information\n");
        goto fail;
    }
    // Frames the encoder delay shortens keep their times right.
    decoderContext->pkt_timebase = stream->time_base;
    if ((error = avcodec_open2(decoderContext, codec, nullptr)) < 0) {
        printf("Could not open input codec (error '%d')\n", error);
        goto fail;
    }

    converterReady = true;
    if (decoderContext->sample_fmt != AV_SAMPLE_FMT_FLTP) {
        const int channels = stream->codecpar->ch_layout.nb_channels;
        av_channel_layout_uninit(&decoderContext->ch_layout);
        av_channel_layout_default(&decoderContext->ch_layout, channels);
        converter = swr_alloc();
        error = converter == nullptr ? AVERROR(ENOMEM) : 0;
        if (converter != nullptr) {
            av_opt_set_chlayout(converter, "in_chlayout", &decoderContext->ch_layout, 0);
            av_opt_set_chlayout(converter, "out_chlayout", &decoderContext->ch_layout, 0);
            av_opt_set_int(converter, "in_sample_rate", stream->codecpar->sample_rate, 0);
            av_opt_set_int(converter, "out_sample_rate", stream->codecpar->sample_rate, 0);
            av_opt_set_sample_fmt(converter, "in_sample_fmt", decoderContext->sample_fmt, 0);
            av_opt_set_sample_fmt(converter, "out_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
            error = swr_init(converter);
        }
        if (error < 0) {
            printf("Could not open resample context: (error '%d')\n", error);
            swr_free(&converter);
            converterReady = false;
        }
    }
    return true;

fail:
    printf("Failed to open audio file '%s' (error '%d')\n", path.c_str(), error);
    closeDecoder();
    return false;
}

void AudioFFmpegReader::closeDecoder() {
    avcodec_free_context(&decoderContext);
    if (formatContext != nullptr) Core::SafeFile::closeMediaInput(&formatContext);
    swr_free(&converter);
}

// An MP3's LAME header names the encoder's padding at the end; the demuxer
// marks it on the last packets and the decoder drops it. Its sum and the
// frames' samples, from the packets alone (nothing is decoded), on a context
// of its own so the decoding one stays at its start.
void AudioFFmpegReader::scanPackets(int64_t& padding, int64_t& samples) {
    padding = samples = 0;
    AVFormatContext* scan = nullptr;
    if (Core::SafeFile::reopenMediaInput(&scan, formatContext, "Audio file") < 0) return;
    AVPacket* scanned = av_packet_alloc();
    while (scanned != nullptr && streamIndex < int(scan->nb_streams) && av_read_frame(scan, scanned) >= 0) {
        if (scanned->stream_index == streamIndex) {
            size_t size = 0;
            const uint8_t* skip = av_packet_get_side_data(scanned, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip != nullptr && size >= 8) padding += AV_RL32(skip + 4);
            const AVStream* stream = scan->streams[streamIndex];
            if (scanned->duration > 0 && stream->codecpar->sample_rate > 0)
                samples += av_rescale_q(scanned->duration, stream->time_base,
                                        AVRational{1, stream->codecpar->sample_rate});
        }
        av_packet_unref(scanned);
    }
    av_packet_free(&scanned);
    Core::SafeFile::closeMediaInput(&scan);
}

// Back to the file's start as it was opened: the demuxer applies the
// encoder delay again (a seek to the start would not, or not exactly). When
// the file cannot be opened again as it was (gone, or replaced by another
// kind of sound), the open one stays and the caller seeks instead.
bool AudioFFmpegReader::rewind() {
    AVFormatContext* oldFormat = formatContext;
    AVCodecContext* oldDecoder = decoderContext;
    SwrContext* oldConverter = converter;
    const bool oldReady = converterReady;
    const int oldStream = streamIndex;
    formatContext = nullptr;
    decoderContext = nullptr;
    converter = nullptr;
    const bool same = openDecoder() && converterReady &&
                      formatContext->streams[streamIndex]->codecpar->sample_rate == int(sampleRate) &&
                      formatContext->streams[streamIndex]->codecpar->ch_layout.nb_channels == numChannels;
    if (!same) {
        closeDecoder();
        std::swap(formatContext, oldFormat);
        std::swap(decoderContext, oldDecoder);
        std::swap(converter, oldConverter);
        converterReady = oldReady;
        streamIndex = oldStream;
        if (!reopenRefused)
            VELogWarn("Audio file '%s' could not be opened again for its next pass; it loops by seeking from here",
                      path.c_str());
        reopenRefused = true;
        return false;
    }
    std::swap(formatContext, oldFormat);
    std::swap(decoderContext, oldDecoder);
    std::swap(converter, oldConverter);
    closeDecoder();
    formatContext = oldFormat;
    decoderContext = oldDecoder;
    converter = oldConverter;
    filePosition = 0;
    readIndex = decodedCount = 0;
    av_packet_unref(packet);
    packetPending = false;
    primingLeft = priming;
    return true;
}

int64_t AudioFFmpegReader::countAdtsFrames() {
    AVIOContext* io = formatContext->pb;
    if (io == nullptr) return 0;
    const int64_t size = avio_size(io);
    int64_t offset = 0;
    int64_t count = 0;
    while (size > 0 && offset < size) {
        unsigned char header[6];
        if (avio_seek(io, offset, SEEK_SET) < 0 || avio_read(io, header, 6) != 6) {
            count = 0;
            break;
        }
        if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0) {
            count = 0;
            break;
        }
        const int headerSize = (header[1] & 1) ? 7 : 9;
        const int length = ((header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5);
        if (length < headerSize) {
            count = 0;
            break;
        }
        offset += length;
        ++count;
    }
    avio_seek(io, 0, SEEK_SET);
    av_seek_frame(formatContext, -1, 0, AVSEEK_FLAG_ANY);
    return count;
}

void AudioFFmpegReader::fillSilence() {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    readIndex = 0;
    decodedCount = capacity;
    framePosition = -1;
}

// A packet found at or after the target would start late, and the first
// frame a decoder gives after a seek lacks the overlap of the one before it:
// decoding starts two frames early and the samples before the target are
// passed over. Position 0 is the stream's first sample after its encoder
// delay, as when reading from the start.
bool AudioFFmpegReader::seekTo(int64_t position) {
    avcodec_flush_buffers(decoderContext);
    av_packet_unref(packet);
    packetPending = false;
    primingLeft = 0;
    filePosition = -1;  // an end met while seeking says nothing of the file's length
    AVStream* stream = formatContext->streams[streamIndex];
    const AVRational perSample{1, int(sampleRate)};
    const int64_t origin = (stream->start_time == AV_NOPTS_VALUE || stream->start_time < 0) ? 0 : stream->start_time;
    // Near the start this reaches before the first sample: the packets of
    // the encoder delay are read again and dropped by the decoder.
    const int64_t from = position - 2 * int64_t(capacity) + priming;
    const int64_t target = origin + av_rescale_q(from, perSample, stream->time_base);
    if (av_seek_frame(formatContext, streamIndex, target, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(formatContext, streamIndex, target, AVSEEK_FLAG_ANY) < 0 &&
        (target >= origin || av_seek_frame(formatContext, streamIndex, origin, AVSEEK_FLAG_ANY) < 0))
        return false;
    readIndex = decodedCount = 0;
    for (int frames = 0; frames < 64; ++frames) {
        if (!refill()) return false;
        if (framePosition < 0 || framePosition + decodedCount > position) {
            if (framePosition >= 0 && framePosition < position) readIndex = int(position - framePosition);
            filePosition = position;
            return true;
        }
    }
    return false;
}

// Copies the received frame's first two planes; arrays grow for frames longer
// than the codec's frame size.
bool AudioFFmpegReader::takeFrame() {
    const int count = frame->nb_samples;
    if (count <= 0) {
        av_frame_unref(frame);
        return false;
    }
    std::vector<const float*> planes(size_t(std::max(numChannels, 2)), nullptr);
    const int channels = numChannels;
    if (converter != nullptr) {
        if (converted.size() < size_t(channels)) converted.resize(size_t(channels));
        std::vector<uint8_t*> outs(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            if (converted[size_t(c)].size() < size_t(count)) converted[size_t(c)].resize(size_t(count));
            outs[size_t(c)] = reinterpret_cast<uint8_t*>(converted[size_t(c)].data());
        }
        const int produced = swr_convert(converter, outs.data(), count,
                                         const_cast<const uint8_t**>(frame->extended_data), count);
        if (produced < 0) {
            printf("Could not convert input samples (error '%d')\n", produced);
            av_frame_unref(frame);
            return false;
        }
        for (int c = 0; c < channels; ++c) planes[size_t(c)] = converted[size_t(c)].data();
    } else {
        for (int c = 0; c < channels && c < frame->ch_layout.nb_channels; ++c)
            planes[size_t(c)] = reinterpret_cast<const float*>(frame->extended_data[c]);
    }
    if (left.size() < size_t(count)) {
        left.resize(size_t(count));
        right.resize(size_t(count));
    }
    if (toLeft.empty()) {
        std::memcpy(left.data(), planes[0], sizeof(float) * size_t(count));
        if (planes[1] != nullptr) std::memcpy(right.data(), planes[1], sizeof(float) * size_t(count));
    } else {
        std::fill(left.begin(), left.begin() + count, 0.0f);
        std::fill(right.begin(), right.begin() + count, 0.0f);
        for (int c = 0; c < channels; ++c) {
            const float* plane = planes[size_t(c)];
            const float l = toLeft[size_t(c)], r = toRight[size_t(c)];
            if (plane == nullptr) continue;
            for (int i = 0; i < count; ++i) {
                left[size_t(i)] += l * plane[i];
                right[size_t(i)] += r * plane[i];
            }
        }
    }
    readIndex = 0;
    decodedCount = count;
    // The encoder delay the container does not record.
    if (primingLeft > 0) {
        readIndex = int(std::min<int64_t>(primingLeft, count));
        primingLeft -= readIndex;
    }
    framePosition = -1;
    const int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (time != AV_NOPTS_VALUE) {
        AVStream* stream = formatContext->streams[streamIndex];
        const int64_t origin =
            (stream->start_time == AV_NOPTS_VALUE || stream->start_time < 0) ? 0 : stream->start_time;
        framePosition = av_rescale_q(time - origin, stream->time_base, AVRational{1, int(sampleRate)}) - priming;
    }
    av_frame_unref(frame);
    return true;
}

// Packets of other streams are passed over without using up an attempt: in
// a transport stream ten or more pictures can stand between two of the
// sound's packets, and giving up there left a gap of silence.
bool AudioFFmpegReader::refill() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        // A decoder may hold more than one frame per packet: take those first.
        int result = avcodec_receive_frame(decoderContext, frame);
        if (result >= 0 && takeFrame()) return true;

        bool endOfFile = false;
        result = packetPending ? 0 : av_read_frame(formatContext, packet);
        packetPending = false;
        while (result >= 0 && packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            result = av_read_frame(formatContext, packet);
        }
        if (result >= 0 && (packet->flags & AV_PKT_FLAG_CORRUPT)) packetCutShort = true;
        if (result < 0) {
            if (result != AVERROR_EOF) {
                printf("Could not read frame (error '%d')\n", result);
                return false;
            }
            endOfFile = true;
            av_packet_unref(packet);
        }
        result = avcodec_send_packet(decoderContext, endOfFile ? nullptr : packet);
        av_packet_unref(packet);
        // A drained decoder refuses further flush packets with end of file.
        if (result < 0 && !(endOfFile && result == AVERROR_EOF)) {
            printf("Could not send packet for decoding (error '%d')\n", result);
            return false;
        }
        result = avcodec_receive_frame(decoderContext, frame);
        if (result >= 0) {
            if (takeFrame()) return true;
        } else if (result == AVERROR_EOF) {
            endOfFile = true;
        } else if (result != AVERROR(EAGAIN)) {
            printf("Could not decode frame (error '%d')\n", result);
            return false;
        }
        if (endOfFile) {
            // Past the end the reader hands out silence.
            reportEarlyEnd();
            fillSilence();
            return true;
        }
    }
    return false;
}

bool AudioFFmpegReader::readSamples(int** destChannels, int destChannelCount, int destOffset, int64_t fileStart,
                                    int numSamples) {
    auto zeroRest = [&](int offset, int count) {
        for (int c = 0; c < destChannelCount; ++c)
            if (destChannels[c] != nullptr) std::memset(destChannels[c] + offset, 0, sizeof(int) * size_t(count));
    };
    if (!valid) {
        zeroRest(destOffset, numSamples);
        return false;
    }

    if (fileStart == 0 && filePosition != 0 && !reopenRefused && rewind()) {
        // Opened again at the start.
    } else if (fileStart != filePosition && !seekTo(fileStart)) {
        filePosition = -1;
        fillSilence();
    }

    while (numSamples > 0) {
        if (readIndex >= decodedCount && !refill()) {
            zeroRest(destOffset, numSamples);
            return false;
        }
        const int k = std::min(numSamples, decodedCount - readIndex);
        if (destChannelCount > 0 && destChannels[0] != nullptr)
            std::memcpy(reinterpret_cast<float*>(destChannels[0]) + destOffset, left.data() + readIndex,
                        sizeof(float) * size_t(k));
        if (destChannelCount > 1 && destChannels[1] != nullptr) {
            const std::vector<float>& second = numChannels > 1 ? right : left;
            std::memcpy(reinterpret_cast<float*>(destChannels[1]) + destOffset, second.data() + readIndex,
                        sizeof(float) * size_t(k));
        }
        readIndex += k;
        filePosition += k;
        destOffset += k;
        numSamples -= k;
    }
    return true;
}

}  // namespace Audio
}  // namespace Quorvane
