#include "media/InProcessMux.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <string>
#include <vector>

#include "foundation/SafeFile.h"
#include "media/FFEncodeUtil.h"

namespace Quorvane {
namespace Core {

namespace {

// Removes the output context and the file it wrote.
void dropOutput(AVFormatContext** output) {
    if (!*output) return;
    if (!((*output)->oformat->flags & AVFMT_NOFILE)) avio_closep(&(*output)->pb);
    avformat_free_context(*output);
    *output = nullptr;
}

// The files and streams of one join, and the step it is at.
struct StreamCopy {
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* packet = nullptr;
    AVStream* from = nullptr;
    AVStream* to = nullptr;
    // The video's next decoding time in microseconds, for a raw stream.
    int64_t nextDts = 0;
    int64_t start = 0;  // the video's first time, in its stream's time base
    // The sound, when one is copied.
    AVFormatContext* soundInput = nullptr;
    AVPacket* soundPacket = nullptr;
    AVStream* soundFrom = nullptr;
    AVStream* soundTo = nullptr;
    int64_t soundNext = 0;  // the next packet's time in samples, priming counted negative
    int64_t soundEnd = 0;   // INT64_MAX: all of it
    int frameSamples = 1024;
    // Packets are timed in samples, then in the time base the container
    // chose for the stream when its header was written.
    AVRational soundTimeBase{1, 1};
    int64_t skipPackets = 0;  // whole packets of priming left out
    // Opus packets made of the sound before the join, handed out in order.
    std::vector<AVPacket*> encoded;
    size_t nextEncoded = 0;
    AVCodecContext* opus = nullptr;
    const char* step = "reading the video";
    int64_t videoPackets = 0;  // copied so far

