/*
 * Holds the FFmpeg output steps shared by writers: making a context, writing the header, encoding
 * into the muxer, draining and writing the trailer. The methods keep no state of their own; the
 * caller owns the contexts and the flags for drain and header that are passed in by pointer.
 * Frames take one path: encodeAndWrite sends a frame, collects the packets that are ready,
 * rescales them and hands them to the muxer. A null frame starts the drain, which drainEncoder
 * repeats until no packet comes.
 */
#include "media/FFEncodeUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "foundation/ProcessResources.h"
#include "foundation/SafeFile.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

std::string FFEncodeUtil::errorText(int error) {
    char text[64] = {0};
    av_strerror(error, text, sizeof(text));
    return text;
}

// These are tags alone, no pixel is converted: the picture has to be limited-range SMPTE 170M
// already. On a codec context they are set before avcodec_open2, so the encoder can write them
// into its headers.
void FFEncodeUtil::tagColour(AVCodecContext* codec) {
    codec->colorspace = AVCOL_SPC_SMPTE170M;
    codec->color_primaries = AVCOL_PRI_SMPTE170M;
    codec->color_trc = AVCOL_TRC_SMPTE170M;
    codec->color_range = AVCOL_RANGE_MPEG;
}

void FFEncodeUtil::tagColour(AVFrame* frame) {
    frame->colorspace = AVCOL_SPC_SMPTE170M;
    frame->color_primaries = AVCOL_PRI_SMPTE170M;
    frame->color_trc = AVCOL_TRC_SMPTE170M;
    frame->color_range = AVCOL_RANGE_MPEG;
}

int FFEncodeUtil::encoderThreadCount() {
    return std::min(ProcessResources::usableCpus(), 16);
}

AVFormatContext* FFEncodeUtil::createOutputContext(const char* path, int logLevel) {
    AVFormatContext* format = nullptr;
    // The context keeps the name: muxers reopen the file by it (faststart).
    const std::string local = SafeFile::localName(path ? path : "");
    int ret = avformat_alloc_output_context2(&format, nullptr, nullptr, local.c_str());
    if (ret < 0 || !format) {
        // logLevel picks just the severity: 5 or more logs an error, less a warning, and the
        // result is null in both cases.
        if (logLevel >= 5)
            VELogError("Could not create output context:%d", ret);
        else
            VELogWarn("Could not create output context:%d", ret);
        return nullptr;
    }
    SafeFile::limitToLocalFiles(format);
    return format;
}

