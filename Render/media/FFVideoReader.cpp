#include "media/FFVideoReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "common/CNumbers.h"
#include "foundation/ProcessResources.h"
#include "foundation/SafeFile.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "media/StatedPictureSize.h"

namespace Quorvane {
namespace Core {

namespace {

// What a file's packets tell, read once per process for each file as it
// stands (its size and change time): every reader of the file (probe,
// providers, pipeline copies, the cache) would read it again.
template <typename Result>
class PacketScanCache {
public:
    static std::string keyOf(const std::string& path, int stream) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return std::string();
        return path + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
               std::to_string(st.st_mtim.tv_nsec) + '\n' + std::to_string(stream);
    }
    static bool find(const std::string& key, Result& result) {
        if (key.empty()) return false;
        std::lock_guard<std::mutex> lock(mutex());
        auto found = entries().find(key);
        if (found == entries().end()) return false;
        result = found->second;
        return true;
    }
    static void keep(const std::string& key, const Result& result) {
        if (key.empty()) return;
        std::lock_guard<std::mutex> lock(mutex());
        // A long-lived caller meets many files: the oldest results go.
        if (entries().size() >= kMaxFiles) entries().clear();
        entries()[key] = result;
    }

private:
    static constexpr size_t kMaxFiles = 64;
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, Result>& entries() {
        static auto* e = new std::map<std::string, Result>();
        return *e;
    }
};

// Picture times of an uneven stream and the end of its last picture, in
// seconds from its first; no times: the stream is even or its times are
// unusable. The end is known for an even stream too when its packets were
// read to the last; the rate is the pictures' own where the stated average
// is only the time base.
struct PictureTimes {
    std::vector<double> times;
    double end = 0.0;
    double rate = 0.0;
};
using PictureTimesCache = PacketScanCache<PictureTimes>;

// A raw stream's pictures (one a packet) and the sizes its headers state
// (each once, whatever the budget then): such a file says neither how long it
// is nor how large its later pictures are.
struct RawStreamScan {
    int64_t pictures = 0;
    std::vector<std::pair<int, int>> sizes;
};
using RawStreamScanCache = PacketScanCache<RawStreamScan>;

// Pictures the stream states, less those its edit list leaves unshown (a
// key picture before the edit's start is decoded but never shown).
int64_t shownPictureCount(AVStream* stream) {
    int64_t count = stream->nb_frames;
    const int entries = avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries && count > 0; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_DISCARD_FRAME)) count -= 1;
    }
    return count;
}

// Demuxers of streams without a container.
bool rawStream(const AVFormatContext* format) {
    const char* name = format->iformat ? format->iformat->name : "";
    return std::strcmp(name, "h264") == 0 || std::strcmp(name, "hevc") == 0 || std::strcmp(name, "obu") == 0;
}

// Packets read from each end of a file to tell whether its pictures are
// evenly spaced; only an uneven file is read whole.
constexpr int kSamplePackets = 240;
// Seconds before the end where the sample of the last pictures starts.
constexpr double kTailSeconds = 4.0;
// Pictures stored out of order (B-frames): the sorted times are whole only
// this far from where a sample was cut.
constexpr size_t kReorderDepth = 16;

// One video packet of a scan: its time and its own duration, seconds.
struct ScannedPacket {
    double time = 0.0;
    double duration = 0.0;
};

// Reads packets of `index` into `out` until the end of the file, or `limit`
// packets when it is above 0; false when a packet has no time. `ended` tells
// whether the file's end was reached.
bool scanPackets(AVFormatContext* scan, AVPacket* packet, int index, double unit, double start, int limit,
                 std::vector<ScannedPacket>& out, bool& ended) {
    ended = false;
    int taken = 0;
    while (limit <= 0 || taken < limit) {
        if (av_read_frame(scan, packet) < 0) {
            ended = true;
            return true;
        }
        if (packet->stream_index == index) {
            if (packet->pts == AV_NOPTS_VALUE) {
                av_packet_unref(packet);
                return false;
            }
            out.push_back({(double)packet->pts * unit - start, (double)packet->duration * unit});
            taken += 1;
        }
        av_packet_unref(packet);
    }
    return true;
}

// Times of `packets`, in order; with `cutHead`/`cutTail` the ends a reordered
// stream may have lost to the sample's cut are left out.
std::vector<double> sortedTimes(const std::vector<ScannedPacket>& packets, bool cutHead, bool cutTail) {
    std::vector<double> times;
    times.reserve(packets.size());
    for (const ScannedPacket& p : packets) times.push_back(p.time);
    std::sort(times.begin(), times.end());
    const size_t head = cutHead ? std::min(kReorderDepth, times.size()) : 0;
    const size_t tail = cutTail ? std::min(kReorderDepth, times.size() - head) : 0;
    return std::vector<double>(times.begin() + (long)head, times.end() - (long)tail);
}

// Gaps within 2 ms of 1 / fps (millisecond-rounded containers) are even.
bool evenlySpaced(const std::vector<double>& times, double fps) {
    const double gap = 1.0 / fps;
    for (size_t i = 1; i < times.size(); ++i)
        if (std::fabs(times[i] - times[i - 1] - gap) > 0.002) return false;
    return true;
}

// The rate of pictures spaced as `times` are (in order, at least two), a
// whole number or an NTSC rate (n * 1000 / 1001) when within 0.5 % of one.
double spacingRate(const std::vector<double>& times) {
    const double span = times.back() - times.front();
    if (times.size() < 2 || !(span > 0.0)) return 0.0;
    const double measured = double(times.size() - 1) / span;
    for (const double whole : {std::round(measured), std::round(measured * 1.001)})
        for (const double rate : {whole, whole * 1000.0 / 1001.0})
            if (rate > 0.0 && std::fabs(rate - measured) <= 0.005 * measured) return rate;
    return measured;
}

