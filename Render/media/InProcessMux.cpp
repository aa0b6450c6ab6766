#include "media/InProcessMux.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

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
    const char* step = "reading the video";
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
    copy.soundNext = -sound.skipSamples;
    copy.soundEnd = sound.samples > 0 ? sound.samples : INT64_MAX;
    return 0;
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

// The output's sound stream: the packets as they are, timed in samples.
int addSoundStream(StreamCopy& copy, const CopiedSound& sound) {
    AVStream* const to = copy.soundTo = avformat_new_stream(copy.output, nullptr);
    int result = to ? avcodec_parameters_copy(to->codecpar, copy.soundFrom->codecpar) : AVERROR(ENOMEM);
    if (result < 0) return result;
    to->codecpar->codec_tag = 0;
    to->codecpar->initial_padding = static_cast<int>(sound.skipSamples);
    to->time_base = AVRational{1, to->codecpar->sample_rate};
    to->disposition = AV_DISPOSITION_DEFAULT;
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
    for (;;) {
        if (copy.soundNext >= copy.soundEnd) return AVERROR_EOF;
        const int read = av_read_frame(copy.soundInput, packet);
        if (read < 0) return read;
        if (packet->stream_index != copy.soundFrom->index) {
            av_packet_unref(packet);
            continue;
        }
        packet->pts = packet->dts = copy.soundNext;
        int64_t samples = copy.frameSamples;
        if (copy.soundEnd != INT64_MAX) samples = std::min<int64_t>(samples, copy.soundEnd - copy.soundNext);
        packet->duration = samples;
        copy.soundNext += copy.frameSamples;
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
                       std::string* cause) {
    StreamCopy copy;
    int result = openVideoStream(copy, videoPath);
    if (result >= 0 && sound) result = openSoundStream(copy, *sound);
    if (result >= 0) result = addCopiedStream(copy, part);
    if (result >= 0 && sound) result = addSoundStream(copy, *sound);
    if (result >= 0) result = openOutputFile(copy, part);
    if (result >= 0) result = copyPackets(copy);
    if (result >= 0) result = finishFile(copy);
    av_packet_free(&copy.packet);
    av_packet_free(&copy.soundPacket);
    dropOutput(&copy.output);
    SafeFile::closeMediaInput(&copy.input);
    SafeFile::closeMediaInput(&copy.soundInput);
    if (result < 0 && cause) *cause = std::string(copy.step) + ": " + FFEncodeUtil::errorText(result);
    return result < 0 ? result : 0;
}

}  // namespace Core
}  // namespace Quorvane
