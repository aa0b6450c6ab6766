#include "media/FFTransparentVideoWriter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "foundation/FileManager.h"
#include "foundation/StringUtil.h"
#include "log/corelog.h"
#include "media/FFEncodeUtil.h"

namespace Quorvane {
namespace Core {

namespace {

AVPixelFormat targetFormat(TransparentContainer container) {
    return container == kTransparentMov ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUVA420P;
}

}  // namespace

FFTransparentVideoWriter::FFTransparentVideoWriter(const char* path)
    : MediaWriter(kMediaWriterTransparent), mPath(path ? path : "") {
    mContainer = StringUtil::strToLower(FileManager::suffix(mPath)) == "mov" ? kTransparentMov
                                                                             : kTransparentWebm;
    VELogInfo("FFTransparentVideoWriter(): %s", mPath.c_str());
    mFormat = FFEncodeUtil::createOutputContext(mPath.c_str(), 5);
}

FFTransparentVideoWriter::~FFTransparentVideoWriter() {
    if (mHasVideo) freeSwsScaleContexts();
    FFEncodeUtil::closeAndFree(&mFormat);
    avcodec_free_context(&mVideoCodec);
    VELogInfo("FFTransparentVideoWriter release finish");
}

bool FFTransparentVideoWriter::addVideoInput(int width, int height, float fps, int* error) {
    if (mVideoCodec) {
        VELogInfo("FFTransparentVideoWriter: video input already added");
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    }
    return mContainer == kTransparentMov ? addMovVideoInput(width, height, fps, error)
                                         : addWebmVideoInput(width, height, fps, error);
}

bool FFTransparentVideoWriter::addMovVideoInput(int width, int height, float fps, int* error) {
    static const char* const options[] = {"profile", "4444", "bits_per_mb", "8000",
                                          "vendor",  "apl0", nullptr};
    return addEncodedVideoInput("prores_ks", "Could not find encoder: Apple ProRes 444",
                                AV_PIX_FMT_YUVA444P10LE, width, height, fps, options, error);
}

bool FFTransparentVideoWriter::addWebmVideoInput(int width, int height, float fps, int* error) {
    static const char* const options[] = {"speed",    "4", "quality",      "realtime",
                                          "cpu-used", "4", "auto-alt-ref", "0",
                                          nullptr};
    return addEncodedVideoInput("libvpx", "Could not find encoder:  libvpx", AV_PIX_FMT_YUVA420P,
                                width, height, fps, options, error);
}

bool FFTransparentVideoWriter::addEncodedVideoInput(const char* encoderName,
                                                    const char* missingText, int pixelFormat,
                                                    int width, int height, float fps,
                                                    const char* const* options, int* error) {
    auto fail = [&]() {
        avcodec_free_context(&mVideoCodec);
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    };
    mWidth = width;
    mHeight = height;
    mHasVideo = true;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) {
        VELogInfo("%s", missingText);
        return fail();
    }
    if (!mFormat || !(mVideoStream = avformat_new_stream(mFormat, nullptr)) ||
        !(mVideoCodec = avcodec_alloc_context3(codec))) {
        VELogInfo("Fail to allocating output video stream");
        return fail();
    }
    mVideoCodec->width = width;
    mVideoCodec->height = height;
    mVideoCodec->pix_fmt = static_cast<AVPixelFormat>(pixelFormat);
    mVideoCodec->sample_aspect_ratio = AVRational{1, 1};
    mVideoCodec->time_base = AVRational{1000, static_cast<int>(fps * 1000)};
    mVideoCodec->gop_size = static_cast<int>(fps);
    mVideoCodec->refs = 4;
    mVideoCodec->bit_rate = static_cast<int64_t>(static_cast<float>(width * height) * fps);
    const char* formatName = mFormat->oformat->name ? mFormat->oformat->name : "";
    if (strcmp(formatName, "mp4") == 0 || strcmp(formatName, "mov") == 0 ||
        strcmp(formatName, "3gp") == 0 || (mFormat->oformat->flags & AVFMT_GLOBALHEADER))
        mVideoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* dict = nullptr;
    for (const char* const* o = options; o && o[0] && o[1]; o += 2) av_dict_set(&dict, o[0], o[1], 0);
    int ret = avcodec_open2(mVideoCodec, codec, &dict);
    av_dict_free(&dict);
    if (ret < 0) {
        VELogInfo("Fail to avcodec_open2 video_codec:%s", FFEncodeUtil::errorText(ret).c_str());
        return fail();
    }
    mVideoStream->time_base = mVideoCodec->time_base;
    if (avcodec_parameters_from_context(mVideoStream->codecpar, mVideoCodec) < 0) {
        VELogInfo("Could not initialize stream parameters");
        return fail();
    }
    if (error) *error = 0;
    return true;
}

bool FFTransparentVideoWriter::start() {
    if (!FFEncodeUtil::openAndWriteHeader(mFormat, mPath, mContainer == kTransparentMov))
        return false;
    mHeaderWritten = true;
    initSwsScaleContexts();
    return true;
}

void FFTransparentVideoWriter::initSwsScaleContexts() {
    if (!mHasVideo || mSwsContext || mWidth <= 0 || mHeight <= 0) return;
    const AVPixelFormat format = targetFormat(mContainer);
    const int flags = mContainer == kTransparentMov ? SWS_BICUBIC : SWS_FAST_BILINEAR;
    mSwsContext = sws_getContext(mWidth, mHeight, AV_PIX_FMT_RGBA, mWidth, mHeight, format, flags,
                                 nullptr, nullptr, nullptr);
    mRgbaFrame = av_frame_alloc();
    mTargetFrame = av_frame_alloc();
    int size = av_image_get_buffer_size(format, mWidth, mHeight, 1);
    if (size > 0) mTargetBuffer = static_cast<uint8_t*>(av_malloc(size));
    if (!mSwsContext || !mRgbaFrame || !mTargetFrame || !mTargetBuffer) {
        VELogInfo("FFTransparentVideoWriter: could not create the pixel conversion");
        freeSwsScaleContexts();
        return;
    }
    av_image_fill_arrays(mTargetFrame->data, mTargetFrame->linesize, mTargetBuffer, format, mWidth,
                         mHeight, 1);
    mTargetFrame->format = format;
    mTargetFrame->width = mWidth;
    mTargetFrame->height = mHeight;
}

void FFTransparentVideoWriter::freeSwsScaleContexts() {
    sws_freeContext(mSwsContext);
    mSwsContext = nullptr;
    av_frame_free(&mRgbaFrame);
    av_frame_free(&mTargetFrame);
    av_freep(&mTargetBuffer);
}

int FFTransparentVideoWriter::writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps,
                                                  int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!rgba || !mSwsContext || !mVideoCodec || !mHeaderWritten) return -1;
    av_image_fill_arrays(mRgbaFrame->data, mRgbaFrame->linesize, rgba, AV_PIX_FMT_RGBA, mWidth,
                         mHeight, 1);
    sws_scale(mSwsContext, mRgbaFrame->data, mRgbaFrame->linesize, 0, mHeight,
              mTargetFrame->data, mTargetFrame->linesize);
    mTargetFrame->width = mWidth;
    mTargetFrame->height = mHeight;
    mTargetFrame->pict_type = AV_PICTURE_TYPE_NONE;
    mTargetFrame->pts = frameIndex;
    return writeVideoFrame(mTargetFrame, gotPacket);
}

