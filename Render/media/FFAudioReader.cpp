/*
 * Opens the audio stream FFmpeg ranks best in a file and turns its packets into decoded frames,
 * one per call. When the constructor gives up early, mStream ends up null, which the reading and
 * seeking methods test. Frames come out through mDecodeResult, whose packet and frame are reused,
 * so a read replaces the frame before it. A seek flushes the decoder and sets mSeekTarget; the
 * following reads drop or shorten frames until that sample is reached. Clip positions are
 * milliseconds from the stream's first time, the start being stored as a negative number.
 */
#include "media/FFAudioReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "foundation/SafeFile.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

// The order of the steps matters: the ADTS scan needs mSampleRate, and containerDuration needs
// mStream and mTimeBase. Every early return leaves a state the destructor can free.
FFAudioReader::FFAudioReader(const char* path) : mPath(path ? path : "") {
    if (SafeFile::openMediaInput(&mFormatContext, mPath, "Audio file") < 0) {
        VELogError("fail to open source file: %s", mPath.c_str());
        mFormatContext = nullptr;
        return;
    }
    if (avformat_find_stream_info(mFormatContext, nullptr) < 0) {
        VELogWarn("FFMPEG ERR %s %s", "fail to find the audio stream info from :", mPath.c_str());
        return;
    }
    if (openCodecContext(&mStreamIndex, &mCodecContext, mFormatContext, AVMEDIA_TYPE_AUDIO) < 0) {
        mStreamIndex = -1;
        return;
    }

    mDecodeResult = new AudioDecodeResult();
    mDecodeResult->packet = av_packet_alloc();
    mDecodeResult->frame = av_frame_alloc();
    mStream = mFormatContext->streams[mStreamIndex];
    mCodecParameters = mStream->codecpar;

    // PCM and other decoders without a fixed frame size are read frame by
    // frame; a stream without sample rate or channels is unusable.
    if (mCodecParameters->frame_size < 1 &&
        (mCodecParameters->sample_rate < 1 || mCodecParameters->ch_layout.nb_channels < 1)) {
        mStream = nullptr;
        VELogWarn("FFMPEG ERR %s %s", "invalid audio stream from :", mPath.c_str());
        return;
    }
    mTimeBase = mStream->time_base;
    mBitRate = (int32_t)mCodecParameters->bit_rate;
    mSampleRate = mCodecParameters->sample_rate;
    mSampleFormat = mCodecContext->sample_fmt;
    mSampleSize = av_get_bytes_per_sample(mCodecContext->sample_fmt);
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(59, 24, 100)
    const AVChannelLayout& layout = mCodecParameters->ch_layout;
    mChannelLayout = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    mChannelCount = layout.nb_channels;
#else
    mChannelLayout = mCodecParameters->channel_layout;
    mChannelCount = mCodecParameters->channels;
#endif
    mFrameSize = mCodecParameters->frame_size;

    // An ADTS file carries no total length, so its frames are counted. A single AAC stream in
    // another container, such as MP4, fails the header check at offset 0, gives 0 and falls back
    // to the container's duration.
    if (mFormatContext->nb_streams <= 1 && mCodecParameters->codec_id == AV_CODEC_ID_AAC)
        mDuration = getAACDurationMs();
    if (mDuration == 0) mDuration = containerDuration();
}

FFAudioReader::~FFAudioReader() {
    if (mDecodeResult) {
        av_packet_free(&mDecodeResult->packet);
        av_frame_free(&mDecodeResult->frame);
        delete mDecodeResult;
    }
    avcodec_free_context(&mCodecContext);
    if (mFormatContext) SafeFile::closeMediaInput(&mFormatContext);
}

int FFAudioReader::openCodecContext(int* streamIndex, AVCodecContext** context,
                                    AVFormatContext* format, enum AVMediaType type) {
    const char* typeName = av_get_media_type_string(type);
    int ret = av_find_best_stream(format, type, -1, -1, nullptr, 0);
    if (ret < 0) {
        fprintf(stderr, "Could not find %s stream in file\n", typeName);
        return ret;
    }
    const int index = ret;
    AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        fprintf(stderr, "Failed to find %s codec\n", typeName);
        return AVERROR(EINVAL);
    }
    AVCodecContext* c = avcodec_alloc_context3(decoder);
    if (!c) {
        fprintf(stderr, "Failed to allocate the %s codec context\n", typeName);
        return AVERROR(ENOMEM);
    }
    ret = avcodec_parameters_to_context(c, stream->codecpar);
    if (ret < 0) {
        fprintf(stderr, "Failed to copy %s codec parameters to decoder context\n", typeName);
        avcodec_free_context(&c);
        return ret;
    }
    // The decoder needs the packets' time base to move a frame's time when it drops encoder delay
    // samples from its start.
    c->pkt_timebase = stream->time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "refcounted_frames", "0", 0);
    ret = avcodec_open2(c, decoder, &options);
    av_dict_free(&options);
    if (ret < 0) {
        fprintf(stderr, "Failed to open %s codec\n", typeName);
        avcodec_free_context(&c);
        return ret;
    }
    *streamIndex = index;
    *context = c;
    return 0;
}