bool FFEncodeUtil::openAndWriteHeader(AVFormatContext* format, const std::string& path,
                                      bool faststart, int* error) {
    if (error) *error = 0;
    if (!format) {
        VELogInfo("Could not open output file");
        if (error) *error = AVERROR(EINVAL);
        return false;
    }
    // Formats that manage their own output have no pb to open, and a pb that is already open is
    // kept.
    if (!(format->oformat->flags & AVFMT_NOFILE) && !format->pb) {
        const int opened = SafeFile::openMediaOutput(&format->pb, path);
        if (opened < 0) {
            VELogInfo("Could not open output file");
            if (error) *error = opened;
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
        if (error) *error = ret;
        return false;
    }
    return true;
}

void FFEncodeUtil::closeAndFree(AVFormatContext** format) {
    if (!format || !*format) return;
    // avformat_free_context does not close pb, so that comes first. The caller's pointer is nulled
    // at the end, which makes a second call do nothing.
    if (!((*format)->oformat->flags & AVFMT_NOFILE)) avio_closep(&(*format)->pb);
    avformat_free_context(*format);
    *format = nullptr;
}

void FFEncodeUtil::rescalePacket(AVPacket* packet, AVRational from, AVRational to) {
    // AV_ROUND_PASS_MINMAX lets a missing time (AV_NOPTS_VALUE, the smallest int64) through
    // unchanged instead of scaling it. A pts of 1024 at 1/44100 becomes 2090 at 1/90000 (2089.8
    // rounded).
    const AVRounding rounding = static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    packet->pts = av_rescale_q_rnd(packet->pts, from, to, rounding);
    packet->dts = av_rescale_q_rnd(packet->dts, from, to, rounding);
    packet->duration = av_rescale_q(packet->duration, from, to);
}

namespace {

void logFailedCall(const char* writer, const char* call, int error, std::string* failure) {
    const std::string text = std::string(call) + " failed: " + FFEncodeUtil::errorText(error);
    VELogInfo("%s: %s", writer, text.c_str());
    if (failure) *failure = text;
}

}  // namespace

// Sends one frame, then takes the packets the encoder has ready, which can be none or several;
// emptying it leaves room for the next frame. The null frame is sent just once, tracked by
// drainStarted, because a second one would be an error.
int FFEncodeUtil::encodeAndWrite(AVCodecContext* codec, AVStream* stream, AVFormatContext* format,
                                 const AVFrame* frame, bool* drainStarted, int* gotPacket,
                                 int* packetCount, const char* writer, int64_t defaultDuration,
                                 std::string* failure) {
    if (gotPacket) *gotPacket = 0;
    int ret = 0;
    if (frame) {
        ret = avcodec_send_frame(codec, frame);
    } else if (!*drainStarted) {
        *drainStarted = true;
        ret = avcodec_send_frame(codec, nullptr);
    }
    if (ret < 0) {
        logFailedCall(writer, "avcodec_send_frame", ret, failure);
        return ret;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        logFailedCall(writer, "av_packet_alloc", AVERROR(ENOMEM), failure);
        return AVERROR(ENOMEM);
    }
    int result = 0;
    for (;;) {
        ret = avcodec_receive_packet(codec, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            logFailedCall(writer, "avcodec_receive_packet", ret, failure);
            result = ret;
            break;
        }
        if (gotPacket) *gotPacket = 1;
        if (packetCount) ++*packetCount;
        packet->stream_index = stream->index;
        // Done before the rescale, so defaultDuration is in the codec's time base.
        if (packet->duration <= 0 && defaultDuration > 0) packet->duration = defaultDuration;
        rescalePacket(packet, codec->time_base, stream->time_base);
        int written = av_interleaved_write_frame(format, packet);
        // A failed write does not stop the loop, so the encoder is still emptied; the first write
        // error is kept against later ones.
        if (written < 0) {
            logFailedCall(writer, "av_interleaved_write_frame", written, result == 0 ? failure : nullptr);
            if (result == 0) result = written;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}

int FFEncodeUtil::drainEncoder(AVCodecContext* codec, AVStream* stream, AVFormatContext* format,
                               bool* drainStarted, int* packetCount, const char* writer,
                               int64_t defaultDuration, std::string* failure) {
    // One step already takes all ready packets, so a drain usually ends with a second step that
    // gets none.
    for (;;) {
        int gotPacket = 0;
        int ret = encodeAndWrite(codec, stream, format, nullptr, drainStarted, &gotPacket, packetCount, writer,
                                 defaultDuration, failure);
        if (ret < 0) return ret;
        if (!gotPacket) return 0;
    }
}

bool FFEncodeUtil::openVideoEncoder(AVFormatContext* format, const AVCodec* codec,
                                    const VideoSettings& settings, AVStream** stream,
                                    AVCodecContext** context) {
    // Both results are stored as soon as they exist, so after a failure they can be non-null. The
    // stream belongs to format, the context to the caller.
    if (!format || !(*stream = avformat_new_stream(format, nullptr)) ||
        !(*context = avcodec_alloc_context3(codec))) {
        VELogError("Fail to allocating output video stream");
        return false;
    }
    AVCodecContext* c = *context;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = static_cast<AVPixelFormat>(settings.pixelFormat);
    c->sample_aspect_ratio = AVRational{1, 1};
    // One tick is one frame: 30 fps gives 1000/30000, and the factor 1000 keeps three decimals of
    // a fractional rate. gop_size then asks for a key frame about once a second.
    c->time_base = AVRational{1000, static_cast<int>(settings.fps * 1000)};
    c->gop_size = static_cast<int>(settings.fps);
    c->refs = 4;
    c->bit_rate = settings.bitRate;
    tagColour(c);
    const char* formatName = format->oformat->name ? format->oformat->name : "";
    const bool movFamily = strcmp(formatName, "mp4") == 0 || strcmp(formatName, "mov") == 0 ||
                           strcmp(formatName, "3gp") == 0;
    if ((settings.globalHeaderForMovFamily && movFamily) ||
        (format->oformat->flags & AVFMT_GLOBALHEADER))
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* dict = nullptr;
    // The options are a flat list of key and value pointers ended by a null; a key without a value
    // ends it too.
    for (const char* const* o = settings.options; o && o[0] && o[1]; o += 2)
        av_dict_set(&dict, o[0], o[1], 0);
    int ret = avcodec_open2(c, codec, &dict);
    av_dict_free(&dict);
    if (ret < 0) {
        VELogError("Fail to avcodec_open2 video_codec:%s", errorText(ret).c_str());
        return false;
    }
    (*stream)->time_base = c->time_base;
    if (avcodec_parameters_from_context((*stream)->codecpar, c) < 0) {
        VELogError("Could not initialize stream parameters");
        return false;
    }
    return true;
}

// Returns 1 both when no header was written and when the trailer fails. The header flag is
// cleared, so a second call writes no second trailer; a failed flush is logged, but the trailer is
// still written to finish the file.
int FFEncodeUtil::finishVideoOutput(const char* name, AVFormatContext* format,
                                    bool* headerWritten, const int32_t* packetCount,
                                    const std::function<int()>& flush) {
    VELogInfo("%s close()", name);
    if (!*headerWritten) {
        // No header (failed video input or start): nothing may reach the muxer.
        VELogInfo("%s Error occurred", name);
        return 1;
    }
    if (flush && flush() < 0) VELogInfo("%s Flushing encoder failed", name);
    int ret = av_write_trailer(format);
    *headerWritten = false;
    if (ret < 0) VELogInfo("%s Error occurred", name);
    VELogInfo("%s finish to close and video mNumPacket: %d", name, *packetCount);
    return ret == 0 ? 0 : 1;
}

}  // namespace Core
}  // namespace Quorvane