    ~StreamCopy() {
        for (AVPacket*& p : encoded) av_packet_free(&p);
        avcodec_free_context(&opus);
    }
};

int openVideoStream(StreamCopy& copy, const std::string& videoPath) {
    int result = SafeFile::openMediaInput(&copy.input, videoPath, nullptr);
    if (result >= 0) result = avformat_find_stream_info(copy.input, nullptr);
    if (result >= 0) {
        result = av_find_best_stream(copy.input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (result >= 0) copy.from = copy.input->streams[result];
    }
    return result;
}

int openSoundStream(StreamCopy& copy, const CopiedSound& sound) {
    copy.step = "reading the sound";
    int result = SafeFile::openMediaInput(&copy.soundInput, sound.file, nullptr);
    if (result >= 0) result = avformat_find_stream_info(copy.soundInput, nullptr);
    if (result >= 0) {
        result = av_find_best_stream(copy.soundInput, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (result >= 0) copy.soundFrom = copy.soundInput->streams[result];
    }
    if (result >= 0 && copy.soundFrom->codecpar->sample_rate <= 0) result = AVERROR_INVALIDDATA;
    if (result < 0) return result;
    if (copy.soundFrom->codecpar->frame_size > 0) copy.frameSamples = copy.soundFrom->codecpar->frame_size;
    copy.soundTimeBase = AVRational{1, copy.soundFrom->codecpar->sample_rate};
    copy.soundNext = -sound.skipSamples;
    copy.soundEnd = sound.samples > 0 ? sound.samples : INT64_MAX;
    return 0;
}

// Sends `frame` (null: the end) to the Opus encoder and keeps what it gives.
int encodeOpus(StreamCopy& copy, AVFrame* frame) {
    int result = avcodec_send_frame(copy.opus, frame);
    while (result >= 0) {
        AVPacket* packet = av_packet_alloc();
        if (!packet) return AVERROR(ENOMEM);
        result = avcodec_receive_packet(copy.opus, packet);
        if (result < 0) {
            av_packet_free(&packet);
            break;
        }
        copy.encoded.push_back(packet);
    }
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
}

// Encodes whole frames of the encoder's size from `fifo` (all of it at the end).
int drainFifo(StreamCopy& copy, AVAudioFifo* fifo, AVFrame* frame, int64_t* pts, bool end) {
    const int size = copy.opus->frame_size > 0 ? copy.opus->frame_size : 960;
    while (av_audio_fifo_size(fifo) >= size || (end && av_audio_fifo_size(fifo) > 0)) {
        av_frame_unref(frame);
        frame->nb_samples = std::min(size, av_audio_fifo_size(fifo));
        frame->format = copy.opus->sample_fmt;
        frame->sample_rate = copy.opus->sample_rate;
        int result = av_channel_layout_copy(&frame->ch_layout, &copy.opus->ch_layout);
        if (result >= 0) result = av_frame_get_buffer(frame, 0);
        if (result >= 0 && av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frame->nb_samples) < 0)
            result = AVERROR(EINVAL);
        if (result < 0) return result;
        frame->pts = *pts;
        *pts += frame->nb_samples;
        result = encodeOpus(copy, frame);
        if (result < 0) return result;
    }
    return 0;
}

// The whole sound decoded, its priming left out, cut, turned to 48 kHz and
// encoded to Opus into `copy.encoded`.
int encodeSoundToOpus(StreamCopy& copy, const CopiedSound& sound) {
    copy.step = "encoding the sound";
    const AVCodec* decoderCodec = avcodec_find_decoder(copy.soundFrom->codecpar->codec_id);
    const AVCodec* encoderCodec = avcodec_find_encoder_by_name("libopus");
    if (!decoderCodec || !encoderCodec) return AVERROR_ENCODER_NOT_FOUND;
    AVCodecContext* decoder = avcodec_alloc_context3(decoderCodec);
    copy.opus = avcodec_alloc_context3(encoderCodec);
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* decoded = av_frame_alloc();
    AVFrame* converted = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int result = decoder && copy.opus && decoded && converted && packet ? 0 : AVERROR(ENOMEM);
    if (result >= 0) result = avcodec_parameters_to_context(decoder, copy.soundFrom->codecpar);
    if (result >= 0) result = avcodec_open2(decoder, decoderCodec, nullptr);
    if (result >= 0) {
        copy.opus->sample_rate = 48000;
        result = av_channel_layout_copy(&copy.opus->ch_layout, &decoder->ch_layout);
        copy.opus->sample_fmt = AV_SAMPLE_FMT_FLT;
        copy.opus->time_base = AVRational{1, 48000};
        copy.opus->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (result >= 0) result = avcodec_open2(copy.opus, encoderCodec, nullptr);
    if (result >= 0)
        result = swr_alloc_set_opts2(&resampler, &copy.opus->ch_layout, copy.opus->sample_fmt, 48000,
                                     &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
    if (result >= 0) result = swr_init(resampler);
    if (result >= 0 &&
        !(fifo = av_audio_fifo_alloc(copy.opus->sample_fmt, copy.opus->ch_layout.nb_channels, 4096)))
        result = AVERROR(ENOMEM);
    // Samples decoded so far, the priming counted; what is kept lies in [skip, skip + samples).
    int64_t position = 0;
    const int64_t first = sound.skipSamples;
    const int64_t end = sound.samples > 0 ? first + sound.samples : INT64_MAX;
    int64_t pts = 0;
    bool input = true;
    while (result >= 0) {
        if (input) {
            result = av_read_frame(copy.soundInput, packet);
            if (result == AVERROR_EOF) {
                input = false;
                result = avcodec_send_packet(decoder, nullptr);
            } else if (result >= 0) {
                result = packet->stream_index == copy.soundFrom->index ? avcodec_send_packet(decoder, packet) : 0;
                av_packet_unref(packet);
            }
            if (result < 0) break;
        }
        for (;;) {
            result = avcodec_receive_frame(decoder, decoded);
            if (result < 0) break;
            const int64_t from = std::max<int64_t>(first - position, 0);
            const int64_t to = std::min<int64_t>(decoded->nb_samples, std::max<int64_t>(end - position, 0));
            position += decoded->nb_samples;
            if (to > from) {
                const int bytes = av_get_bytes_per_sample(AVSampleFormat(decoded->format));
                const bool planar = av_sample_fmt_is_planar(AVSampleFormat(decoded->format));
                const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
                for (int c = 0; c < decoded->ch_layout.nb_channels && c < AV_NUM_DATA_POINTERS; ++c)
                    planes[c] = decoded->extended_data[planar ? c : 0] +
                                from * bytes * (planar ? 1 : decoded->ch_layout.nb_channels);
                av_frame_unref(converted);
                const int room = swr_get_out_samples(resampler, int(to - from));
                uint8_t** out = nullptr;
                result = av_samples_alloc_array_and_samples(&out, nullptr, copy.opus->ch_layout.nb_channels, room,
                                                            copy.opus->sample_fmt, 0);
                if (result >= 0) {
                    const int made = swr_convert(resampler, out, room, planes, int(to - from));
                    result = made < 0 ? made : av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), made);
                }
                if (out) av_freep(&out[0]);
                av_freep(&out);
                if (result >= 0) result = drainFifo(copy, fifo, converted, &pts, false);
            }
            av_frame_unref(decoded);
            if (result < 0) break;
        }
        if (result == AVERROR(EAGAIN) && input) {
            result = 0;
            continue;
        }
        if (result == AVERROR_EOF || result == AVERROR(EAGAIN)) result = 0;
        break;
    }
    // What the resampler holds, the last short frame and the encoder's delay.
    if (result >= 0) {
        const int room = swr_get_out_samples(resampler, 0);
        uint8_t** out = nullptr;
        if (room > 0) {
            result = av_samples_alloc_array_and_samples(&out, nullptr, copy.opus->ch_layout.nb_channels, room,
                                                        copy.opus->sample_fmt, 0);
            if (result >= 0) {
                const int made = swr_convert(resampler, out, room, nullptr, 0);
                result = made < 0 ? made : av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), made);
            }
            if (out) av_freep(&out[0]);
            av_freep(&out);
        }
    }
    if (result >= 0) result = drainFifo(copy, fifo, converted, &pts, true);
    if (result >= 0) result = encodeOpus(copy, nullptr);
    av_packet_free(&packet);
    av_frame_free(&converted);
    av_frame_free(&decoded);
    av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_free_context(&decoder);
    return result;
}

// The output's video stream, set as ffmpeg's stream copy sets it.
int addCopiedStream(StreamCopy& copy, const std::string& part) {
    copy.step = "setting up the container";
    AVStream* const from = copy.from;
    AVFormatContext*& output = copy.output;
    output = FFEncodeUtil::createOutputContext(part.c_str(), 5);
    AVStream* const to = copy.to = output ? avformat_new_stream(output, nullptr) : nullptr;
    int result = to ? avcodec_parameters_copy(to->codecpar, from->codecpar) : AVERROR(ENOMEM);
    if (result < 0) return result;
    // The input's codec tag only where the container knows it for this codec.
    const AVCodecTag* const* tags = output->oformat->codec_tag;
    unsigned int known = 0;
    if (tags && av_codec_get_id(tags, from->codecpar->codec_tag) != from->codecpar->codec_id &&
        av_codec_get_tag2(tags, from->codecpar->codec_id, &known))
        to->codecpar->codec_tag = 0;
    // The time base ffmpeg's stream copy chooses for the container.
    to->avg_frame_rate = from->avg_frame_rate;
    result = avformat_transfer_internal_stream_timing_info(output->oformat, to, from, AVFMT_TBCF_AUTO);
    to->time_base = av_add_q(av_stream_get_codec_timebase(to), AVRational{0, 1});
    to->sample_aspect_ratio = to->codecpar->sample_aspect_ratio =
        from->sample_aspect_ratio.num ? from->sample_aspect_ratio : from->codecpar->sample_aspect_ratio;
    to->r_frame_rate = from->r_frame_rate;
    to->disposition = from->disposition;
    if (from->duration > 0) to->duration = av_rescale_q(from->duration, from->time_base, to->time_base);
    av_dict_copy(&to->metadata, from->metadata, 0);
    av_dict_copy(&output->metadata, copy.input->metadata, 0);
    for (const char* key : {"creation_time", "company_name", "product_name", "product_version"})
        av_dict_set(&output->metadata, key, nullptr, 0);
    av_dict_set(&output->metadata, "artist", "RA zidavu", 0);
    av_dict_set(&output->metadata, "encoder", LIBAVFORMAT_IDENT, 0);
    return result;
}

// The containers whose edit list leaves the encoder's priming out of the
// sound (FFmpeg's MP4 and MOV family; its F4V and fragmented ISMV write none).
bool keepsPriming(const AVOutputFormat* format) {
    static const char* const kNames[] = {"mp4", "mov", "ipod", "3gp", "3g2"};
    for (const char* name : kNames)
        if (std::strcmp(format->name, name) == 0) return true;
    return false;
}

// The output's sound stream: the packets as they are, timed in samples.
int addSoundStream(StreamCopy& copy, const CopiedSound& sound) {
    AVStream* const to = copy.soundTo = avformat_new_stream(copy.output, nullptr);
    if (!to) return AVERROR(ENOMEM);
    int result = copy.opus ? avcodec_parameters_from_context(to->codecpar, copy.opus)
                           : avcodec_parameters_copy(to->codecpar, copy.soundFrom->codecpar);
    if (result < 0) return result;
    to->codecpar->codec_tag = 0;
    if (copy.opus) {
        // As ffmpeg names a stream it encoded.
        av_dict_set(&to->metadata, "encoder", (std::string(LIBAVCODEC_IDENT " ") + copy.opus->codec->name).c_str(), 0);
    } else if (keepsPriming(copy.output->oformat)) {
        to->codecpar->initial_padding = static_cast<int>(sound.skipSamples);
    } else {
        // No way to say the priming is not sound: its whole packets are left
        // out and the sound starts at 0 with the video, as long as the video.
        copy.skipPackets = sound.skipSamples / copy.frameSamples;
        const int64_t rest = sound.skipSamples - copy.skipPackets * copy.frameSamples;
        copy.soundNext = 0;
        if (copy.soundEnd != INT64_MAX) copy.soundEnd += rest;
    }
    to->time_base = copy.soundTimeBase;
    return 0;
}

int openOutputFile(StreamCopy& copy, const std::string& part) {
    copy.step = "writing the header";
    AVFormatContext* const output = copy.output;
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        const int result = SafeFile::openMediaOutput(&output->pb, part);
        if (result < 0) return result;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "faststart", 0);
    const int result = avformat_write_header(output, &options);
    av_dict_free(&options);
    return result;
}

// The video's next packet, timed for the output; AVERROR_EOF at its end.
int readVideo(StreamCopy& copy) {
    AVPacket* const packet = copy.packet;
    AVStream* const from = copy.from;
    AVStream* const to = copy.to;
    const AVRational rate = from->avg_frame_rate.num ? from->avg_frame_rate : from->r_frame_rate;
    for (;;) {
        const int read = av_read_frame(copy.input, packet);
        if (read < 0) return read;
        if (packet->stream_index != from->index) {
            av_packet_unref(packet);
            continue;
        }
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= copy.start;
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= copy.start;
            copy.nextDts = av_rescale_q(packet->dts, from->time_base, AV_TIME_BASE_Q);
        } else {
            // A raw stream has no times: each frame one frame after the
            // last, as ffmpeg counts them (in microseconds).
            packet->dts = av_rescale_q(copy.nextDts, AV_TIME_BASE_Q, from->time_base);
        }
        if (packet->duration > 0) {
            copy.nextDts += av_rescale_q(packet->duration, from->time_base, AV_TIME_BASE_Q);
        } else if (rate.num > 0 && rate.den > 0) {
            copy.nextDts += int64_t(AV_TIME_BASE) * rate.den / rate.num;
        }
        // Without reordering a picture shows at its decoding time, as the
        // muxer itself would set it (and then warn of the unset time).
        if (packet->pts == AV_NOPTS_VALUE && to->codecpar->video_delay == 0) packet->pts = packet->dts;
        av_packet_rescale_ts(packet, from->time_base, to->time_base);
        packet->stream_index = to->index;
        packet->pos = -1;
        return 0;
    }
}