AVCodecID FFAudioReader::getCodecID() const {
    return mCodecContext ? mCodecContext->codec_id : AV_CODEC_ID_FIRST_UNKNOWN;
}

int64_t FFAudioReader::containerDuration() const {
    if (!mFormatContext || mFormatContext->duration < 0 || mFormatContext->duration == AV_NOPTS_VALUE) return 0;
    // The duration runs from the container's earliest time, which may be
    // before the stream's first.
    const int64_t containerStart = mFormatContext->start_time != AV_NOPTS_VALUE ? mFormatContext->start_time : 0;
    // Example: a container of 10 s starting at 0 whose audio starts at 0.5 s has late = 500000
    // microseconds, so the result is 9500 ms.
    const int64_t late = mStream ? av_rescale_q(origin(), mTimeBase, AV_TIME_BASE_Q) - containerStart : 0;
    const int64_t length = av_rescale(mFormatContext->duration - std::max<int64_t>(late, 0), 1000, AV_TIME_BASE);
    return length < 0 ? 0 : length;
}

int64_t FFAudioReader::origin() const {
    if (!mStream || mStream->start_time == AV_NOPTS_VALUE || mStream->start_time < 0) return 0;
    return mStream->start_time;
}

int FFAudioReader::getAdtsFrameLength(AVFormatContext* format, int64_t offset, int* headerSize) {
    if (!format || !format->pb) return 0;
    AVIOContext* io = format->pb;
    uint8_t sync[2];
    if (avio_seek(io, offset, SEEK_SET) < 0 || avio_read(io, sync, 2) != 2) return 0;
    // The mask 0xF6 checks the last four sync bits and the two layer bits, which must be 0; the
    // MPEG version bit and the protection bit may have either value.
    if (sync[0] != 0xFF || (sync[1] & 0xF6) != 0xF0) return 0;
    const int protectionAbsent = sync[1] & 1;
    uint8_t bytes[3];
    if (avio_seek(io, offset + 3, SEEK_SET) < 0 || avio_read(io, bytes, 3) != 3) return 0;
    // The 13-bit length, header included, is spread over three bytes: 0x80, 0x2E, 0x7F give 0 |
    // 368 | 3 = 371.
    const int length = ((bytes[0] & 3) << 11) | (bytes[1] << 3) | (bytes[2] >> 5);
    const int header = protectionAbsent ? 7 : 9;
    // A length shorter than its own header is refused, which also ensures that getAACDurationMs
    // moves forward with each frame.
    if (length < header) return 0;
    if (headerSize) *headerSize = header;
    return length;
}

// Reading ADTS headers moves the byte position under the demuxer, so both the I/O position and the
// stream are put back to the start before packets are read.
void FFAudioReader::rewind() {
    avio_seek(mFormatContext->pb, 0, SEEK_SET | AVSEEK_FORCE);
    if (mStreamIndex >= 0) av_seek_frame(mFormatContext, mStreamIndex, 0, AVSEEK_FLAG_ANY);
}

int64_t FFAudioReader::getAACDurationMs() {
    if (!mFormatContext || !mFormatContext->pb || mSampleRate <= 0) return 0;
    const int64_t size = avio_size(mFormatContext->pb);
    if (size <= 0) return 0;
    int64_t offset = 0;
    int64_t frames = 0;
    while (offset < size) {
        int length = getAdtsFrameLength(mFormatContext, offset, nullptr);
        if (length == 0) {
            rewind();
            return 0;
        }
        frames += 1;
        offset += length;
    }
    // Microseconds of 1024 samples, rounded up: 23220 at 44100 Hz, so 100 frames give 2322 ms.
    const int64_t frameUs = (1024000000LL + mSampleRate - 1) / mSampleRate;
    const int64_t result = frames * frameUs / 1000;
    rewind();
    return result;
}

bool FFAudioReader::readNextAudioPacket() {
    mDecodeResult->hasFrame = false;
    AVPacket* packet = mDecodeResult->packet;
    while (true) {
        if (av_read_frame(mFormatContext, packet) < 0) {
            av_packet_unref(packet);
            packet->data = nullptr;
            packet->size = 0;
            packet->stream_index = mStreamIndex;
            return false;
        }
        if (packet->stream_index == mStreamIndex) return true;
        av_packet_unref(packet);
    }
}