// Once per file and process: a rotation tag that is no number, or an angle
// that is no right angle, is named with what is shown.
void warnOfRotation(const std::string& path, const std::string& ignoredTag, double rotation) {
    const int turns = VideoSourceMetadata::quarterTurnsOf(rotation);
    const bool rightAngle = std::fabs(rotation - 90.0 * turns) < 0.5 || (turns == 0 && std::fabs(rotation) < 0.9);
    if (ignoredTag.empty() && rightAngle) return;
    static std::mutex mutex;
    static auto* warned = new std::set<std::string>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A long-lived caller meets many files.
        if (warned->size() >= 64) warned->clear();
        if (!warned->insert(path).second) return;
    }
    if (!ignoredTag.empty())
        VELogWarn("Video %s: rotation tag \"%s\" is no number of degrees and is ignored; shown turned %d degrees",
                  path.c_str(), ignoredTag.c_str(), 90 * turns);
    else
        VELogWarn("Video %s: rotation of %g degrees is no right angle; shown turned %d degrees", path.c_str(),
                  rotation, 90 * turns);
}

const AVPixelFormat kPixelFormats[3] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, AV_PIX_FMT_YUV420P};

// A receive that keeps answering "try again" after the flush packet would
// otherwise loop for ever.
constexpr int kMaxDrainedRetries = 16;
// Packets in a row the decoder may refuse as invalid (an access unit that
// holds no picture, say) before the stream counts as ended, as ffmpeg
// decodes on past them.
constexpr int kMaxSkippedPackets = 64;

// FFmpeg's own VP8 and VP9 decoders drop the alpha a WebM stream carries in
// its side data; libvpx reads it. Null when the stream has no alpha.
const AVCodec* alphaDecoder(const AVStream* stream) {
    const AVCodecID id = stream->codecpar->codec_id;
    if (id != AV_CODEC_ID_VP8 && id != AV_CODEC_ID_VP9) return nullptr;
    const AVDictionaryEntry* mode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    if (!mode || std::strcmp(mode->value, "1") != 0) return nullptr;
    return avcodec_find_decoder_by_name(id == AV_CODEC_ID_VP8 ? "libvpx" : "libvpx-vp9");
}

// The pixels a picture within the limits may have: decoders that probe a
// stream allocate no picture beyond it.
std::string maxPixelsText() { return std::to_string(pictureMemoryBudget() / 4); }

// Allocates a decoded picture only when its size is within the limits; a
// refused size is noted in the reader's record (the decoder's opaque).
int boundedGetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    if (!pictureSizeAllowed(frame->width, frame->height)) {
        if (auto* refused = static_cast<RefusedPicture*>(context->opaque)) {
            refused->width.store(frame->width);
            refused->height.store(frame->height);
        }
        return AVERROR(ERANGE);
    }
    return avcodec_default_get_buffer2(context, frame, flags);
}

}  // namespace

FFVideoReader::FFVideoReader(const std::string& path, ColorFormat format)
    : mRequestedFormat(format), mPath(path) {
    int ret = SafeFile::openMediaInput(&mFormatContext, mPath, "Video file");
    if (ret < 0) {
        VELogError("Could not open source file %s error: %d", mPath.c_str(), ret);
        mFormatContext = nullptr;
        return;
    }
    if (statedSizeRefused() || rawStreamRefused() || !findStreamInfo()) return;

    int streamIndex = -1;
    AVCodecContext* context = nullptr;
    if (openCodecContext(&streamIndex, &context, mFormatContext, AVMEDIA_TYPE_VIDEO, &mRefused) < 0) {
        mMetadata.mDuration = getFixedDuration();
        return;
    }
    // The stream's pictures are never decoded at a size past the limits.
    if (sizeRefused(context->width, context->height)) {
        avcodec_free_context(&context);
        mMetadata.mDuration = getFixedDuration();
        return;
    }

    mScaler.setUp(context->width, context->height, context->pix_fmt,
                  format == kColorFormatNone ? context->pix_fmt : AVPixelFormatFromAVSourceColorFormat(format),
                  mPath);

    mDecodeContext = new DecodeFrameContext();
    mDecodeContext->packet = av_packet_alloc();
    mDecodeContext->frame = av_frame_alloc();
    mDecodingStream = new DecodingStream();
    mDecodingStream->streamIndex = streamIndex;
    mDecodingStream->codecContext = context;
    mDecodingStream->stream = mFormatContext->streams[streamIndex];

    AVStream* stream = mDecodingStream->stream;
    if (stream->nb_frames != 0) mMetadata.mFrameCount = shownPictureCount(stream);
    else if (mRawPictures > 0) mMetadata.mFrameCount = mRawPictures;
    mMetadata.mHasVideo = true;
    mMetadata.mFps = getFPSFromAVStream(stream, context);
    std::string ignoredTag;
    mMetadata.mRotation = getRotation(stream, &ignoredTag, &mMetadata.mMirrored);
    warnOfRotation(mPath, ignoredTag, mMetadata.mRotation);
    mMetadata.mWidth = context->width;
    mMetadata.mHeight = context->height;
    mMetadata.mColorFormat = AVSourceColorFormatFromAVPixelFormat(mScaler.targetFormat());
    const AVPixFmtDescriptor* source = av_pix_fmt_desc_get(context->pix_fmt);
    mMetadata.mOpaque = source && !(source->flags & AV_PIX_FMT_FLAG_ALPHA) && !alphaDecoder(stream);
    mMetadata.mBitRate = context->bit_rate;
    mMetadata.mTimeBase = context->time_base;
    // The stream's own aspect where the container states none.
    const AVRational aspect = av_guess_sample_aspect_ratio(mFormatContext, stream, nullptr);
    mMetadata.mPixelAspectRatio = aspect.den != 0 ? (float)aspect.num / (float)aspect.den : 0.0f;

    readPictureTimes();

    const std::vector<double>& times = mMetadata.mPictureTimes;
    if (!times.empty()) {
        // Its own length: until its last picture has lasted its own duration,
        // whatever a longer sound track makes of the container's.
        mMetadata.mDuration = (int64_t)std::llround(mPicturesEnd * 1000.0);
        return;
    }
    if (mMetadata.mFrameCount != 0 && mMetadata.mFps != 0.0)
        mMetadata.mDuration = (int64_t)((double)mMetadata.mFrameCount * 1000.0 / mMetadata.mFps);
    else
        mMetadata.mDuration = getFixedDuration();
    // Where the packets hold pictures past the stated count or length, they
    // tell; so they do where the length is only the container's (FLV,
    // MPEG-TS: all its streams'). Matroska's pictures that end before its
    // stated length are found as they are decoded, and named.
    const int64_t held = std::llround(mPicturesEnd * mMetadata.mFps);
    const int64_t stated = mMetadata.mFrameCount != 0
                               ? mMetadata.mFrameCount
                               : std::llround((double)mMetadata.mDuration * mMetadata.mFps / 1000.0);
    const bool containersLength = mMetadata.mFrameCount == 0 && mDecodingStream->stream->nb_frames <= 0 &&
                                  std::strstr(mFormatContext->iformat->name, "matroska") == nullptr;
    if (held > 0 && (held > stated || (containersLength && held != stated))) {
        mMetadata.mFrameCount = held;
        mMetadata.mDuration = (int64_t)((double)held * 1000.0 / mMetadata.mFps);
    }
}