// The sound's next packet, timed in samples from the first sound sample
// (the priming before it); AVERROR_EOF at its end or past the cut.
int readSound(StreamCopy& copy) {
    AVPacket* const packet = copy.soundPacket;
    if (copy.opus) {
        av_packet_unref(packet);
        if (copy.nextEncoded >= copy.encoded.size()) return AVERROR_EOF;
        av_packet_move_ref(packet, copy.encoded[copy.nextEncoded++]);
        av_packet_rescale_ts(packet, copy.opus->time_base, copy.soundTo->time_base);
        packet->stream_index = copy.soundTo->index;
        return 0;
    }
    for (;;) {
        if (copy.soundNext >= copy.soundEnd) return AVERROR_EOF;
        const int read = av_read_frame(copy.soundInput, packet);
        if (read < 0) return read;
        if (packet->stream_index != copy.soundFrom->index || copy.skipPackets > 0) {
            if (packet->stream_index == copy.soundFrom->index) --copy.skipPackets;
            av_packet_unref(packet);
            continue;
        }
        packet->pts = packet->dts = copy.soundNext;
        int64_t samples = copy.frameSamples;
        if (copy.soundEnd != INT64_MAX) samples = std::min<int64_t>(samples, copy.soundEnd - copy.soundNext);
        packet->duration = samples;
        copy.soundNext += copy.frameSamples;
        av_packet_rescale_ts(packet, copy.soundTimeBase, copy.soundTo->time_base);
        packet->stream_index = copy.soundTo->index;
        packet->pos = -1;
        return 0;
    }
}

