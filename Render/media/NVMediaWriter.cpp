/*
 * Encodes video to H.264 through NvPipe and appends it to a raw stream file. Frames arrive as GL
 * textures, RGBA rows or decoded pictures; each route leaves one encoded picture in mEncodeBuffer,
 * which appendAccessUnit writes to mRawFile. addVideoInput must succeed before frames are given,
 * and raw output must be switched on with setEnableMux, or no frame reaches the file. The
 * libavformat and libavcodec contexts only describe the stream; no packet passes through them.
 * Where encoding runs beside drawing, textures are read back and queued for a thread, so close()
 * must come before the file is used.
 */
#include "media/NVMediaWriter.h"

#include <algorithm>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "foundation/FileManager.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "media/FFEncodeUtil.h"
#include "media/VideoEncodeThread.h"
#include "media/nvpipe/NvPipe.h"

namespace Quorvane {
namespace Core {

namespace {
constexpr uint32_t kTexture2D = 0x0DE1;  // GL_TEXTURE_2D
#ifdef QV_NVPIPE_STANDIN
constexpr bool kEncodeBesideDrawing = true;
#else
constexpr bool kEncodeBesideDrawing = false;  // the GPU takes the texture itself
#endif

// Room for the largest access unit of a picture: every macroblock stored
// raw (384 bytes of 4:2:0 samples and its header), or width x height x 4
// where that is more, plus the parameter sets, slice headers and the SEI
// a key frame carries, which alone outgrow a picture of a few pixels.
size_t encodeBufferBytes(int width, int height) {
    // Sizes round up to whole 16x16 blocks. For 1920x1080 that is 120 x 68 = 8160 blocks or
    // 3264000 bytes, so the 8294400 bytes of RGBA decide; for 2x2 the single block's 400 bytes
    // exceed 16.
    const size_t macroblocks = (size_t)((width + 15) / 16) * (size_t)((height + 15) / 16);
    return std::max((size_t)width * (size_t)height * 4, macroblocks * 400) + 64 * 1024;
}
}  // namespace

NVMediaWriter::NVMediaWriter(const char* path) : MediaWriter(kMediaWriterNV), mPath(path ? path : "") {
    VELogInfo("NVMediaWriter(): %s", mPath.c_str());
    mFormat = FFEncodeUtil::createOutputContext(mPath.c_str(), 4);
}

NVMediaWriter::~NVMediaWriter() {
    // The thread goes first: its callback uses the encoder, the buffer and the raw file released
    // below.
    mEncodeThread.reset();
    NvPipe_Destroy(mEncoder);
    mEncoder = nullptr;
    FFEncodeUtil::closeAndFree(&mFormat);
    releaseEncoder(&mVideoCodec);
    VELogInfo("NVMediaWriter release finish");
    if (mRawFile.is_open()) mRawFile.close();
}

void NVMediaWriter::setBitrateControl(float control) { mBitrateControl = control; }

bool NVMediaWriter::encodesHostRows() { return kEncodeBesideDrawing; }

// Despite the name, true selects the raw stream; with false, frames and close() return -1.
void NVMediaWriter::setEnableMux(bool enable) { mRawOutput = enable; }

// The result is in bit/s. 1920x1080 at 25 fps with factor 0.1 gives about 5184000; 16x16 with the
// same values gives 640 and is raised to 1000.
uint64_t NVMediaWriter::videoBitRate(int width, int height, float fps, float control) {
    // The encoder counts whole kbit/s: below one it has no rate and refuses to open.
    return std::max<uint64_t>(kMinVideoBitRate, static_cast<uint64_t>(static_cast<float>(width * height) * fps * control));
}

bool NVMediaWriter::addVideoInput(int width, int height, float fps, int* error) {
    // A writer has one input for its whole life. A second call is refused before it can change the
    // size that the existing encoder and its buffer were made for.
    if (mEncoder) {
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    }
    mWidth = width;
    mHeight = height;
    // The encoder takes even sizes only: the texture's last column or row is
    // left out.
    mEncodeWidth = width & ~1;
    // Clearing the lowest bit rounds down to even: 721 becomes 720, and 720 stays.
    mEncodeHeight = height & ~1;
    if (mEncodeWidth != width || mEncodeHeight != height) {
        VELogWarn("NVMediaWriter: %dx%d is encoded as %dx%d (even sizes only)", width, height,
                  mEncodeWidth, mEncodeHeight);
    }
    mFps = fps;
    mHasVideo = true;
    const uint64_t bitRate = videoBitRate(mEncodeWidth, mEncodeHeight, fps, mBitrateControl);
    mEncoder = NvPipe_CreateEncoder(NVPIPE_RGBA32, NVPIPE_H264, NVPIPE_LOSSY, bitRate,
                                    static_cast<uint32_t>(fps * 1000),
                                    static_cast<uint32_t>(mEncodeWidth),
                                    static_cast<uint32_t>(mEncodeHeight));
    if (!mEncoder) {
        VELogError("Failed to create nv encoder: %s", NvPipe_GetError(nullptr));
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    }
    // Allocated once and reused for each frame, so its content lasts only until the next encode
    // and must be written out before that.
    mEncodeBuffer.assign(encodeBufferBytes(mEncodeWidth, mEncodeHeight), 0);

    // mFormat comes from the constructor and is tested first, before a stream is added to it. The
    // stream belongs to mFormat, so on failure just the codec context is freed.
    if (!mFormat || !(mVideoStream = avformat_new_stream(mFormat, nullptr)) ||
        !(mVideoCodec = avcodec_alloc_context3(nullptr))) {
        VELogError("NVMediaWriter: could not make the video stream of %s", mPath.c_str());
        avcodec_free_context(&mVideoCodec);
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    }
    mVideoCodec->codec_type = AVMEDIA_TYPE_VIDEO;
    mVideoCodec->codec_id = AV_CODEC_ID_H264;
    mVideoCodec->width = mEncodeWidth;
    mVideoCodec->height = mEncodeHeight;
    mVideoCodec->pix_fmt = AV_PIX_FMT_YUV420P;
    mVideoCodec->sample_aspect_ratio = AVRational{1, 1};
    // The rate is scaled by 1000 to keep fractions: 12.5 fps gives 1000/12500, which is 0.08 s per
    // frame.
    mVideoCodec->time_base = AVRational{1000, static_cast<int>(fps * 1000)};
    mVideoCodec->bit_rate = static_cast<int64_t>(bitRate);
    mVideoCodec->profile = FF_PROFILE_H264_BASELINE;
    mVideoCodec->gop_size = static_cast<int>(fps);

    std::vector<uint8_t> params;
    NvPipe_GetSequenceParams(mEncoder, params);
    // The codec context frees its extradata with FFmpeg's allocator, so the copy must come from
    // av_mallocz. The zeroed padding is there because FFmpeg's bit readers may read past the end;
    // extradata_size leaves it out.
    if (!params.empty()) {
        mVideoCodec->extradata =
            static_cast<uint8_t*>(av_mallocz(params.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (mVideoCodec->extradata) {
            memcpy(mVideoCodec->extradata, params.data(), params.size());
            mVideoCodec->extradata_size = static_cast<int>(params.size());
        }
    }
    if (mFormat->oformat->flags & AVFMT_GLOBALHEADER)
        mVideoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    mVideoStream->time_base = mVideoCodec->time_base;
    // This copies the settings, extradata included, so it has to follow all the assignments above.
    avcodec_parameters_from_context(mVideoStream->codecpar, mVideoCodec);

    // Cleared so that an error left by an earlier call is not reported as the cause of this one.
    errno = 0;
    mRawFile.open(mPath, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!mRawFile.is_open()) {
        VELogError("NVMediaWriter: could not open %s: %s", mPath.c_str(), errno != 0 ? strerror(errno) : "cannot be opened");
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    }
    FileManager::noteMade(mPath, -1);
    if (error) *error = 0;
    return true;
}

bool NVMediaWriter::start() { return true; }

// RGBA pixels are refused through this overload; rows go in through writeVideoFrameRows.
int NVMediaWriter::writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps,
                                       int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    return -1;
}

int NVMediaWriter::writeVideoFrameData(unsigned int texture, int frameIndex, int fps) {
    // A failed encoder is given nothing more.
    if (encodeFailed()) return kMediaWriterErrorEncode;
    if (kEncodeBesideDrawing && mRawOutput && mEncoder) {
        const size_t frameBytes =
            static_cast<size_t>(mEncodeWidth) * static_cast<size_t>(mEncodeHeight) * 4;
        // Created with the first frame, when the encoded size is known. The callback runs on the
        // other thread and reports no result; a failure shows in encodeFailed(), tested at the
        // start of the next call.
        if (!mEncodeThread) {
            mEncodeThread = std::make_unique<VideoEncodeThread>(
                [this](unsigned char* rows, int, int) {
                    encodeRows(rows, static_cast<uint64_t>(mEncodeWidth) * 4);
                }, frameBytes, 2);
        }
        unsigned char* rows = mEncodeThread->acquire();
        if (rows) {
            std::string why;
            // The read-back stays on the calling thread because a GL context is current on one
            // thread at a time. An acquired buffer must be given back by release or submit, on the
            // failure path too.
            if (!readTexture2D(texture, mEncodeWidth, mEncodeHeight, rows, &why)) {
                mEncodeThread->release(rows);
                noteEncodeFailure("NVMediaWriter", mPath, "reading the frame back failed: ", why.c_str());
                return kMediaWriterErrorEncode;
            }
            mEncodeThread->submit(rows, frameIndex, fps);
            // 0 means queued, not yet encoded or written.
            return 0;
        }
        // Without the thread's buffers the frame is encoded here.
    }
    if (kEncodeBesideDrawing && mRawOutput && mEncoder) {
        // Read back here too, to be laid over black as every frame is.
        mFallbackRows.resize(static_cast<size_t>(mEncodeWidth) * static_cast<size_t>(mEncodeHeight) * 4);
        std::string why;
        if (!readTexture2D(texture, mEncodeWidth, mEncodeHeight, mFallbackRows.data(), &why)) {
            noteEncodeFailure("NVMediaWriter", mPath, "reading the frame back failed: ", why.c_str());
            return kMediaWriterErrorEncode;
        }
        return encodeRows(mFallbackRows.data(), static_cast<uint64_t>(mEncodeWidth) * 4) ? 0
                                                                                         : kMediaWriterErrorEncode;
    }
    // A size of 0 is the encoder's sign of failure, as in the other routes.
    uint64_t size = NvPipe_EncodeTexture(mEncoder, texture, kTexture2D, mEncodeBuffer.data(),
                                         mEncodeBuffer.size(), static_cast<uint32_t>(mEncodeWidth),
                                         static_cast<uint32_t>(mEncodeHeight), false);
    if (size == 0) return encoderFailed();
    if (!mRawOutput) return -1;
    return appendAccessUnit(size) ? 0 : kMediaWriterErrorEncode;
}

// Returns the error code so that callers can pass it straight on. The encoder's own text is logged
// only if no encode failure was noted before.
int NVMediaWriter::encoderFailed() {
    noteEncodeFailure("NVMediaWriter", mPath, "NVEncoder encode error: ", NvPipe_GetError(mEncoder));
    return kMediaWriterErrorEncode;
}

// Shared by the encode thread and the direct routes. `pitch` is in bytes, four per pixel, so 7680
// means rows of 1920 pixels. Frames not declared opaque are replaced by the rows mOverBlack
// returns, leaving the caller's `rows` pointer as it was.
bool NVMediaWriter::encodeRows(const unsigned char* rows, uint64_t pitch) {
    // A failed encoder is given nothing more.
    if (encodeFailed()) return false;
    // H.264 has no alpha: the frame is encoded as laid over black.
    if (!mFramesOpaque)
        rows = mOverBlack.apply(rows, static_cast<int>(pitch / 4), mEncodeHeight, static_cast<int>(pitch));
    uint64_t size = NvPipe_Encode(mEncoder, rows, pitch, mEncodeBuffer.data(), mEncodeBuffer.size(),
                                  static_cast<uint32_t>(mEncodeWidth),
                                  static_cast<uint32_t>(mEncodeHeight), false);
    if (size == 0) {
        encoderFailed();
        return false;
    }
    return appendAccessUnit(size);
}

int NVMediaWriter::writeVideoFrameRows(const unsigned char* rgba) {
    if (!mEncoder || !rgba) return kMediaWriterErrorEncode;
    if (!mRawOutput) return -1;
    // The encoded size leaves out an odd last column or row; the encoder
    // takes rows of its own width, so an odd column is dropped from each.
    const size_t encodedRow = static_cast<size_t>(mEncodeWidth) * 4;
    // With a width of 721, source rows are 2884 bytes apart and 2880 of each are kept. An odd
    // height needs no copy, as the encoder is told the even height and does not reach the last
    // row.
    if (mEncodeWidth != mWidth) {
        mPackedRows.resize(encodedRow * static_cast<size_t>(mEncodeHeight));
        for (int y = 0; y < mEncodeHeight; ++y)
            memcpy(mPackedRows.data() + encodedRow * y, rgba + static_cast<size_t>(mWidth) * 4 * y, encodedRow);
        rgba = mPackedRows.data();
    }
    return encodeRows(rgba, encodedRow) ? 0 : kMediaWriterErrorEncode;
}

bool NVMediaWriter::takesPictures() const {
    // Pictures are not cropped on this route, so an odd width or height rules them out.
    return kEncodeBesideDrawing && mEncoder && mRawOutput && mEncodeWidth == mWidth && mEncodeHeight == mHeight;
}

bool NVMediaWriter::takesPicture(const AVFrame* picture) const {
    return takesPictures() && encodableAsDecoded(picture, mWidth, mHeight);
}

int NVMediaWriter::writeVideoPicture(AVFrame* picture, int frameIndex) {
#ifdef QV_NVPIPE_STANDIN
    // A refused picture is freed as well: ownership passes to this call whatever it returns.
    if (!takesPicture(picture) || encodeFailed()) {
        freePicture(&picture);
        return encodeFailed() ? kMediaWriterErrorEncode : -1;
    }
    AVFrame* frame = encoderFrame(picture, frameIndex, mPictureConverter, mEncodeWidth, mEncodeHeight, "NVMediaWriter");
    const uint64_t size =
        frame ? NvPipe_EncodePicture(mEncoder, frame, mEncodeBuffer.data(), mEncodeBuffer.size(), false) : 0;
    // Freed only after encoding, since for YUV 4:2:0 `frame` is `picture` itself. From here on
    // `frame` may point to freed memory and is just compared with null.
    freePicture(&picture);
    // Tested before `size`, which is 0 in this case too, so that a failed conversion is not logged
    // as an encoder error.
    if (!frame) {
        noteEncodeFailure("NVMediaWriter", mPath, "the picture could not be converted for the encoder");
        return kMediaWriterErrorEncode;
    }
    if (size == 0) return encoderFailed();
    return appendAccessUnit(size) ? 0 : kMediaWriterErrorEncode;
#else
    return MediaWriter::writeVideoPicture(picture, frameIndex);
#endif
}

bool NVMediaWriter::repeatsLastFrame() const { return kEncodeBesideDrawing && mEncoder && mRawOutput; }

int NVMediaWriter::writeRepeatedFrame(int frameIndex) {
#ifdef QV_NVPIPE_STANDIN
    if (!repeatsLastFrame()) return -1;
    if (encodeFailed()) return kMediaWriterErrorEncode;
    // Needs no pixels from the caller; the repeat is appended as a picture of its own, so the file
    // still grows by one per frame.
    const uint64_t size = NvPipe_EncodeLast(mEncoder, mEncodeBuffer.data(), mEncodeBuffer.size(), false);
    if (size == 0) return encoderFailed();
    return appendAccessUnit(size) ? 0 : kMediaWriterErrorEncode;
#else
    return MediaWriter::writeRepeatedFrame(frameIndex);
#endif
}

// A raw stream carries no frame index, so the order of these calls is the order of the pictures in
// the file.
bool NVMediaWriter::appendAccessUnit(uint64_t size) {
    if (!mRawFile.is_open()) {
        VELogInfo("NVMediaWriter: raw file %s is not open", mPath.c_str());
        mWriteFailed = true;
        return false;
    }
    errno = 0;
    mRawFile.write(reinterpret_cast<const char*>(mEncodeBuffer.data()),
                   static_cast<std::streamsize>(size));
    if (!mRawFile) {
        // Saved at once, before later calls can change errno. EIO stands in when the stream failed
        // without setting it.
        const int err = errno;
        mWriteFailure.note(mPath, strerror(err != 0 ? err : EIO));
        mWriteFailed = true;
        // Clearing lets later writes be tried again, so mWriteFailed has to remember that the file
        // has a gap.
        mRawFile.clear();
        return false;
    }
    ++mNumPacket;
    return true;
}

int NVMediaWriter::close() {
    VELogInfo("NVMediaWriter close()");
    // Every queued frame is encoded and written first.
    if (mEncodeThread) mEncodeThread->finish();
    if (!mRawOutput) {
        // Nothing was muxed: no header, so no trailer either.
        VELogWarn("NVMediaWriter Flushing encoder failed");
        return -1;
    }
    if (mRawFile.is_open()) {
        errno = 0;
        // Accepted bytes may still sit in the stream's buffer, so a full disk may show only at the
        // flush or the close; both are checked.
        mRawFile.flush();
        if (!mRawFile) mWriteFailed = true;
        mRawFile.close();
        if (mRawFile.fail()) mWriteFailed = true;
        if (mWriteFailed) mWriteFailure.note(mPath, strerror(errno != 0 ? errno : EIO));
    }
    // Covers failures of the file alone; those of the encoder are read through encodeFailed().
    if (mWriteFailed) {
        VELogInfo("NVMediaWriter: the raw stream %s is incomplete", mPath.c_str());
        return kMediaWriterErrorEncode;
    }
    return 0;
}

}  // namespace Core
}  // namespace Quorvane