bool FFVideoReader::sizeRefused(int width, int height) {
    if ((width <= 0 && height <= 0) || pictureSizeAllowed(width, height)) return false;
    VELogError("Video file %s refused: its pictures of %d x %d are %s", mPath.c_str(), width, height,
               pictureLimitsText().c_str());
    mRefused.width.store(width);
    mRefused.height.store(height);
    mRefusalLogged = true;
    return true;
}

bool FFVideoReader::endAtRefusedPicture() {
    int width = 0, height = 0;
    if (!pictureRefused(&width, &height)) return false;
    // No later picture is decoded.
    mEndOfStream = true;
    if (!mRefusalLogged)
        VELogError("Video file %s: a picture of %d x %d refused: %s", mPath.c_str(), width, height,
                   pictureLimitsText().c_str());
    mRefusalLogged = true;
    return true;
}

void FFVideoReader::noteRefused(int width, int height) {
    mRefused.width.store(width);
    mRefused.height.store(height);
}

bool FFVideoReader::statedSizeRefused(const AVPacket* packet) {
    const AVCodecID codec = mDecodingStream->stream->codecpar->codec_id;
    StatedPictureSize::Size stated = StatedPictureSize::largest(codec, packet->data, static_cast<size_t>(packet->size));
    // A WebM stream's alpha is a second stream of the codec, decoded beside.
    size_t extraSize = 0;
    const uint8_t* extra = av_packet_get_side_data(packet, AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL, &extraSize);
    constexpr size_t kBlockAddId = 8;
    if (extra && extraSize > kBlockAddId) {
        const StatedPictureSize::Size alpha = StatedPictureSize::largest(codec, extra + kBlockAddId, extraSize - kBlockAddId);
        if (alpha.pixels() > stated.pixels()) stated = alpha;
    }
    if (stated.width <= 0 || pictureSizeAllowed(stated.width, stated.height)) return false;
    noteRefused(stated.width, stated.height);
    return true;
}

bool FFVideoReader::statedSizeRefused() {
    for (unsigned i = 0; i < mFormatContext->nb_streams; ++i) {
        const AVStream* stream = mFormatContext->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (sizeRefused(stream->codecpar->width, stream->codecpar->height)) {
            mMetadata.mDuration = getFixedDuration();
            return true;
        }
    }
    return false;
}