// Both streams in the order of their times, so the muxer keeps little.
int copyPackets(StreamCopy& copy) {
    copy.step = "copying the video";
    copy.packet = av_packet_alloc();
    if (!copy.packet) return AVERROR(ENOMEM);
    if (copy.soundTo && !(copy.soundPacket = av_packet_alloc())) return AVERROR(ENOMEM);
    // The input starts at 0 in the output, as ffmpeg shifts it.
    copy.start = copy.input->start_time != AV_NOPTS_VALUE
                     ? av_rescale_q(copy.input->start_time, AV_TIME_BASE_Q, copy.from->time_base)
                     : 0;
    int video = readVideo(copy);
    int sound = copy.soundTo ? readSound(copy) : AVERROR_EOF;
    while (video >= 0 || sound >= 0) {
        const bool soundFirst =
            sound >= 0 && (video < 0 || av_compare_ts(copy.soundPacket->dts, copy.soundTo->time_base,
                                                      copy.packet->dts, copy.to->time_base) < 0);
        int result;
        if (soundFirst) {
            copy.step = "copying the sound";
            result = av_interleaved_write_frame(copy.output, copy.soundPacket);
            sound = readSound(copy);
        } else {
            copy.step = "copying the video";
            result = av_interleaved_write_frame(copy.output, copy.packet);
            ++copy.videoPackets;
            video = readVideo(copy);
        }
        if (result < 0) return result;
    }
    if (video != AVERROR_EOF) {
        copy.step = "reading the video";
        return video;
    }
    if (sound != AVERROR_EOF) {
        copy.step = "reading the sound";
        return sound;
    }
    return 0;
}

