/*
 * Encodes pictures to H.264 on the CPU with libx264 behind the NvPipe calls, one access unit per
 * call into the caller's buffer. A texture is read back into RGBA rows, rows are converted to YUV
 * 4:2:0, and a YUV picture skips both steps. These paths meet in encodeFrame, which numbers the
 * pictures, keeps a reference to the latest for a repeat and puts the parameter sets before key
 * frames. The handle is a StandInEncoder holding this state from creation to NvPipe_Destroy. A
 * failed encode leaves its text there; a failed creation leaves it per thread.
 */
#include "media/nvpipe/NvPipe.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "gl/GLTexture.h"
#include "media/FFEncodeUtil.h"
#include "media/FFRgbaConverter.h"

using Quorvane::Core::FFEncodeUtil;
using Quorvane::Core::FFRgbaConverter;

namespace {

// Calls change the buffers, the count and the error text without a lock, so one encoder serves one
// thread at a time.
struct StandInEncoder {
    AVCodecContext* codec = nullptr;
    FFRgbaConverter converter;     // RGBA rows into YUV 4:2:0
    std::vector<uint8_t> rgba;     // read-back pixels
    std::vector<uint8_t> sequenceParams;
    AVFrame* last = nullptr;       // a reference to the picture encoded last
    uint32_t width = 0;
    uint32_t height = 0;
    // In time base units, one per picture; repeats take a new number too, as the encoder needs
    // rising times.
    int64_t nextPts = 0;
    // A later success does not clear it, so it is meaningful only right after a call that failed.
    std::string error;
};

// Holds the cause when no encoder exists to hold it; NvPipe_GetError(nullptr) must run on the
// thread that tried the creation.
thread_local std::string tCreateError;

std::string avError(int code) {
    char text[64] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Opens libx264 for the encoder's size and rate; `globalHeader` puts SPS/PPS
// in the extra data instead of in band.
AVCodecContext* openX264(uint64_t bitrate, uint32_t targetFrameRate, uint32_t width,
                         uint32_t height, bool globalHeader, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "libx264 encoder not available";
        return nullptr;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        error = "out of memory";
        return nullptr;
    }
    const int rate = static_cast<int>(targetFrameRate);
    ctx->width = static_cast<int>(width);
    ctx->height = static_cast<int>(height);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->sample_aspect_ratio = AVRational{1, 1};
    // The rate counts thousandths of a frame per second: 30000 gives 1000/30000, so one pts step
    // lasts 1/30 s.
    ctx->time_base = AVRational{1000, rate};
    ctx->framerate = AVRational{rate, 1000};
    // About one key frame a second: 29970 gives a group of 29 pictures. Below 2 frames a second
    // every picture is a key frame.
    ctx->gop_size = rate >= 2000 ? rate / 1000 : 1;
    // Together with zerolatency this keeps the encoder from holding pictures back; encodeFrame
    // expects a packet right after each picture it sends.
    ctx->max_b_frames = 0;
    ctx->bit_rate = static_cast<int64_t>(bitrate);
    FFEncodeUtil::tagColour(ctx);
    if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    int ret = avcodec_open2(ctx, codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (ret < 0) {
        error = "could not open the H.264 encoder: " + avError(ret);
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

// Keeps the SPS (7) and PPS (8) NAL units of an Annex-B buffer.
std::vector<uint8_t> parameterSets(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    std::vector<size_t> starts;  // offsets of the start codes
    // The sum stands on the left because size - 3 would wrap for a buffer shorter than three
    // bytes.
    for (size_t i = 0; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // A zero before 00 00 01 belongs to the four-byte start code: in 00 00 00 01 67 the
            // match is at i = 1 and the recorded start is 0.
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t begin = starts[n];
        size_t end = n + 1 < starts.size() ? starts[n + 1] : size;
        // In that example the third byte is 0, so the header is at offset 4, and 0x67 & 0x1F = 7
        // marks an SPS, copied with its start code.
        size_t header = begin + (data[begin + 2] == 1 ? 3 : 4);
        // A start code at the very end has no header byte to read.
        if (header >= end) continue;
        int type = data[header] & 0x1F;
        if (type == 7 || type == 8) out.insert(out.end(), data + begin, data + end);
    }
    return out;
}

// Also takes a half-built encoder from a failed creation: both FFmpeg calls accept a null member.
void destroy(StandInEncoder* enc) {
    if (!enc) return;
    av_frame_free(&enc->last);
    avcodec_free_context(&enc->codec);
    delete enc;
}

}  // namespace

NvPipe* NvPipe_CreateEncoder(NvPipe_Format format, NvPipe_Codec codec,
                             NvPipe_Compression compression, uint64_t bitrate,
                             uint32_t targetFrameRate, uint32_t width, uint32_t height) {
    if (format != NVPIPE_RGBA32 || codec != NVPIPE_H264 || compression != NVPIPE_LOSSY) {
        tCreateError = "only lossy H.264 from RGBA32 is supported";
        return nullptr;
    }
    // 4:2:0 keeps one chroma sample for two by two pixels, so both sides must be even.
    if (width == 0 || height == 0 || width % 2 || height % 2 || width > 16384 || height > 16384) {
        tCreateError = "unsupported size " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    // Less than one frame a second is refused, and with it 0, which would become the time base's
    // denominator.
    if (targetFrameRate < 1000) {
        tCreateError = "unsupported frame rate " + std::to_string(targetFrameRate);
        return nullptr;
    }
    auto* enc = new StandInEncoder();
    enc->width = width;
    enc->height = height;
    std::string error;
    // One encoder with global headers: its SPS/PPS go before every key frame
    // in band, where an encoder without them would have put them.
    enc->codec = openX264(bitrate, targetFrameRate, width, height, true, error);
    // With global headers the extra data is filled by opening the codec, so it can be read before
    // any picture is sent.
    if (enc->codec)
        enc->sequenceParams = parameterSets(enc->codec->extradata, static_cast<size_t>(enc->codec->extradata_size));
    // Bands converted on threads give the same picture as one conversion.
    if (enc->codec &&
        !enc->converter.init(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_YUV420P,
                             SWS_AREA, static_cast<int>(width) * 4,
                             FFEncodeUtil::encoderThreadCount()))
        error = "out of memory";
    // The later steps are skipped without a codec, so `error` still holds the first cause here.
    if (!enc->codec || !enc->converter.ready() || enc->sequenceParams.empty()) {
        tCreateError = error.empty() ? "no parameter sets" : error;
        destroy(enc);
        return nullptr;
    }
    return enc;
}

bool NvPipe_GetSequenceParams(NvPipe* nvp, std::vector<uint8_t>& params) {
    auto* enc = static_cast<StandInEncoder*>(nvp);
    if (!enc) return false;
    params = enc->sequenceParams;
    return true;
}

namespace {

// Encodes one YUV 4:2:0 frame of the encoder's size into `dst`; the byte
// count of the access unit, 0 on failure.
uint64_t encodeFrame(StandInEncoder* enc, AVFrame* frame, void* dst, uint64_t dstSize, bool forceIFrame) {
    // Written into the frame itself, so the caller of NvPipe_EncodePicture finds its pts and
    // picture type changed. The number is used up even when encoding fails.
    frame->pts = enc->nextPts++;
    frame->pict_type = forceIFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // Kept for a repeat of this picture.
    if (frame != enc->last && (enc->last || (enc->last = av_frame_alloc()))) {
        // The old reference goes first, as av_frame_ref needs an empty destination. The pixels are
        // shared, not copied, and a picture the encoder then refuses can still be repeated.
        av_frame_unref(enc->last);
        av_frame_ref(enc->last, frame);
    }
    int ret = avcodec_send_frame(enc->codec, frame);
    if (ret < 0) {
        enc->error = "encoding failed: " + avError(ret);
        return 0;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        enc->error = "out of memory";
        return 0;
    }
    uint64_t written = 0;
    ret = avcodec_receive_packet(enc->codec, packet);
    if (ret < 0) {
        enc->error = "no access unit: " + avError(ret);
    } else {
        // A key frame carries the parameter sets in band.
        const size_t params = (packet->flags & AV_PKT_FLAG_KEY) ? enc->sequenceParams.size() : 0;
        // Both parts are checked before the first byte is copied, so a short buffer stays
        // untouched: 30 bytes of parameter sets and a packet of 1000 need 1030.
        if (params + static_cast<uint64_t>(packet->size) > dstSize) {
            enc->error = "destination buffer too small";
        } else {
            uint8_t* out = static_cast<uint8_t*>(dst);
            // The packet's flag decides, not forceIFrame, so the key frames of the regular
            // interval get them too.
            if (params) memcpy(out, enc->sequenceParams.data(), params);
            memcpy(out + params, packet->data, static_cast<size_t>(packet->size));
            written = params + static_cast<uint64_t>(packet->size);
        }
    }
    av_packet_free(&packet);
    return written;
}

// Converts and encodes one picture of RGBA rows (width x 4 bytes apart).
uint64_t encodeRows(StandInEncoder* enc, const uint8_t* rows, void* dst, uint64_t dstSize,
                    bool forceIFrame) {
    // Only encodeFrame advances nextPts, so a failed conversion leaves no gap in the times.
    AVFrame* frame = enc->converter.convert(rows, enc->nextPts);
    if (!frame) {
        enc->error = "converting the picture failed";
        // NvPipe_EncodeLast then fails instead of repeating a picture older than the one that was
        // lost.
        if (enc->last) av_frame_unref(enc->last);
        return 0;
    }
    return encodeFrame(enc, frame, dst, dstSize, forceIFrame);
}

// The codec and the converter are set up for one size at creation, so another size needs a new
// encoder.
bool checkSizes(StandInEncoder* enc, const void* dst, uint32_t width, uint32_t height) {
    if (width != enc->width || height != enc->height) {
        enc->error = "picture size differs from the encoder's";
        return false;
    }
    if (!dst) {
        enc->error = "no destination buffer";
        return false;
    }
    return true;
}

}  // namespace

uint64_t NvPipe_EncodeTexture(NvPipe* nvp, uint32_t texture, uint32_t target, void* dst,
                              uint64_t dstSize, uint32_t width, uint32_t height, bool forceIFrame) {
    auto* enc = static_cast<StandInEncoder*>(nvp);
    if (!enc) return 0;
    if (target != GL_TEXTURE_2D) {
        enc->error = "only GL_TEXTURE_2D textures are supported";
        return 0;
    }
    if (!checkSizes(enc, dst, width, height)) return 0;
    // Kept in the encoder, so later pictures reuse the memory.
    enc->rgba.resize(static_cast<size_t>(width) * height * 4);
    if (!Quorvane::Core::readTexture2D(texture, static_cast<int>(width), static_cast<int>(height),
                                       enc->rgba.data(), &enc->error))
        return 0;
    return encodeRows(enc, enc->rgba.data(), dst, dstSize, forceIFrame);
}

uint64_t NvPipe_Encode(NvPipe* nvp, const void* src, uint64_t srcPitch, void* dst, uint64_t dstSize,
                       uint32_t width, uint32_t height, bool forceIFrame) {
    auto* enc = static_cast<StandInEncoder*>(nvp);
    if (!enc) return 0;
    if (!checkSizes(enc, dst, width, height)) return 0;
    // The converter was set up for packed rows, so padded ones are refused: a width of 1920 needs
    // a pitch of 7680.
    if (!src || srcPitch != static_cast<uint64_t>(width) * 4) {
        enc->error = "source rows must be width x 4 bytes apart";
        return 0;
    }
    return encodeRows(enc, static_cast<const uint8_t*>(src), dst, dstSize, forceIFrame);
}

uint64_t NvPipe_EncodePicture(NvPipe* nvp, AVFrame* picture, void* dst, uint64_t dstSize, bool forceIFrame) {
    auto* enc = static_cast<StandInEncoder*>(nvp);
    if (!enc) return 0;
    // The picture reaches the codec unconverted, so it must have the pixel format set in openX264.
    if (!picture || picture->format != AV_PIX_FMT_YUV420P) {
        enc->error = "only YUV 4:2:0 pictures are taken";
        return 0;
    }
    if (!checkSizes(enc, dst, static_cast<uint32_t>(picture->width), static_cast<uint32_t>(picture->height)))
        return 0;
    return encodeFrame(enc, picture, dst, dstSize, forceIFrame);
}

uint64_t NvPipe_EncodeLast(NvPipe* nvp, void* dst, uint64_t dstSize, bool forceIFrame) {
    auto* enc = static_cast<StandInEncoder*>(nvp);
    if (!enc) return 0;
    // The frame can exist without a buffer, as encodeRows leaves it after a failed conversion.
    if (!enc->last || !enc->last->buf[0]) {
        enc->error = "no picture was encoded before";
        return 0;
    }
    // The clone keeps the pixels alive while encodeFrame empties enc->last and references them
    // again.
    AVFrame* frame = av_frame_clone(enc->last);
    if (!frame) {
        enc->error = "out of memory";
        return 0;
    }
    const uint64_t written = encodeFrame(enc, frame, dst, dstSize, forceIFrame);
    av_frame_free(&frame);
    return written;
}

const char* NvPipe_GetError(NvPipe* nvp) {
    auto* enc = static_cast<StandInEncoder*>(nvp);
    // The pointer is into the stored string: it is good until that text changes or the encoder is
    // destroyed.
    return enc ? enc->error.c_str() : tCreateError.c_str();
}

void NvPipe_Destroy(NvPipe* nvp) { destroy(static_cast<StandInEncoder*>(nvp)); }
