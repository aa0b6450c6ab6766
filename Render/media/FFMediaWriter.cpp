#include "media/FFMediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "log/corelog.h"
#include "media/FFEncodeUtil.h"

namespace Quorvane {
namespace Core {

FFMediaWriter::FFMediaWriter(const char* path)
    : MediaWriter(kMediaWriterFF), mPath(path ? path : "") {
    VELogInfo("FFMediaWriter(): %s", mPath.c_str());
    mFormat = FFEncodeUtil::createOutputContext(mPath.c_str(), 5);
}

FFMediaWriter::~FFMediaWriter() {
    if (mHasVideo) freeSwsScaleContexts();
    FFEncodeUtil::closeAndFree(&mFormat);
    avcodec_free_context(&mVideoCodec);
    VELogInfo("media writer release finish");
}

void FFMediaWriter::setBitrateControl(float control) { mBitrateControl = control; }

int64_t FFMediaWriter::videoBitRate(int width, int height, float fps, float control) {
    return static_cast<int64_t>(static_cast<float>(width * height) * fps * control);
}

bool FFMediaWriter::addVideoInput(int width, int height, float fps, int* error) {
    auto fail = [&]() {
        avcodec_free_context(&mVideoCodec);
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    };
    if (mVideoCodec) {
        VELogInfo("FFMediaWriter: video input already added");
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    }
    mWidth = width;
    mHeight = height;
    mHasVideo = true;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        VELogInfo("Could not find encoder: libx264");
        return fail();
    }
    if (!mFormat || !(mVideoStream = avformat_new_stream(mFormat, nullptr)) ||
        !(mVideoCodec = avcodec_alloc_context3(codec))) {
        VELogInfo("Fail to allocating output video stream");
        return fail();
    }
    mVideoCodec->width = width;
    mVideoCodec->height = height;
    mVideoCodec->pix_fmt = AV_PIX_FMT_YUV420P;
    mVideoCodec->sample_aspect_ratio = AVRational{1, 1};
    mVideoCodec->time_base = AVRational{1000, static_cast<int>(fps * 1000)};
    mVideoCodec->gop_size = static_cast<int>(fps);
    mVideoCodec->refs = 4;
    mVideoCodec->bit_rate = videoBitRate(width, height, fps, mBitrateControl);
    if (mFormat->oformat->flags & AVFMT_GLOBALHEADER)
        mVideoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    int ret = avcodec_open2(mVideoCodec, codec, &options);
    av_dict_free(&options);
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

bool FFMediaWriter::start() {
    if (!FFEncodeUtil::openAndWriteHeader(mFormat, mPath, true)) return false;
    mHeaderWritten = true;
    initSwsScaleContexts();
    return true;
}

void FFMediaWriter::initSwsScaleContexts() {
    if (!mHasVideo || mSwsContext || mWidth <= 0 || mHeight <= 0) return;
    mSwsContext = sws_getContext(mWidth, mHeight, AV_PIX_FMT_RGBA, mWidth, mHeight,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    mRgbaFrame = av_frame_alloc();
    mYuvFrame = av_frame_alloc();
    int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, mWidth, mHeight, 1);
    if (size > 0) mYuvBuffer = static_cast<uint8_t*>(av_malloc(size));
    if (!mSwsContext || !mRgbaFrame || !mYuvFrame || !mYuvBuffer) {
        VELogInfo("FFMediaWriter: could not create the pixel conversion");
        freeSwsScaleContexts();
        return;
    }
    av_image_fill_arrays(mYuvFrame->data, mYuvFrame->linesize, mYuvBuffer, AV_PIX_FMT_YUV420P,
                         mWidth, mHeight, 1);
    mYuvFrame->format = AV_PIX_FMT_YUV420P;
    mYuvFrame->width = mWidth;
    mYuvFrame->height = mHeight;
}

void FFMediaWriter::freeSwsScaleContexts() {
    sws_freeContext(mSwsContext);
    mSwsContext = nullptr;
    av_frame_free(&mRgbaFrame);
    av_frame_free(&mYuvFrame);
    av_freep(&mYuvBuffer);
}

int FFMediaWriter::writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps,
                                       int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!rgba || !mSwsContext || !mVideoCodec || !mHeaderWritten) return -1;
    av_image_fill_arrays(mRgbaFrame->data, mRgbaFrame->linesize, rgba, AV_PIX_FMT_RGBA, mWidth,
                         mHeight, 1);
    sws_scale(mSwsContext, mRgbaFrame->data, mRgbaFrame->linesize, 0, mHeight, mYuvFrame->data,
              mYuvFrame->linesize);
    mYuvFrame->width = mWidth;
    mYuvFrame->height = mHeight;
    mYuvFrame->pict_type = AV_PICTURE_TYPE_NONE;
    mYuvFrame->pts = frameIndex;
    return writeVideoFrame(mYuvFrame, gotPacket);
}

int FFMediaWriter::writeVideoFrameData(unsigned int texture, int frameIndex, int fps) {
    return -1;
}

int FFMediaWriter::writeVideoFrame(AVFrame* frame, int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!mVideoCodec || !mHeaderWritten) return -1;
    return FFEncodeUtil::encodeAndWrite(mVideoCodec, mVideoStream, mFormat, frame, &mDrainStarted,
                                        gotPacket, &mNumPacket, "avcodec_encode_video2() error",
                                        "av_interleaved_write_frame(): error", 1);
}

int FFMediaWriter::flushVideoStream() {
    if (!mVideoCodec || !mHeaderWritten) return -1;
    for (;;) {
        int gotPacket = 0;
        int ret = writeVideoFrame(nullptr, &gotPacket);
        if (ret < 0) return ret;
        if (!gotPacket) return 0;
    }
}

int FFMediaWriter::flush() {
    return flushVideoStream() < 0 ? -1 : 0;
}

int FFMediaWriter::close() {
    VELogInfo("FFMediaWriter close()");
    if (!mHeaderWritten) {
        // No header (failed video input or start): nothing may reach the muxer.
        VELogInfo("FFMediaWriter Error occurred");
        return 1;
    }
    if (mVideoCodec && flush() < 0) VELogInfo("FFMediaWriter Flushing encoder failed");
    int ret = av_write_trailer(mFormat);
    mHeaderWritten = false;
    if (ret < 0) VELogInfo("FFMediaWriter Error occurred");
    VELogInfo("FFMediaWriter finish to close and video mNumPacket: %d", mNumPacket);
    return ret == 0 ? 0 : 1;
}

}  // namespace Core
}  // namespace Quorvane