int FFTransparentVideoWriter::writeVideoFrameData(unsigned int texture, int frameIndex, int fps) {
    return -1;
}

int FFTransparentVideoWriter::writeVideoFrame(AVFrame* frame, int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!mVideoCodec || !mHeaderWritten) return -1;
    return FFEncodeUtil::encodeAndWrite(mVideoCodec, mVideoStream, mFormat, frame, &mDrainStarted,
                                        gotPacket, &mNumPacket, "avcodec_encode_video2() error",
                                        "av_interleaved_write_frame(): error", 1);
}

int FFTransparentVideoWriter::flushVideoStream() {
    if (!mVideoCodec || !mHeaderWritten) return -1;
    for (;;) {
        int gotPacket = 0;
        int ret = writeVideoFrame(nullptr, &gotPacket);
        if (ret < 0) return ret;
        if (!gotPacket) return 0;
    }
}

int FFTransparentVideoWriter::flush() { return flushVideoStream(); }

int FFTransparentVideoWriter::close() {
    VELogInfo("FFTransparentVideoWriter close()");
    if (!mHeaderWritten) {
        // No header (failed video input or start): nothing may reach the muxer.
        VELogInfo("FFTransparentVideoWriter Error occurred");
        return 1;
    }
    if (mVideoCodec && flushVideoStream() < 0)
        VELogInfo("FFTransparentVideoWriter Flushing encoder failed");
    int ret = av_write_trailer(mFormat);
    mHeaderWritten = false;
    if (ret < 0) VELogInfo("FFTransparentVideoWriter Error occurred");
    VELogInfo("FFTransparentVideoWriter finish to close and video mNumPacket: %d", mNumPacket);
    return ret == 0 ? 0 : 1;
}

}  // namespace Core
}  // namespace Quorvane