int finishFile(StreamCopy& copy) {
    copy.step = "finishing the file";
    AVFormatContext* const output = copy.output;
    int result = av_write_trailer(output);
    if (result >= 0 && output->pb) {
        avio_flush(output->pb);
        result = output->pb->error;
    }
    if (result >= 0 && !(output->oformat->flags & AVFMT_NOFILE)) result = avio_closep(&output->pb);
    return result;
}

}  // namespace

int InProcessMux::join(const std::string& videoPath, const CopiedSound* sound, const std::string& part,
                       std::string* cause, int64_t videoPackets) {
    StreamCopy copy;
    int result = openVideoStream(copy, videoPath);
    if (result >= 0 && sound) result = openSoundStream(copy, *sound);
    if (result >= 0 && sound && sound->toOpus) result = encodeSoundToOpus(copy, *sound);
    if (result >= 0) result = addCopiedStream(copy, part);
    if (result >= 0 && sound) result = addSoundStream(copy, *sound);
    if (result >= 0) result = openOutputFile(copy, part);
    if (result >= 0) result = copyPackets(copy);
    const bool readShort = result >= 0 && videoPackets > 0 && copy.videoPackets != videoPackets;
    if (result >= 0 && !readShort) result = finishFile(copy);
    av_packet_free(&copy.packet);
    av_packet_free(&copy.soundPacket);
    dropOutput(&copy.output);
    SafeFile::closeMediaInput(&copy.input);
    SafeFile::closeMediaInput(&copy.soundInput);
    if (readShort) {
        if (cause)
            *cause = "reading the video: " + std::to_string(copy.videoPackets) + " of its " +
                     std::to_string(videoPackets) + " frames were read";
        return AVERROR_INVALIDDATA;
    }
    if (result < 0 && cause) *cause = std::string(copy.step) + ": " + FFEncodeUtil::errorText(result);
    return result < 0 ? result : 0;
}

}  // namespace Core
}  // namespace Quorvane