bool FFVideoReader::rawStreamRefused() {
    if (!rawStream(mFormatContext)) return false;
    int index = -1;
    for (unsigned i = 0; i < mFormatContext->nb_streams && index < 0; ++i)
        if (mFormatContext->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) index = static_cast<int>(i);
    if (index < 0) return false;
    const std::string key = RawStreamScanCache::keyOf(mPath, index);
    RawStreamScan scanned;
    if (!RawStreamScanCache::find(key, scanned)) {
        AVFormatContext* scan = nullptr;
        // Unread, the packets are checked one by one as they are decoded.
        if (SafeFile::reopenMediaInput(&scan, mFormatContext, "Video file") < 0) return false;
        AVPacket* packet = av_packet_alloc();
        const AVCodecID codec = mFormatContext->streams[index]->codecpar->codec_id;
        while (packet && av_read_frame(scan, packet) >= 0) {
            if (packet->stream_index == index) {
                scanned.pictures += 1;
                const StatedPictureSize::Size stated =
                    StatedPictureSize::largest(codec, packet->data, static_cast<size_t>(packet->size));
                const std::pair<int, int> size(stated.width, stated.height);
                if (stated.width > 0 && std::find(scanned.sizes.begin(), scanned.sizes.end(), size) == scanned.sizes.end())
                    scanned.sizes.push_back(size);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        SafeFile::closeMediaInput(&scan);
        RawStreamScanCache::keep(key, scanned);
    }
    mRawPictures = scanned.pictures;
    for (const auto& size : scanned.sizes) {
        if (!sizeRefused(size.first, size.second)) continue;
        mMetadata.mDuration = getFixedDuration();
        return true;
    }
    return false;
}

bool FFVideoReader::findStreamInfo() {
    // The decoders that probe the streams allocate no picture past the limits.
    const unsigned count = mFormatContext->nb_streams;
    std::vector<AVDictionary*> options(count, nullptr);
    for (AVDictionary*& o : options) av_dict_set(&o, "max_pixels", maxPixelsText().c_str(), 0);
    const int ret = avformat_find_stream_info(mFormatContext, count > 0 ? options.data() : nullptr);
    for (AVDictionary*& o : options) av_dict_free(&o);
    return ret >= 0;
}

bool FFVideoReader::pictureRefused(int* width, int* height) const {
    const int w = mRefused.width.load();
    const int h = mRefused.height.load();
    if (w == 0 && h == 0) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

void FFVideoReader::readPictureTimes() {
    const AVStream* stream = mDecodingStream->stream;
    const AVRational base = stream->r_frame_rate;
    const AVRational average = stream->avg_frame_rate;
    // A raw stream's pictures were counted at its opening and carry no times.
    if (stream->time_base.den == 0 || !(mMetadata.mFps > 0.0) || mRawPictures > 0) return;
    // An average that is the time base itself (Matroska or FLV at 1 ms
    // stating 1000 a second) says nothing of the pictures: their spacing does.
    const bool rateIsTimeBase = average.num > 0 && average.den > 0 && stream->time_base.num > 0 &&
                                av_cmp_q(average, av_inv_q(stream->time_base)) == 0;
    // A count its stated length does not hold (an MP4 whose moov lists the
    // pictures before its fragments only), or none: the container's length
    // may be another stream's (FLV, MPEG-TS).
    const bool countUnsure =
        stream->nb_frames <= 0 ||
        (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE &&
         std::llabs(std::llround((double)stream->duration * av_q2d(stream->time_base) * mMetadata.mFps) -
                    stream->nb_frames) > 1);
    // Matroska and WebM state one rate and one length whatever their
    // pictures' are, so their packets are looked at; other files whose
    // average is their base rate are even.
    const bool statesOneRate = std::strstr(mFormatContext->iformat->name, "matroska") != nullptr;
    if (!statesOneRate && !rateIsTimeBase && !countUnsure &&
        (base.num <= 0 || base.den <= 0 || average.num <= 0 || average.den <= 0 || av_cmp_q(base, average) == 0))
        return;
    const int index = mDecodingStream->streamIndex;
    const std::string key = PictureTimesCache::keyOf(mPath, index);
    PictureTimes found;
    if (PictureTimesCache::find(key, found)) {
        if (found.rate > 0.0) mMetadata.mFps = found.rate;
        if (!found.times.empty()) {
            mMetadata.mPictureTimes = std::move(found.times);
            mMetadata.mFrameCount = (int64_t)mMetadata.mPictureTimes.size();
        }
        mPicturesEnd = found.end;
        return;
    }
    AVFormatContext* scan = nullptr;
    if (SafeFile::reopenMediaInput(&scan, mFormatContext, "Video file") < 0) return;
    // FLV and MPEG-TS make their streams as their packets come, in the
    // same order as at the first opening.
    const bool streamsLater = (scan->ctx_flags & AVFMTCTX_NOHEADER) != 0;
    bool usable = index < (int)scan->nb_streams
                      ? scan->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                      : streamsLater;
    AVPacket* packet = usable ? av_packet_alloc() : nullptr;
    for (unsigned i = 0; usable && !streamsLater && i < scan->nb_streams; ++i)
        if ((int)i != index) scan->streams[i]->discard = AVDISCARD_ALL;
    const double unit = av_q2d(stream->time_base);
    const double start = startSeconds();
    std::vector<ScannedPacket> packets;
    bool ended = false;
    if (packet) usable = scanPackets(scan, packet, index, unit, start, kSamplePackets, packets, ended);
    PictureTimes result;
    if (usable) {
        // The rate of evenly spaced pictures is their spacing, not an
        // average of millisecond-rounded times (FLV's 1000/33 for 30 a
        // second); never faster than the stated one.
        const std::vector<double> head = sortedTimes(packets, false, !ended);
        const double rate = spacingRate(head);
        if (rate > 0.0 && rate < 0.995 * mMetadata.mFps && (rateIsTimeBase || evenlySpaced(head, rate)))
            result.rate = mMetadata.mFps = rate;
    }
    bool whole = ended;
    // The packets of the end of an even stream, when read.
    std::vector<ScannedPacket> tail;
    bool tailEnded = false;
    if (usable && !ended) {
        // The first pictures; when even, the last ones too. Only a file
        // found uneven is read whole.
        const bool headEven = evenlySpaced(sortedTimes(packets, false, true), mMetadata.mFps);
        bool even = headEven;
        if (headEven) {
            const int64_t length = mFormatContext->duration;
            const int64_t from =
                length > 0 && length != AV_NOPTS_VALUE
                    ? av_rescale_q(length - (int64_t)(kTailSeconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base) +
                          (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0)
                    : AV_NOPTS_VALUE;
            if (from != AV_NOPTS_VALUE && av_seek_frame(scan, index, from, AVSEEK_FLAG_BACKWARD) >= 0 &&
                scanPackets(scan, packet, index, unit, start, kSamplePackets, tail, tailEnded))
                even = evenlySpaced(sortedTimes(tail, true, !tailEnded), mMetadata.mFps);
            else
                tail.clear();
        }
        if (!headEven) {
            // Read on from where the sample stopped.
            usable = scanPackets(scan, packet, index, unit, start, 0, packets, ended);
            whole = usable;
        } else if (!even) {
            packets.clear();
            usable = av_seek_frame(scan, index, stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0,
                                   AVSEEK_FLAG_BACKWARD) >= 0 &&
                     scanPackets(scan, packet, index, unit, start, 0, packets, ended);
            whole = usable;
        }
    }
    av_packet_free(&packet);
    usable = usable && index < (int)scan->nb_streams &&
             scan->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    SafeFile::closeMediaInput(&scan);
    const std::vector<ScannedPacket>& last = whole ? packets : tail;
    if (usable && (whole || tailEnded) && !last.empty()) {
        // An even stream's last picture lasts one picture of its rate.
        double latest = last.front().time;
        for (const ScannedPacket& p : last) latest = std::max(latest, p.time);
        result.end = latest + 1.0 / mMetadata.mFps;
    }
    if (usable && whole && packets.size() >= 2) {
        std::vector<double> times = sortedTimes(packets, false, false);
        if (!evenlySpaced(times, mMetadata.mFps)) {
            // The last picture lasts its packet's own duration, else as long as the one before it.
            const auto latest = std::max_element(
                packets.begin(), packets.end(),
                [](const ScannedPacket& a, const ScannedPacket& b) { return a.time < b.time; });
            const double gap = times.back() - times[times.size() - 2];
            result.end = times.back() + (latest->duration > 0.0 ? latest->duration : gap);
            result.times = std::move(times);
        }
    }
    PictureTimesCache::keep(key, result);
    if (!result.times.empty()) {
        mMetadata.mPictureTimes = std::move(result.times);
        mMetadata.mFrameCount = (int64_t)mMetadata.mPictureTimes.size();
    }
    mPicturesEnd = result.end;
}

FFVideoReader::~FFVideoReader() {
    if (mDecodingStream) {
        avcodec_free_context(&mDecodingStream->codecContext);
        delete mDecodingStream;
    }
    if (mDecodeContext) {
        av_packet_free(&mDecodeContext->packet);
        av_frame_free(&mDecodeContext->frame);
        delete mDecodeContext;
    }
    if (mFormatContext) SafeFile::closeMediaInput(&mFormatContext);
    av_frame_free(&mPrevious);
    av_frame_free(&mPending);
    destroyColorConversion();
}

bool FFVideoReader::validForDecode() const {
    return mDecodingStream != nullptr ? true : mMetadata.mHasVideo;
}

bool FFVideoReader::shouldDoColorConversion() const {
    return mMetadata.mHasVideo && mScaler.sourceFormat() != mScaler.targetFormat();
}

int FFVideoReader::openCodecContext(int* streamIndex, AVCodecContext** context,
                                    AVFormatContext* format, enum AVMediaType type, RefusedPicture* refused) {
    const char* typeName = av_get_media_type_string(type);
    int ret = av_find_best_stream(format, type, -1, -1, nullptr, 0);
    if (ret < 0) return ret;
    int index = ret;
    AVStream* stream = format->streams[index];
    const AVCodec* decoder = alphaDecoder(stream);
    if (!decoder) decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        VELogError("Failed to find %s codec", typeName);
        return AVERROR(EINVAL);
    }
    AVCodecContext* c = avcodec_alloc_context3(decoder);
    if (!c) {
        VELogError("Failed to allocate the %s codec context\n", typeName);
        return AVERROR(ENOMEM);
    }
    ret = avcodec_parameters_to_context(c, stream->codecpar);
    if (ret < 0) {
        VELogError("Failed to copy %s codec parameters to decoder context\n", typeName);
        avcodec_free_context(&c);
        return ret;
    }
    c->pkt_timebase = stream->time_base;
    c->thread_count = 4;
    if (refused) {
        // Every picture's size is checked before it is allocated.
        c->opaque = refused;
        c->get_buffer2 = boundedGetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
        // It is: it only reads the size and calls the default allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        c->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "refcounted_frames", "0", 0);
    {
        // The decoder's threads start here: a video's go by the name whose
        // CPU the choice of drawing pipelines weighs.
        std::unique_ptr<ProcessResources::ThreadNameScope> naming;
        if (type == AVMEDIA_TYPE_VIDEO)
            naming.reset(new ProcessResources::ThreadNameScope(ProcessResources::kDecodingThreadName));
        ret = avcodec_open2(c, decoder, &options);
    }
    av_dict_free(&options);
    if (ret < 0) {
        VELogWarn("Failed to open %s codec", typeName);
        avcodec_free_context(&c);
        return ret;
    }
    *streamIndex = index;
    *context = c;
    return 0;
}

double FFVideoReader::getFPSFromAVStream(const AVStream* stream, const AVCodecContext* context) {
    double base = 0.0;
    if (stream->time_base.num != 0 && stream->time_base.den != 0)
        base = (double)stream->time_base.num / stream->time_base.den;
    else if (context && context->time_base.num != 0 && context->time_base.den != 0)
        base = (double)context->time_base.num / context->time_base.den;

    if (stream->avg_frame_rate.num != 0 && stream->avg_frame_rate.den != 0)
        return (double)stream->avg_frame_rate.num / stream->avg_frame_rate.den;
    if (stream->r_frame_rate.num != 0 && stream->r_frame_rate.den != 0)
        return (double)stream->r_frame_rate.num / stream->r_frame_rate.den;
    if (base != 0.0) return 1.0 / base;
    return 0.0;
}

double FFVideoReader::getRotation(const AVStream* stream, std::string* ignoredTag, bool* mirrored) {
    if (mirrored) *mirrored = false;
    AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0);
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);

    double angle = 0.0;
    bool consultMatrix = true;
    if (tag && tag->value[0] != '\0' && std::strcmp(tag->value, "0") != 0) {
        char* end = nullptr;
        double parsed = parseNumber(tag->value, &end);
        if (end != tag->value && *end == '\0') {
            if (std::isfinite(parsed)) {
                angle = parsed;
                consultMatrix = angle == 0.0;
            } else if (ignoredTag) {
                // "nan", "inf": no angle at all.
                *ignoredTag = tag->value;
            }
        }
    }
    if (consultMatrix && matrix) {
        const int32_t* m = reinterpret_cast<const int32_t*>(matrix);
        double r = av_display_rotation_get(m);
        angle = std::isfinite(r) ? -r : 0.0;
        // The angle is that of the picture's x axis. With a reflection that
        // axis ends where a turn by 180 - angle and a mirror take it.
        if (std::isfinite(r) && (double)m[0] * m[4] - (double)m[1] * m[3] < 0.0) {
            angle = 180.0 - angle;
            if (mirrored) *mirrored = true;
        }
    }
    // Into [-0.9, 359.1): within 0.9 degree below a whole turn counts as none.
    // fmod keeps huge tags exact (1e9 is 280).
    double turned = std::fmod(angle, 360.0);
    if (turned < -0.9) turned += 360.0;
    if (turned >= 359.1) turned -= 360.0;
    return turned;
}

ColorFormat FFVideoReader::AVSourceColorFormatFromAVPixelFormat(int pixelFormat) {
    switch (pixelFormat) {
    case AV_PIX_FMT_RGB24: return kColorFormatRGB;
    case AV_PIX_FMT_RGBA: return kColorFormatRGBA;
    case AV_PIX_FMT_YUV420P: return kColorFormatYUV420P;
    default: return kColorFormatNone;
    }
}

int FFVideoReader::AVPixelFormatFromAVSourceColorFormat(ColorFormat format) {
    if (format < 1 || format > 3) return -1;
    return kPixelFormats[format - 1];
}

int64_t FFVideoReader::getFixedDuration() const {
    if (!mFormatContext) return 0;
    const int64_t duration = mFormatContext->duration;
    if (duration < 0 || duration == AV_NOPTS_VALUE) return 0;
    const int64_t start = mFormatContext->start_time;
    int64_t late = 0;
    if (!mDecodingStream) {
        late = start >= 1 && start != AV_NOPTS_VALUE ? start : 0;
    } else if (start != AV_NOPTS_VALUE && startSeconds() > 0.0) {
        // The container's duration runs from its earliest time; the video is
        // measured from its first picture, which may come later.
        late = std::max<int64_t>(0, (int64_t)std::llround(startSeconds() * 1000000.0) - start);
    }
    const int64_t length = av_rescale(duration, 1000, 1000000) - av_rescale(late, 1000, 1000000);
    return length < 0 ? 0 : length;
}

bool FFVideoReader::readNextFrame() {
    if (mDecodeContext) {
        mDecodeContext->hasFrame = false;
        mDecodeContext->needsConversion = false;
    }
    if (mEndOfStream || !mDecodingStream || !mDecodeContext) return false;
    if (mPending && mPending->buf[0]) {
        showPicture(mPending, mPendingTime);
        return true;
    }

    AVCodecContext* c = mDecodingStream->codecContext;
    AVPacket* packet = mDecodeContext->packet;
    AVFrame* frame = mDecodeContext->frame;
    const int index = mDecodingStream->streamIndex;
    int drainedRetries = 0;
    int skippedPackets = 0;

    while (true) {
        // Take what the decoder already has before feeding it more.
        int ret = avcodec_receive_frame(c, frame);
        if (ret == AVERROR(EAGAIN)) {
            av_frame_unref(frame);
            if (mInputDrained) {
                if (++drainedRetries > kMaxDrainedRetries) {
                    mEndOfStream = true;
                    endAtRefusedPicture();
                    return false;
                }
                continue;
            }
            while (true) {
                // Nothing past a refused picture is fed to the decoder: the
                // pictures it holds come out, then the video ends.
                if (pictureRefused() || av_read_frame(mFormatContext, packet) < 0) {
                    av_packet_unref(packet);
                    packet->data = nullptr;
                    packet->size = 0;
                    packet->stream_index = index;
                    mInputDrained = true;
                    break;
                }
                if (packet->stream_index == index && !statedSizeRefused(packet)) break;
                av_packet_unref(packet);
            }
            ret = avcodec_send_packet(c, packet);
            av_packet_unref(packet);
            if (ret < 0) {
                // A decoder working on threads reports a refused picture here.
                if (endAtRefusedPicture()) return false;
                if (ret == AVERROR_INVALIDDATA && ++skippedPackets <= kMaxSkippedPackets) continue;
                VELogWarn("Error sending a packet for decoding");
                return false;
            }
            continue;
        }
        if (ret == AVERROR_EOF) {
            mEndOfStream = true;
            endAtRefusedPicture();
            return false;
        }
        if (ret < 0) {
            if (endAtRefusedPicture()) return false;
            if (ret == AVERROR_INVALIDDATA && ++skippedPackets <= kMaxSkippedPackets) continue;
            VELogWarn("Error during decoding video: %s", mPath.c_str());
            return false;
        }
        // Decoders that allocate their own pictures are checked here too.
        if (!pictureSizeAllowed(frame->width, frame->height)) {
            noteRefused(frame->width, frame->height);
            av_frame_unref(frame);
            endAtRefusedPicture();
            return false;
        }
        AVRational tb = mDecodingStream->stream->time_base;
        // A raw stream's pictures carry no times: they come at its rate, in order.
        if (mRawPictures > 0 && mMetadata.mFps > 0.0 && tb.num > 0)
            frame->best_effort_timestamp =
                std::llround(static_cast<double>(mRawShown++) / mMetadata.mFps * tb.den / tb.num);
        frame->pts = frame->best_effort_timestamp;
        mDecodeContext->frameTime = tb.den != 0 ? (double)tb.num / tb.den * frame->best_effort_timestamp : 0.0;
        mDecodeContext->hasFrame = true;
        mDecodeContext->needsConversion = true;
        return true;
    }
}

bool FFVideoReader::seekToFrame(long frame) {
    if (!validForDecode()) return false;
    if (!(mMetadata.mFps > 0.0)) {
        VELogError("seek to frame %ld of %s without a frame rate", frame, mPath.c_str());
        return false;
    }
    return seekToMicroseconds((long)((int64_t)((1.0 / mMetadata.mFps) * frame * 1000000)));
}

bool FFVideoReader::roughSeekToMilliseconds(long position) {
    if (!mFormatContext || !mDecodingStream) return false;
    int64_t target = position < 0 ? 0 : position;
    // A raw stream has no times to seek by: it is read again from its start.
    const bool rewound = mRawPictures > 0 && av_seek_frame(mFormatContext, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    if (rewound) mRawShown = 0;
    if (!rewound && av_seek_frame(mFormatContext, -1, target, AVSEEK_FLAG_BACKWARD) < 0) {
        VELogWarn("av_seek_frame failed.\n");
        return false;
    }
    avcodec_flush_buffers(mDecodingStream->codecContext);
    if (mPending) av_frame_unref(mPending);
    // The decoder starts over, so earlier end-of-input states no longer hold.
    mInputDrained = false;
    mEndOfStream = false;
    return true;
}

double FFVideoReader::startSeconds() const {
    if (!mDecodingStream || !mDecodingStream->stream) return 0.0;
    const AVStream* stream = mDecodingStream->stream;
    if (stream->start_time == AV_NOPTS_VALUE || stream->time_base.den == 0) return 0.0;
    return (double)stream->time_base.num / stream->time_base.den * stream->start_time;
}

int FFVideoReader::keyPictureBetween(double from, double to) const {
    if (!mDecodingStream || !mDecodingStream->stream) return -1;
    AVStream* stream = mDecodingStream->stream;
    const AVRational base = stream->time_base;
    if (base.num <= 0 || base.den <= 0 || avformat_index_get_entries_count(stream) <= 0) return -1;
    const double unit = av_q2d(base);
    const double start = startSeconds();
    // The key picture the demuxer's backward seek to `to` starts from.
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(
        stream, (int64_t)std::llround((to + start) / unit), AVSEEK_FLAG_BACKWARD);
    if (!key) return 0;
    return (double)key->timestamp * unit - start > from ? 1 : 0;
}

bool FFVideoReader::seekToMicroseconds(long us) {
    return seekTo(us, false);
}

bool FFVideoReader::seekToPictureAt(long us) {
    return seekTo(us, true);
}

AVRational FFVideoReader::timeBase() const {
    return mDecodingStream && mDecodingStream->stream ? mDecodingStream->stream->time_base : AVRational{0, 1};
}

int FFVideoReader::firstPictureDecodes(const std::string& path) {
    FFVideoReader probe(path, kColorFormatNone);
    if (probe.validForDecode() && probe.mDecodeContext &&
        probe.seekToPictureAt((long)std::llround(probe.startSeconds() * 1000000.0)) && probe.mDecodeContext->hasFrame)
        return 1;
    return probe.pictureRefused() ? -1 : 0;
}

bool FFVideoReader::findLastPicture(double seconds, double& lastTime) {
    if (!validForDecode() || !mDecodeContext) return false;
    const double start = startSeconds();
    // Picture time after a seek to `at`, or -1 when nothing decodes there.
    const auto landAt = [this, start](double at) {
        const bool found = seekToPictureAt((long)std::llround((at + start) * 1000000.0));
        return found && mDecodeContext->hasFrame ? mDecodeContext->frameTime - start : -1.0;
    };
    double good = landAt(0.0);
    if (good < 0.0) return false;
    double bad = seconds;
    // Halve the stretch where the pictures end, then read through its last
    // second. `low` is where the stretch starts: pictures more than a second
    // apart land before it.
    double low = good;
    while (bad - low > 1.0) {
        const double middle = (low + bad) / 2.0;
        const double landed = landAt(middle);
        if (landed < 0.0) {
            bad = middle;
        } else if (landed < middle - 1.0) {
            // The stream ended before the middle and the picture before its end is held.
            bad = middle;
            good = std::max(good, landed);
            break;
        } else {
            good = std::max(good, landed);
            low = middle;
        }
    }
    if (landAt(good) < 0.0) return false;
    lastTime = mDecodeContext->frameTime - start;
    keepPrevious();
    while (readNextFrame()) {
        lastTime = std::max(lastTime, mDecodeContext->frameTime - start);
        keepPrevious();
    }
    holdPrevious();
    return true;
}

void FFVideoReader::keepPrevious() {
    if (!mPrevious) mPrevious = av_frame_alloc();
    if (!mPrevious) return;
    av_frame_unref(mPrevious);
    if (!mDecodeContext->hasFrame || av_frame_ref(mPrevious, mDecodeContext->frame) < 0) return;
    mPreviousTime = mDecodeContext->frameTime;
}

bool FFVideoReader::restorePrevious() {
    if (!mPrevious || !mPrevious->buf[0]) return false;
    // The picture read past the target comes next.
    if (!mPending) mPending = av_frame_alloc();
    if (!mPending) return false;
    av_frame_unref(mPending);
    av_frame_move_ref(mPending, mDecodeContext->frame);
    mPendingTime = mDecodeContext->frameTime;
    showPicture(mPrevious, mPreviousTime);
    return true;
}

bool FFVideoReader::holdPrevious() {
    // The stream ended after the kept picture: it is the last one at or
    // before the target.
    if (!mPrevious || !mPrevious->buf[0]) return false;
    showPicture(mPrevious, mPreviousTime);
    return true;
}

void FFVideoReader::showPicture(AVFrame* picture, double time) {
    av_frame_unref(mDecodeContext->frame);
    av_frame_move_ref(mDecodeContext->frame, picture);
    mDecodeContext->frameTime = time;
    mDecodeContext->hasFrame = true;
    mDecodeContext->needsConversion = true;
}

bool FFVideoReader::seekTo(int64_t us, bool atOrBefore) {
    if (!validForDecode() || !mDecodeContext) return false;
    // Pictures stamped up to this much after the target count as at it
    // (containers that round times to milliseconds).
    constexpr int64_t kSameTimeUs = 1000;
    if (mPrevious) av_frame_unref(mPrevious);
    if (mPending) av_frame_unref(mPending);
    mInputDrained = false;
    mEndOfStream = false;
    if (mMetadata.mDuration == 0 && mMetadata.mFps != 0.0)
        mMetadata.mDuration = std::lround((double)mMetadata.mFrameCount / mMetadata.mFps * 1000.0);

    const int64_t target = us;
    const int64_t limit = mMetadata.mDuration * 1000 - 1000000;
    // Half a frame in milliseconds, compared with microsecond differences:
    // lands on the first frame at or after the target.
    const double tolerance = mMetadata.mFps > 0.0 ? 1000.0 / mMetadata.mFps * 0.5 : 0.0;
    int64_t position = target;
    int64_t step = 2;
    int attempts = 0;
    int64_t last = target;

    while (true) {
        roughSeekToMilliseconds((long)position);
        if (!readNextFrame()) {
            if (target <= limit) return false;
            position -= 500000;
            attempts += 1;
            if (attempts > 9) return true;
            continue;
        }
        int64_t t = (int64_t)(1000000.0 * mDecodeContext->frameTime);
        int64_t diff = std::llabs(t - target);
        if (t == last) attempts += 1;
        if (t > target) {
            if (diff <= tolerance) return true;
            last = t;
            position -= step * (t - target);
            step += 1;
            if (attempts > 9) return true;
            continue;
        }
        if (diff <= tolerance) return true;
        while (true) {
            if (atOrBefore) keepPrevious();
            if (!readNextFrame()) return atOrBefore && holdPrevious();
            t = (int64_t)(1000000.0 * mDecodeContext->frameTime);
            diff = std::llabs(t - target);
            if (t >= target) {
                if (atOrBefore && t > target + kSameTimeUs) restorePrevious();
                return true;
            }
            if (diff <= tolerance) return true;
            if (t == last) attempts += 1;
            if (attempts > 9) return true;
        }
    }
}

bool FFVideoReader::setupColorConversion() {
    if (!mScaler.prepare()) return false;
    mConvertedFrame = av_frame_alloc();
    if (!mConvertedFrame) return false;
    mConvertedFrame->width = mMetadata.mWidth;
    mConvertedFrame->height = mMetadata.mHeight;
    mConvertedFrame->format = mScaler.targetFormat();
    // Rows packed (alignment 1); FFmpeg pads the buffer for the scaler.
    if (av_frame_get_buffer(mConvertedFrame, 1) < 0) {
        destroyColorConversion();
        return false;
    }
    return true;
}

void FFVideoReader::destroyColorConversion() {
    mScaler.release();
    av_frame_free(&mConvertedFrame);
}

bool FFVideoReader::convertHeldFrameInto(AVFrame* target) {
    if (!mDecodeContext || !mDecodeContext->hasFrame) return false;
    return convertFrameInto(getFrame(), target);
}

bool FFVideoReader::convertFrameInto(const AVFrame* frame, AVFrame* target) {
    if (!target || !frame || !frame->buf[0] || !mMetadata.mHasVideo) return false;
    if (target->width != mMetadata.mWidth || target->height != mMetadata.mHeight ||
        target->format != mScaler.targetFormat())
        return false;
    if (mScaler.sourceFormat() == mScaler.targetFormat() && frame->format == mScaler.sourceFormat())
        return av_frame_copy(target, frame) >= 0;
    return mScaler.convert(frame, target);
}

AVFrame* FFVideoReader::getColorConvertedFrame() {
    AVFrame* frame = getFrame();
    if (!mMetadata.mHasVideo || mScaler.sourceFormat() == mScaler.targetFormat() || !mDecodeContext ||
        !mDecodeContext->hasFrame)
        return frame;
    if (!mDecodeContext->needsConversion) return mConvertedFrame;
    if (!mConvertedFrame && !setupColorConversion()) return nullptr;
    if (!mScaler.convert(frame, mConvertedFrame)) return nullptr;
    mDecodeContext->needsConversion = false;
    return mConvertedFrame;
}

}  // namespace Core
}  // namespace Quorvane
