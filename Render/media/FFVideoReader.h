// Opens a video file with FFmpeg, probes its first-choice video stream and
// decodes it frame by frame, with seeking and conversion to a wanted pixel
// layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include "media/FFPictureScaler.h"
#include "media/VideoSourceMetadata.h"

namespace Quorvane {
namespace Core {

// The decoder's current picture and the reusable packet and frame.
struct DecodeFrameContext {
    bool hasFrame = false;         // a decoded picture is held
    bool needsConversion = false;  // the held picture has not been converted yet
    double frameTime = 0.0;        // seconds
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

// The stream being decoded.
struct DecodingStream {
    int streamIndex = -1;
    AVCodecContext* codecContext = nullptr;
    AVStream* stream = nullptr;
};

// The size of a picture a decoder was not let allocate (0 x 0: none).
struct RefusedPicture {
    std::atomic<int> width{0};
    std::atomic<int> height{0};
};

class FFVideoReader {
public:
    FFVideoReader(const std::string& path, ColorFormat format);
    virtual ~FFVideoReader();

    FFVideoReader(const FFVideoReader&) = delete;
    FFVideoReader& operator=(const FFVideoReader&) = delete;

    bool validForDecode() const;
    const std::string& getFilePath() const { return mPath; }
    VideoSourceMetadata* getMetadata() { return &mMetadata; }
    DecodeFrameContext* getDecodeFrameContext() { return mDecodeContext; }
    // The decoded frame, not converted.
    AVFrame* getFrame() { return mDecodeContext ? mDecodeContext->frame : nullptr; }
    bool shouldDoColorConversion() const;
    // A picture past the picture limits was refused, when the stream was
    // opened (the reader is then invalid) or later while decoding (no
    // picture follows it); its size goes to width x height. Logged as an
    // ERROR naming the file and the size.
    bool pictureRefused(int* width = nullptr, int* height = nullptr) const;

    // Decodes the next frame into the decode context.
    bool readNextFrame();
    // Seeks to frame `frame` at the metadata frame rate.
    bool seekToFrame(long frame);
    // Ends on the first frame at or after `us` (within the tolerance), held for upload.
    bool seekToMicroseconds(long us);
    // Ends on the last picture whose time is at or before `us` (within 1 ms), held for upload.
    bool seekToPictureAt(long us);
    // The time (seconds from the first picture) of the last picture that
    // decodes before `seconds`, for a file that ends before what it states;
    // false when no picture decodes. Leaves the reader on that picture.
    bool findLastPicture(double seconds, double& lastTime);
    // Time of the stream's first picture in seconds; 0 when the file does not say.
    double startSeconds() const;
    // The time base of the stream's picture times; 0/1 when there is no stream.
    AVRational timeBase() const;
    // Whether a seek to `to` would start decoding at a key picture stamped
    // after `from` (both seconds from the first picture), as the container's
    // index tells: 1 yes, 0 no, -1 the index names no key pictures.
    int keyPictureBetween(double from, double to) const;
    // Demuxer seek (backwards, all streams) to `position` microseconds, then a decoder flush.
    bool roughSeekToMilliseconds(long position);

    // The held frame in the target pixel format.
    AVFrame* getColorConvertedFrame();
    // Converts the held frame into `target`, a frame of the stream's size in
    // the target pixel format with its own pixels; false when nothing is held
    // or the conversion cannot be made.
    bool convertHeldFrameInto(AVFrame* target);
    // As convertHeldFrameInto, for `frame`, a picture this reader decoded.
    bool convertFrameInto(const AVFrame* frame, AVFrame* target);

    static double getFPSFromAVStream(const AVStream* stream, const AVCodecContext* context);
    // Display rotation in degrees, normalised into [-0.9, 359.1). A "rotate"
    // tag that reads as no finite number (nan, inf) is ignored: its text goes
    // to `ignoredTag` and the display matrix is consulted. A matrix with a
    // reflection (a negative determinant) shows the picture turned by the
    // result and then mirrored left to right, which `mirrored` tells, as
    // ffmpeg's autorotation shows it.
    static double getRotation(const AVStream* stream, std::string* ignoredTag = nullptr, bool* mirrored = nullptr);
    // Finds the best stream of `type` and opens a decoder for it; 0 or a
    // negative FFmpeg code. With `refused`, the decoder allocates no picture
    // past the picture limits and notes the size it refused there.
    static int openCodecContext(int* streamIndex, AVCodecContext** context, AVFormatContext* format,
                                enum AVMediaType type, RefusedPicture* refused = nullptr);
    static ColorFormat AVSourceColorFormatFromAVPixelFormat(int pixelFormat);
    static int AVPixelFormatFromAVSourceColorFormat(ColorFormat format);

    // Whether the first picture of the file at `path` decodes: 1 yes, 0 the
    // file opens but none of its pictures decodes (or it does not open), -1
    // a picture past the picture limits was refused (logged as such).
    static int firstPictureDecodes(const std::string& path);

    // Milliseconds from the video's first picture to the container's end (never negative).
    int64_t getFixedDuration() const;
    bool setupColorConversion();
    void destroyColorConversion();

private:
    // A picture size past the limits is refused: logged and noted; true then.
    bool sizeRefused(int width, int height);
    // After a failed decode: when a picture was refused, the stream ends
    // there (logged once); true then.
    bool endAtRefusedPicture();
    // A video stream whose header states a size past the limits is refused
    // before anything of it is decoded.
    bool statedSizeRefused();
    // A packet whose headers state a picture past the limits is refused
    // (noted) before the decoder sees it: decoders of AV1 and VP9 allocate
    // their pictures themselves. True then.
    bool statedSizeRefused(const AVPacket* packet);
    void noteRefused(int width, int height);
    // A stream without a container (raw H.264, HEVC, AV1) is read through
    // once, before anything of it is decoded: its pictures are counted and
    // one whose headers state a size past the limits refuses it.
    bool rawStreamRefused();
    // The streams' parameters, probed by decoders held to the picture limits.
    bool findStreamInfo();
    // Fills the metadata's picture times when the stream's pictures are not
    // evenly spaced (packets read through a second opening of the file).
    void readPictureTimes();
    bool seekTo(int64_t target, bool atOrBefore);
    void keepPrevious();
    bool restorePrevious();
    bool holdPrevious();
    // `picture` (moved from) becomes the current one, stamped `time`.
    void showPicture(AVFrame* picture, double time);

    FFPictureScaler mScaler;  // into the target pixel format
    bool mInputDrained = false;
    bool mEndOfStream = false;
    AVFrame* mConvertedFrame = nullptr;
    ColorFormat mRequestedFormat = kColorFormatNone;
    std::string mPath;
    DecodingStream* mDecodingStream = nullptr;
    DecodeFrameContext* mDecodeContext = nullptr;
    VideoSourceMetadata mMetadata;
    AVFormatContext* mFormatContext = nullptr;
    AVFrame* mPrevious = nullptr;  // the picture before the held one while seeking
    double mPreviousTime = 0.0;
    AVFrame* mPending = nullptr;   // read past a seek's target; the next read gives it
    double mPendingTime = 0.0;
    double mPicturesEnd = 0.0;     // seconds: end of the last picture when its packets were read, else 0
    int64_t mRawPictures = 0;      // pictures of a raw stream, counted at its opening
    int64_t mRawShown = 0;         // pictures of a raw stream decoded since its start
    RefusedPicture mRefused;       // the decoder's opaque
    bool mRefusalLogged = false;
};

}  // namespace Core
}  // namespace Quorvane
