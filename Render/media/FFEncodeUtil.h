// FFmpeg steps shared by the file writers: error texts, opening the output and
// writing the header, and encoding one frame with its packets written out.
#pragma once

#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Quorvane {
namespace Core {

class FFEncodeUtil {
public:
    // What openVideoEncoder sets on the encoder.
    struct VideoSettings {
        int width = 0;
        int height = 0;
        int pixelFormat = 0;  // AVPixelFormat
        float fps = 0;
        int64_t bitRate = 0;
        // Also asks for global headers when the muxer is "mp4", "mov" or "3gp".
        bool globalHeaderForMovFamily = false;
        const char* const* options = nullptr;  // name/value pairs, null ended
    };

    // Tags what the writers' RGBA conversion produces: BT.601 (SMPTE 170M)
    // matrix, primaries and transfer, limited ("tv") range.
    static void tagColour(AVCodecContext* codec);
    static void tagColour(AVFrame* frame);

    // FFmpeg's text for an error code, at most 64 bytes.
    static std::string errorText(int error);
    // Encoder threads for this process: the CPUs it may run on, 1 to 16.
    static int encoderThreadCount();

    // Creates the output context with the format guessed from the path; logs
    // "Could not create output context:%d" at the given level (4 warn, 5 error)
    // and returns null on failure.
    static AVFormatContext* createOutputContext(const char* path, int logLevel);

    // Opens the file (unless the format needs none) and writes the container
    // header; with `faststart` the index goes
    // to the front of MP4/MOV files when the trailer is written. On failure
    // `error` (when given) holds the AVERROR code.
    static bool openAndWriteHeader(AVFormatContext* format, const std::string& path, bool faststart,
                                   int* error = nullptr);

    // Closes the file unless the format needs none, frees the context.
    static void closeAndFree(AVFormatContext** format);

    // Sends `frame` (null: starts draining, once) and writes every packet that
    // comes out, rescaled from the encoder to the stream time base. Returns the
    // encoder's error, else the first failed write, else 0; each failure is
    // logged as "<writer>: <the FFmpeg call> failed: <its error text>"
    // (avcodec_send_frame, avcodec_receive_packet, av_interleaved_write_frame).
    // *gotPacket is 1 when a packet came out.
    // A packet without a duration gets `defaultDuration` (encoder time base)
    // when that is above 0, so that the container keeps the last frame.
    // `failure` (when given) receives "<the FFmpeg call> failed: <its error text>"
    // of the failure returned.
    static int encodeAndWrite(AVCodecContext* codec, AVStream* stream, AVFormatContext* format,
                              const AVFrame* frame, bool* drainStarted, int* gotPacket,
                              int* packetCount, const char* writer, int64_t defaultDuration = 0,
                              std::string* failure = nullptr);

    // Sends null once and writes packets until none come out: 0, or the first error.
    static int drainEncoder(AVCodecContext* codec, AVStream* stream, AVFormatContext* format,
                            bool* drainStarted, int* packetCount, const char* writer,
                            int64_t defaultDuration = 0, std::string* failure = nullptr);

    // Adds a video stream to `format` and opens `codec` on a new context: time
    // base 1000/(fps x 1000), a key frame every fps frames, 4 references. The
    // stream and context are stored as soon as they exist; on failure (logged)
    // the caller frees the context.
    static bool openVideoEncoder(AVFormatContext* format, const AVCodec* codec,
                                 const VideoSettings& settings, AVStream** stream,
                                 AVCodecContext** context);

    // Ends a video file: "<name> close()", then, when the header was written,
    // `flush` (a result below 0 logs "<name> Flushing encoder failed") and the
    // trailer. Returns 0 on success, else 1 ("<name> Error occurred").
    static int finishVideoOutput(const char* name, AVFormatContext* format, bool* headerWritten,
                                 const int32_t* packetCount, const std::function<int()>& flush);

    // Rescales pts and dts (round to nearest, ties away from zero, min/max
    // passed through) and the duration from `from` to `to`.
    static void rescalePacket(AVPacket* packet, AVRational from, AVRational to);
};

}  // namespace Core
}  // namespace Quorvane