// Alternates between taking a frame and feeding a packet: EAGAIN from the decoder means it wants
// more input, while other errors, the end of the file and the clip end return false.
bool FFAudioReader::readNextAudioFrame() {
    if (!mStream || !mDecodeResult) return false;
    AVPacket* packet = mDecodeResult->packet;
    AVFrame* frame = mDecodeResult->frame;
    while (true) {
        // Take what the decoder already has before feeding it more.
        int ret = avcodec_receive_frame(mCodecContext, frame);
        if (ret == 0) {
            frame->pts = frame->best_effort_timestamp;
            // Noted before trimming, so a shortened frame does not make samplesPerFrame, and with
            // it the preroll of a seek, too small.
            if (frame->nb_samples > 0) mLastFrameSamples = frame->nb_samples;
            if (!trimToSeekTarget(frame)) {
                av_frame_unref(frame);
                continue;
            }
            mDecodeResult->hasFrame = true;
            mDecodeResult->frameTime = (double)mTimeBase.num / mTimeBase.den * frame->pts;
            return true;
        }
        av_frame_unref(frame);
        if (ret == AVERROR_EOF) return false;
        if (ret != AVERROR(EAGAIN)) {
            fprintf(stderr, "Error during decoding video\n");
            return false;
        }
        if (!readNextAudioPacket()) {
            fprintf(stderr, "Failed to read next audio frame\n");
            return false;
        }
        // The clip end is tested on the packet's start: one that starts at the end or earlier is
        // decoded whole, and one without a time passes untested.
        if (mClipEnd > 0 && packet->pts != AV_NOPTS_VALUE) {
            int64_t ms = (int64_t)((double)(packet->pts - origin()) * mTimeBase.num / mTimeBase.den * 1000);
            if (ms > mClipEnd) {
                av_packet_unref(packet);
                return false;
            }
        }
        ret = avcodec_send_packet(mCodecContext, packet);
        av_packet_unref(packet);
        if (ret < 0) {
            fprintf(stderr, "Error sending a packet for decoding\n");
            return false;
        }
    }
}

bool FFAudioReader::seekAudioFrame(long ms) {
    if (!mStream || mTimeBase.num == 0) return false;
    int64_t target = origin() + (int64_t)((float)((int64_t)ms * mTimeBase.den / mTimeBase.num) / 1000);
    // A packet at or after the target would start late, and the first frame
    // a decoder gives after a seek lacks the overlap of the one before it:
    // decoding starts two frames earlier and the samples before the target
    // are left out.
    const AVRational perSample{1, mSampleRate > 0 ? mSampleRate : 1};
    // Two AAC frames of 1024 samples are 2048 ticks at 1/44100, so for a target of 88200 (2000 ms)
    // decoding starts at 86152.
    const int64_t preroll = av_rescale_q(2 * samplesPerFrame(), perSample, mTimeBase);
    // Near the start this reaches before the first sample: the packets of
    // the encoder delay are read again and dropped by the decoder.
    const int64_t from = target - preroll;
    // Tries a position at or before `from`, then one without that direction, and for a `from`
    // before the stream's start the origin itself. If all fail, the decoder and mSeekTarget are
    // left as they were.
    if (av_seek_frame(mFormatContext, mStreamIndex, from, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(mFormatContext, mStreamIndex, from, AVSEEK_FLAG_ANY) < 0 &&
        (from >= origin() || av_seek_frame(mFormatContext, mStreamIndex, origin(), AVSEEK_FLAG_ANY) < 0)) {
        VELogWarn("Failed to seek next audio frame\n");
        return false;
    }
    avcodec_flush_buffers(mCodecContext);
    mSeekTarget = av_rescale_q(target, mTimeBase, perSample);
    return true;
}

bool FFAudioReader::trimToSeekTarget(AVFrame* frame) {
    if (mSeekTarget < 0 || frame->pts == AV_NOPTS_VALUE || mSampleRate <= 0) return true;
    const AVRational perSample{1, mSampleRate};
    // Samples still missing to the target. With target 88200, a frame at 87040 has cut 1160 and is
    // dropped whole; the next at 88064 has cut 136, keeps 888 of 1024 samples and gets pts 88200.
    const int64_t cut = mSeekTarget - av_rescale_q(frame->pts, mTimeBase, perSample);
    if (cut <= 0) {
        mSeekTarget = -1;
        return true;
    }
    if (cut >= frame->nb_samples) return false;
    mSeekTarget = -1;
    // The samples are shifted inside the buffer, which the decoder may share; if no private copy
    // can be made, the frame goes out untrimmed.
    if (av_frame_make_writable(frame) < 0) return true;
    const int channels = frame->ch_layout.nb_channels;
    av_samples_copy(frame->extended_data, frame->extended_data, 0, static_cast<int>(cut),
                    frame->nb_samples - static_cast<int>(cut), channels, static_cast<AVSampleFormat>(frame->format));
    frame->nb_samples -= static_cast<int>(cut);
    frame->pts += av_rescale_q(cut, perSample, mTimeBase);
    return true;
}

// Limits the start to -duration..0, so a positive value becomes 0, and moves the decoder there at
// once.
void FFAudioReader::setClipStart(long ms) {
    mClipStart = (float)std::max<int64_t>(-mDuration, std::min<int64_t>(ms, 0));
    seekAudioFrame((long)-mClipStart);
}

// Start -2000 and ms 3000 store 5000, the end counted from the stream's start. It uses mClipStart
// as it is now, so the start is set first; a later change of the start does not move the end.
void FFAudioReader::setClipEnd(long ms) {
    mClipEnd = std::min<float>(std::max<float>((float)ms - mClipStart, 0.0f), (float)mDuration);
}

}  // namespace Core
}  // namespace Quorvane
