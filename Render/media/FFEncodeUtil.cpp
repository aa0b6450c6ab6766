#include "media/FFEncodeUtil.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

std::string FFEncodeUtil::errorText(int error) {
    char text[64] = {0};
    av_strerror(error, text, sizeof(text));
    return text;
}

AVFormatContext* FFEncodeUtil::createOutputContext(const char* path, int logLevel) {
    AVFormatContext* format = nullptr;
    int ret = avformat_alloc_output_context2(&format, nullptr, nullptr, path ? path : "");
    if (ret < 0 || !format) {
        if (logLevel >= 5)
            VELogError("Could not create output context:%d", ret);
        else
            VELogWarn("Could not create output context:%d", ret);
        return nullptr;
    }
    return format;
}

bool FFEncodeUtil::openAndWriteHeader(AVFormatContext* format, const std::string& path,
                                      bool faststart) {
    if (!format) {
        VELogInfo("Could not open output file");
        return false;
    }
    if (!(format->oformat->flags & AVFMT_NOFILE) && !format->pb) {
        if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
            VELogInfo("Could not open output file");
            return false;
        }
    }
    AVDictionary* options = nullptr;
    const char* name = format->oformat->name;
    if (faststart && name && (strcmp(name, "mp4") == 0 || strcmp(name, "mov") == 0))
        av_dict_set(&options, "movflags", "faststart", 0);
    int ret = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (ret < 0) {
        VELogInfo("Error occurred when write media header to output file");
        return false;
    }
    return true;
}

void FFEncodeUtil::closeAndFree(AVFormatContext** format) {
    if (!format || !*format) return;
    if (!((*format)->oformat->flags & AVFMT_NOFILE)) avio_closep(&(*format)->pb);
    avformat_free_context(*format);
    *format = nullptr;
}

void FFEncodeUtil::rescalePacket(AVPacket* packet, AVRational from, AVRational to) {
    const AVRounding rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    packet->pts = av_rescale_q_rnd(packet->pts, from, to, rounding);
    packet->dts = av_rescale_q_rnd(packet->dts, from, to, rounding);
    packet->duration = av_rescale_q(packet->duration, from, to);
}

int FFEncodeUtil::encodeAndWrite(AVCodecContext* codec, AVStream* stream, AVFormatContext* format,
                                 const AVFrame* frame, bool* drainStarted, int* gotPacket,
                                 int* packetCount, const char* encodeErrorText,
                                 const char* writeErrorText, int64_t defaultDuration) {
    if (gotPacket) *gotPacket = 0;
    int ret = 0;
    if (frame) {
        ret = avcodec_send_frame(codec, frame);
    } else if (!*drainStarted) {
        *drainStarted = true;
        ret = avcodec_send_frame(codec, nullptr);
    }
    if (ret < 0) {
        VELogInfo("%s", encodeErrorText);
        return ret;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) return AVERROR(ENOMEM);
    int result = 0;
    for (;;) {
        ret = avcodec_receive_packet(codec, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            VELogInfo("%s", encodeErrorText);
            result = ret;
            break;
        }
        if (gotPacket) *gotPacket = 1;
        if (packetCount) ++*packetCount;
        packet->stream_index = stream->index;
        if (packet->duration <= 0 && defaultDuration > 0) packet->duration = defaultDuration;
        rescalePacket(packet, codec->time_base, stream->time_base);
        int written = av_interleaved_write_frame(format, packet);
        if (written < 0) {
            VELogInfo("%s", writeErrorText);
            if (result == 0) result = written;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}

}  // namespace Core
}  // namespace Quorvane
