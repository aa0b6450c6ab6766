/*
 * Encodes audio frames to AAC, or sets up a stream for already encoded audio, and writes the file
 * through FFEncodeUtil. The calls have an order: one addAudioInput, then start for the header,
 * then writeAudioFrame, then close, which drains the encoder and writes the trailer.
 * mHeaderWritten guards that order, so frames before start or after close are refused. The
 * destructor frees the contexts but writes no trailer, so close has to come before it.
 */
#include "media/FFAudioWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "log/corelog.h"
#include "media/FFEncodeUtil.h"

namespace Quorvane {
namespace Core {

FFAudioWriter::FFAudioWriter(const char* path) : mPath(path ? path : "") {
    VELogInfo("FFAudioWriter(): %s", mPath.c_str());
    // On failure mFormat stays null, and addAudioInput and start then return false.
    mFormat = FFEncodeUtil::createOutputContext(mPath.c_str(), 5);
}

FFAudioWriter::~FFAudioWriter() {
    FFEncodeUtil::closeAndFree(&mFormat);
    avcodec_free_context(&mAudioCodec);
    VELogInfo("Audio writer release finish");
}

bool FFAudioWriter::addAudioInput(long bitRate, int sampleRate, int channels, AVRational timeBase,
                                  AVSampleFormat format) {
    mHasAudio = true;
    const char* name = format == AV_SAMPLE_FMT_S16 ? "libfdk_aac" : "aac";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        VELogInfo("Could not find encoder: %s ", name);
        avcodec_free_context(&mAudioCodec);
        return false;
    }
    // A second call is refused while an encoder exists. The new stream belongs to mFormat and is
    // freed with it.
    if (mAudioCodec || !mFormat || !(mAudioStream = avformat_new_stream(mFormat, nullptr)) ||
        !(mAudioCodec = avcodec_alloc_context3(codec))) {
        VELogInfo("Fail to allocating output audio stream");
        return false;
    }
    mAudioCodec->bit_rate = bitRate;
    mAudioCodec->sample_rate = sampleRate;
    av_channel_layout_default(&mAudioCodec->ch_layout, channels);
    mAudioCodec->time_base = timeBase;
    mAudioCodec->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : format;
    // Containers with this flag keep the codec's setup data in their header, so the encoder must
    // be told before it is opened.
    if (mFormat->oformat->flags & AVFMT_GLOBALHEADER)
        mAudioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(mAudioCodec, codec, nullptr) < 0) {
        VELogInfo("Fail to avcodec_open2 audio_codec");
        avcodec_free_context(&mAudioCodec);
        return false;
    }
    // Just a wish: writing the header may replace the stream's time base, so packets are rescaled
    // later.
    mAudioStream->time_base = mAudioCodec->time_base;
    if (avcodec_parameters_from_context(mAudioStream->codecpar, mAudioCodec) < 0) {
        VELogInfo("Could not initialize stream parameters");
        return false;
    }
    return true;
}

bool FFAudioWriter::addAudioInput(AVCodecParameters* parameters) {
    if (!mFormat || !parameters || !(mAudioStream = avformat_new_stream(mFormat, nullptr))) {
        VELogInfo("Failed allocating output stream\n");
        return false;
    }
    if (avcodec_parameters_copy(mAudioStream->codecpar, parameters) < 0) {
        VELogInfo("Failed to copy codec parameters\n");
        return false;
    }
    // A tag from the source container may be invalid in this one; 0 lets the muxer choose.
    mAudioStream->codecpar->codec_tag = 0;
    return true;
}

bool FFAudioWriter::start() {
    if (!FFEncodeUtil::openAndWriteHeader(mFormat, mPath, false)) {
        mWriteFailure.check(mFormat, mPath);
        return false;
    }
    mHeaderWritten = true;
    return true;
}

int FFAudioWriter::writeAudioFrame(AVFrame* frame, long pts, int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!mHasAudio || !mAudioCodec || !mHeaderWritten) return -1;
    // Blocks handed over without a time stand at pts x their sample count.
    const bool presetPts = frame && frame->pts == AV_NOPTS_VALUE;
    if (presetPts) frame->pts = static_cast<int64_t>(pts) * frame->nb_samples;
    int ret = FFEncodeUtil::encodeAndWrite(mAudioCodec, mAudioStream, mFormat, frame,
                                           &mDrainStarted, gotPacket, &mNumPacket, "FFAudioWriter");
    // Undone so that a frame the caller reuses is stamped afresh by its next pts; with 1024
    // samples, pts 3 gave 3072.
    if (presetPts) frame->pts = AV_NOPTS_VALUE;
    mWriteFailure.check(mFormat, mPath);
    return ret;
}

int FFAudioWriter::flushAudioStream() {
    if (!mAudioCodec || !mHeaderWritten) return 0;
    for (;;) {
        int gotPacket = 0;
        // With a null frame the pts argument has no effect. The encoder is empty once a call
        // yields no packet.
        int ret = writeAudioFrame(nullptr, 1, &gotPacket);
        if (ret < 0) return ret;
        if (!gotPacket) return 0;
    }
}

int64_t FFAudioWriter::encoderDelay() const { return mAudioCodec ? mAudioCodec->initial_padding : 0; }

int FFAudioWriter::close() {
    VELogInfo("FFAudioWriter close()");
    if (!mHeaderWritten) {
        VELogInfo("FFAudioWriter Error occurred");
        return 1;
    }
    if (mAudioCodec && flushAudioStream() < 0) VELogInfo("FFAudioWriter Flushing encoder failed");
    int ret = av_write_trailer(mFormat);
    // A second close then returns 1 instead of writing another trailer.
    mHeaderWritten = false;
    mWriteFailure.check(mFormat, mPath);
    if (ret < 0) VELogInfo("FFAudioWriter Error occurred");
    VELogInfo("FFAudioWriter finish to close and video mNumPacket: %d", mNumPacket);
    return ret == 0 ? 0 : 1;
}

}  // namespace Core
}  // namespace Quorvane
