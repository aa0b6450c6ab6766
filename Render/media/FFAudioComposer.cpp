/*
 * Mixes several audio files into one stream through an FFmpeg filter graph and hands the result to
 * a delegate in frames of mSamplesPerFrame. exportAudio drives it: prepareForExport allocates the
 * FIFO and builds the graph, then fillAudioFifoBuffer feeds the tracks' sources while
 * flushFifoBufferSink drains the sink through the FIFO to the delegate. A track's position is
 * counted in samples it has been given, and comparing it with the in point and duration decides
 * between decoded sound, silence and end of stream. The composer owns its tracks, a track owns its
 * reader, and the output format is fixed once the FIFO exists.
 */
#include "media/FFAudioComposer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "common/CNumbers.h"
#include "audio/SampleRates.h"
#include "log/corelog.h"
#include "media/FFAudioReader.h"
#include "media/FFFilterLibrary.h"

namespace Quorvane {
namespace Core {

namespace {

// The mask is 0 when FFmpeg has no native layout for the count. One channel gives 0x4 (front
// centre), two give 0x3 (left and right).
uint64_t defaultLayout(int channels) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

// The stream's default number form: up to six significant digits, no trailing zeros.
std::string number(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string fixed(float v) { return fixedText(v); }

// The filter library, loaded by the graph's build: only a built graph's
// filters are used.
const FFFilterLibrary& loadedFilters() { return *FFFilterLibrary::get(); }

// End of stream on a track's source; a source that has ended already refuses it.
void endStream(AVFilterContext* source) {
    if (!source) return;
    // The result is dropped because fillAudioFifoBuffer calls this again on later passes for a
    // track that is already over.
    const int ret = loadedFilters().av_buffersrc_add_frame(source, nullptr);
    (void)ret;
}

// The reader's channel layout, or the default one of its channel count.
uint64_t readerLayout(const FFAudioReader* reader) {
    // A mask of 0 means the reader knows no layout. The source arguments, the decoded frames and
    // the silent frames all take their layout from here, so they agree with one another.
    const uint64_t mask = reader->getChannelLayout();
    return mask ? mask : defaultLayout(reader->getChannelCount());
}

}  // namespace

FFAudioComposerDelegate::~FFAudioComposerDelegate() = default;

// Tracks.

FFAudioComposer::AudioTrack::AudioTrack(FFAudioComposer* owner, FFAudioReader* reader, unsigned long index)
    : mIndex(index), mReader(reader), mOwner(owner) {
    // Read once, in seconds; it is the upper limit for later durations, and a new track starts out
    // with its whole length.
    mSourceLength = reader->getDurationSeconds();
    mDuration = mSourceLength;
}

FFAudioComposer::AudioTrack::~AudioTrack() { delete mReader; }

// A source of zero or unknown (negative) length allows no duration but 0; otherwise the result
// lies between 0 and the source length.
float FFAudioComposer::AudioTrack::clampDuration(float d) const {
    if (mSourceLength <= 0.0f) return 0.0f;
    return std::min(std::max(d, 0.0f), mSourceLength);
}

// Without keepDuration the end stays where it was: start 2, duration 10, new start 5 gives 10 - (5
// - 2) = 7. The candidate needs the old mStartTime, so it is worked out before the assignment. The
// mix places the track by mInPoint; the start time reaches it only through the duration left here.
void FFAudioComposer::AudioTrack::setStartTime(float t, bool keepDuration) {
    const float candidate = keepDuration ? mDuration : mDuration - (t - mStartTime);
    mStartTime = t;
    mDuration = clampDuration(candidate);
}

void FFAudioComposer::AudioTrack::setDuration(float d) { mDuration = clampDuration(d); }

// The in point is the second of the mix at which the track begins to sound, so it cannot be
// negative.
void FFAudioComposer::AudioTrack::setInPoint(float t) { mInPoint = std::max(0.0f, t); }

// There is no upper limit: values above 1 amplify.
void FFAudioComposer::AudioTrack::setVolume(float v) { mVolume = std::max(v, 0.0f); }

void FFAudioComposer::AudioTrack::setClipStart(float seconds) {
    const float ms = seconds * 1000.0f;
    mReader->setClipStart(ms < 0.0f ? static_cast<long>(ms) : 0);
}

void FFAudioComposer::AudioTrack::setClipDuration(float seconds) {
    mReader->setClipEnd(static_cast<long>(seconds * 1000.0f));
}

void FFAudioComposer::AudioTrack::setClipEnd(float seconds) {
    mReader->setClipEnd(static_cast<long>(seconds * 1000.0f));
}

// Comparing floats exactly works here because the constructor copies the length into mDuration and
// clampDuration returns that same value for anything longer.
bool FFAudioComposer::AudioTrack::isTrimmed() const { return mStartTime != 0.0f || mDuration != mSourceLength; }

// Makes one frame of silence in the reader's own format, so that the track's source takes it like
// a decoded one. The caller owns the frame; null means that it could not be allocated.
AVFrame* FFAudioComposer::AudioTrack::silentFrame(int64_t sample) const {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    const int64_t size = mReader->samplesPerFrame();
    const AVRational tb = mReader->getTimeBase();
    // Time base ticks per sample, for time bases of the form 1/den. With 1/14112000 at 44100 Hz it
    // is 320, so sample 1152 gets pts 368640.
    const float k = static_cast<float>(tb.den) / static_cast<float>(mReader->getSampleRate());
    frame->sample_rate = mReader->getSampleRate();
    frame->format = mReader->getSampleFormat();
    av_channel_layout_from_mask(&frame->ch_layout, readerLayout(mReader));
    frame->nb_samples = static_cast<int>(size);
    frame->pts = static_cast<int64_t>(k * static_cast<double>(sample));
    // The buffer size is derived from the format, layout and sample count, so these have to be set
    // first.
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // Silence is not zero bytes in all formats: unsigned 8-bit samples rest at 0x80.
    av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                           static_cast<AVSampleFormat>(frame->format));
    return frame;
}

// Composer.

FFAudioComposer::FFAudioComposer(FFAudioComposerDelegate* delegate)
    : mChannelLayout(defaultLayout(1)), mDelegate(delegate) {}

FFAudioComposer::~FFAudioComposer() {
    av_frame_free(&mSilentFrame);
    av_frame_free(&mOutputFrame);
    // The filter library is touched only when mInputs or mGraph is set, which happens only after
    // initFilters has loaded it; a composer that never exported does not need it here.
    if (mInputs) loadedFilters().avfilter_inout_free(&mInputs);
    for (AudioTrack* track : mTracks) delete track;
    mTracks.clear();
    if (mGraph) loadedFilters().avfilter_graph_free(&mGraph);
    if (mFifo) av_audio_fifo_free(mFifo);
}

// Returns null when the file has no audio or an unusable rate. The composer keeps ownership of the
// returned track, so the pointer is valid until the track is removed or the composer is destroyed.
FFAudioComposer::AudioTrack* FFAudioComposer::addAudioTrack(std::string path) {
    auto* reader = new FFAudioReader(path.c_str());
    if (!reader->hasAudio()) {
        delete reader;
        return nullptr;
    }
    // The graph would resample a rate no audio has at any cost.
    if (!Audio::sampleRateUsable(reader->getSampleRate())) {
        VELogWarn("Audio track '%s' cannot be used (sample rate of %d Hz, outside %d to %d Hz): it is left out",
                  path.c_str(), reader->getSampleRate(), Audio::kLowestSampleRate, Audio::kHighestSampleRate);
        delete reader;
        return nullptr;
    }
    auto* track = new AudioTrack(this, reader, mTracks.size());
    mTracks.push_back(track);
    return track;
}

// Keeps mIndex equal to the position in mTracks. The filter labels are built from it, so two
// tracks with the same index would clash in the graph.
void FFAudioComposer::renumber() {
    for (size_t i = 0; i < mTracks.size(); ++i) mTracks[i]->mIndex = i;
}

// The pointer is looked up before it is used, so one that is not in the list gives false. The
// indices of the tracks behind the removed one drop by one.
bool FFAudioComposer::removeAudioTrack(AudioTrack* track) {
    auto it = std::find(mTracks.begin(), mTracks.end(), track);
    if (it == mTracks.end()) return false;
    delete *it;
    mTracks.erase(it);
    renumber();
    return true;
}

bool FFAudioComposer::removeAudioTrack(unsigned long index) {
    if (index >= mTracks.size()) return false;
    return removeAudioTrack(mTracks[index]);
}

FFAudioComposer::AudioTrack* FFAudioComposer::getAudioTrack(unsigned long index) const {
    return index < mTracks.size() ? mTracks[index] : nullptr;
}

// An index out of range gives 0 in this getter and those below, which callers cannot tell from a
// real value of 0.
float FFAudioComposer::getStartTimeForTrack(unsigned long i) const {
    return i < mTracks.size() ? mTracks[i]->getStartTime() : 0;
}
float FFAudioComposer::getInPointForTrack(unsigned long i) const {
    return i < mTracks.size() ? mTracks[i]->getInPoint() : 0;
}
float FFAudioComposer::getOutPointForTrack(unsigned long i) const {
    return i < mTracks.size() ? mTracks[i]->getOutPoint() : 0;
}
float FFAudioComposer::getVolumeForTrack(unsigned long i) const {
    return i < mTracks.size() ? mTracks[i]->getVolume() : 0;
}
float FFAudioComposer::getDurationForTrack(unsigned long i) const {
    return i < mTracks.size() ? mTracks[i]->getDuration() : 0;
}
bool FFAudioComposer::isTrackTrimmed(unsigned long i) const { return i < mTracks.size() && mTracks[i]->isTrimmed(); }

// The setters by index ignore an index out of range without a report.
void FFAudioComposer::setTrackStartTime(unsigned long i, float t, bool keepDuration) {
    if (i < mTracks.size()) mTracks[i]->setStartTime(t, keepDuration);
}
void FFAudioComposer::setTrackInPoint(unsigned long i, float t) {
    if (i < mTracks.size()) mTracks[i]->setInPoint(t);
}
void FFAudioComposer::setTrackDuration(unsigned long i, float d) {
    if (i < mTracks.size()) mTracks[i]->setDuration(d);
}
void FFAudioComposer::setTrackVolume(unsigned long i, float v) {
    if (i < mTracks.size()) mTracks[i]->setVolume(v);
}

// The format setters work until prepareForExport allocates the FIFO, which is sized for these
// values and kept until the destructor; later calls are ignored.
void FFAudioComposer::setSampleFormat(AVSampleFormat format) {
    if (!mFifo) mSampleFormat = format;
}
void FFAudioComposer::setChannelCount(int channels) {
    if (mFifo) return;
    // The count sizes the FIFO while the mask goes to the sink and the output frame, so both
    // change together.
    mChannelCount = channels;
    mChannelLayout = defaultLayout(channels);
}
void FFAudioComposer::setSampleRate(uint64_t rate) {
    if (!mFifo) mSampleRate = rate;
}
void FFAudioComposer::setSamplePerFrame(uint64_t samples) {
    if (!mFifo) mSamplesPerFrame = samples;
}

float FFAudioComposer::frameSeconds() {
    // A negative value means not yet computed. The result is kept, so rate and frame size must be
    // set before the first call. 1024 samples at 44100 Hz give about 0.0232 s.
    if (mFrameSeconds < 0.0f) mFrameSeconds = static_cast<float>(mSamplesPerFrame) / static_cast<float>(mSampleRate);
    return mFrameSeconds;
}

// Here n counts output frames, not single samples: with 1024 samples at 44100 Hz, n = 43 gives
// about 0.998 s.
float FFAudioComposer::getPresentationTimeForSample(uint64_t n) { return static_cast<float>(n) * frameSeconds(); }

// Two tracks without fades give
// [in0]volume=1[in0h];[in1]volume=0.5[in1h];[in0h][in1h]amix=inputs=2 and so on up to [out]. It
// also sets the labels by which initFilters names the sources, so it has to run first.
std::string FFAudioComposer::composeFilterDescription() {
    std::string text;
    // The labels start afresh on each call, because the next loop moves mOutputLabel on to the end
    // of the track's chain.
    for (AudioTrack* track : mTracks) {
        track->mFilterLabel = "in" + std::to_string(track->mIndex);
        track->mOutputLabel = track->mFilterLabel;
    }
    for (AudioTrack* track : mTracks) {
        text += "[" + track->mOutputLabel + "]volume=" + number(track->mVolume);
        if (track->mFadeIn > 0.0f)
            text += ",afade=type=in:st=" + number(track->mInPoint) + ":d=" + number(track->mFadeIn);
        // Fade times are on the mix's timeline, not the file's: in point 2, duration 10 and a fade
        // of 3 start the fade-out at 9.
        if (track->mFadeOut > 0.0f)
            text += ",afade=t=out:st=" + fixed(track->mInPoint + track->mDuration - track->mFadeOut) +
                    ":d=" + fixed(track->mFadeOut);
        text += "[" + track->mFilterLabel + "h];";
        track->mOutputLabel = track->mFilterLabel + "h";
    }
    for (AudioTrack* track : mTracks) text += "[" + track->mOutputLabel + "]";
    // With duration=longest the mix runs until its last input has ended, which is why the sources
    // must get an end of stream. With p=0 the last frame is not padded and may be shorter than the
    // others.
    text += "amix=inputs=" + std::to_string(mTracks.size()) + ":duration=longest:dropout_transition=1[pout];" +
            "[pout]asetnsamples=n=" + std::to_string(mSamplesPerFrame) + ":p=0[out]";
    return text;
}

void FFAudioComposer::prepareForExport() {
    mDelivered = 0;
    mStopped = false;
    // Room for 30 output frames, 30720 samples at 1024 each; av_audio_fifo_write enlarges it when
    // more arrives.
    if (!mFifo) mFifo = av_audio_fifo_alloc(mSampleFormat, mChannelCount, static_cast<int>(mSamplesPerFrame * 30));
    // -1 stands for no limit set: the mix then lasts until the latest out point, 12.5 for tracks
    // that end at 8 and 12.5.
    if (mMaxDuration == -1.0f && !mTracks.empty()) {
        float longest = -1.0f;
        for (AudioTrack* track : mTracks) longest = std::max(longest, track->getOutPoint());
        mMaxDuration = longest;
    }
    mGraphReady = initFilters(composeFilterDescription());
}

// Creates the sink and one source per track, restricts the sink to the output format, then links
// both ends to the parsed description. False at any step leaves the graph unusable; what was built
// stays in mGraph for the destructor.
bool FFAudioComposer::initFilters(const std::string& description) {
    VELogInfo("Audio final filter_desc : %s", description.c_str());
    std::string cause;
    const FFFilterLibrary* filters = FFFilterLibrary::get(&cause);
    if (!filters) {
        VELogError("The sound cannot be mixed: FFmpeg's filter library cannot be loaded (%s)", cause.c_str());
        return false;
    }
    const FFFilterLibrary& av = *filters;
    mGraph = av.avfilter_graph_alloc();
    mSinkFilter = av.avfilter_get_by_name("abuffersink");
    if (!mGraph || !mSinkFilter) return false;
    int ret = av.avfilter_graph_create_filter(&mSink, mSinkFilter, "out", nullptr, nullptr, mGraph);
    if (ret < 0) {
        VELogError("error avfilter_graph_create_filter :%d", ret);
        return false;
    }
    const AVFilter* source = av.avfilter_get_by_name("abuffer");
    for (AudioTrack* track : mTracks) {
        FFAudioReader* reader = track->mReader;
        const AVRational tb = reader->getTimeBase();
        const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(reader->getSampleFormat()));
        char args[512];
        // For a stereo file this reads, for instance,
        // time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=0x3.
        snprintf(args, sizeof(args), "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%" PRIx64, tb.num,
                 tb.den, reader->getSampleRate(), format ? format : "", readerLayout(reader));
        VELogInfo("setup filters %s", args);
        ret = av.avfilter_graph_create_filter(&track->mSource, source, track->mFilterLabel.c_str(), args, nullptr, mGraph);
        if (ret < 0) {
            VELogError("create audio graph filter failed : %s : %s ", track->mFilterLabel.c_str(), args);
            return false;
        }
    }
    // The sink accepts just this one format, layout and rate, so FFmpeg converts ahead of it as
    // needed. The FIFO and the output frame rely on getting exactly these.
    const AVSampleFormat formats[] = {mSampleFormat};
    const int64_t layouts[] = {static_cast<int64_t>(mChannelLayout)};
    const int rates[] = {static_cast<int>(mSampleRate)};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (av_opt_set_bin(mSink, "sample_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof(formats),
                       AV_OPT_SEARCH_CHILDREN) < 0) {
        VELogWarn("Filter: failed to call av_opt_set_bin -- sample_fmts\n");
        return false;
    }
    if (av_opt_set_bin(mSink, "channel_layouts", reinterpret_cast<const uint8_t*>(layouts), sizeof(layouts),
                       AV_OPT_SEARCH_CHILDREN) < 0) {
        VELogWarn("Filter: failed to call av_opt_set_bin -- channel_layouts\n");
        return false;
    }
#pragma GCC diagnostic pop
    if (av_opt_set_bin(mSink, "sample_rates", reinterpret_cast<const uint8_t*>(rates), sizeof(rates),
                       AV_OPT_SEARCH_CHILDREN) < 0) {
        VELogWarn("Filter: failed to call av_opt_set_bin -- sample_rates\n");
        return false;
    }

    // The names are seen from outside the description: the outputs are those of the sources, which
    // feed its open inputs in0, in1 and so on, while mInputs is the sink waiting for [out].
    AVFilterInOut* outputs = nullptr;
    AVFilterInOut** tail = &outputs;
    for (AudioTrack* track : mTracks) {
        AVFilterInOut* entry = av.avfilter_inout_alloc();
        // The list frees its names itself, so they must be copies from FFmpeg's allocator.
        entry->name = av_strdup(track->mFilterLabel.c_str());
        entry->filter_ctx = track->mSource;
        entry->pad_idx = 0;
        entry->next = nullptr;
        *tail = entry;
        tail = &entry->next;
    }
    mInputs = av.avfilter_inout_alloc();
    mInputs->name = av_strdup("out");
    mInputs->filter_ctx = mSink;
    mInputs->pad_idx = 0;
    mInputs->next = nullptr;
    VELogInfo("AudioComposer info, sample_rate : %d, sample_siz : %d, format : %s", static_cast<int>(mSampleRate),
              static_cast<int>(mSamplesPerFrame), av_get_sample_fmt_name(mSampleFormat));
    // Parsing takes the entries it links out of both lists. What remains of outputs is freed here,
    // what remains of mInputs by the destructor.
    ret = av.avfilter_graph_parse_ptr(mGraph, description.c_str(), &mInputs, &outputs, nullptr);
    av.avfilter_inout_free(&outputs);
    if (ret < 0) return false;
    // Checks the links and settles the formats between the filters; frames can pass only after
    // this.
    ret = av.avfilter_graph_config(mGraph, nullptr);
    VELogInfo("avfilter_graph_config result:%d", ret);
    return ret >= 0;
}

// Gives a track at most one frame per pass: decoded sound inside its range, silence before it and
// after it while the mix still runs, then end of stream. Returns false once no track had anything
// to give, which ends the export loop.
bool FFAudioComposer::fillAudioFifoBuffer() {
    bool produced = false;
    for (AudioTrack* track : mTracks) {
        FFAudioReader* reader = track->mReader;
        // The track's own time: the samples it was given, whatever their frames' sizes (Vorbis varies them).
        const double g = static_cast<double>(track->mSamples) / reader->getSampleRate();
        const float k = static_cast<float>(reader->getTimeBase().den) / static_cast<float>(reader->getSampleRate());
        if (!track->mFinished && track->mInPoint <= g && g <= track->mInPoint + track->mDuration) {
            // Set before reading, so that a failed read still counts as progress. The next pass is
            // needed to bring the finished track to silence or to its end of stream.
            produced = true;
            if (!reader->readNextAudioFrame()) {
                track->mFinished = true;
                continue;
            }
            AVFrame* frame = reader->getDecodeResult()->frame;
            // Every frame keeps its own count: a decoder without a fixed frame
            // size, the encoder delay and the clip start give shorter ones.
            frame->format = reader->getSampleFormat();
            frame->sample_rate = reader->getSampleRate();
            // The source was created with readerLayout, so a frame that says otherwise is
            // relabelled; its samples stay as they are.
            if (frame->ch_layout.order != AV_CHANNEL_ORDER_NATIVE || frame->ch_layout.u.mask != readerLayout(reader)) {
                av_channel_layout_uninit(&frame->ch_layout);
                av_channel_layout_from_mask(&frame->ch_layout, readerLayout(reader));
            }
            // The first valid timestamp of the file, with -1 for none yet. It is subtracted below
            // so that a file whose timestamps do not begin at 0 is not delayed by them.
            if (track->mFirstPts == -1 && frame->pts >= 0) track->mFirstPts = frame->pts;
            const int64_t pts = static_cast<int64_t>(k * (frame->nb_samples * track->mSilentFramesBefore) -
                                                     track->mFirstPts + frame->pts);
            frame->pts = pts;
            // Turns the pts back into samples, so a gap in the file moves the track's position
            // forward while an overlap never moves it back. With k = 320, pts 737280 is sample
            // 2304; a track at 1152 then goes to 2304 + 1152 = 3456.
            track->mSamples = std::max<int64_t>(track->mSamples, std::llround(pts / k)) + frame->nb_samples;
            // av_buffersrc_write_frame takes its own reference, so the frame remains the reader's.
            const int ret = track->mSource ? loadedFilters().av_buffersrc_write_frame(track->mSource, frame) : -1;
            if (ret < 0) VELogError("track:%lu fail to add frame, %d", track->mIndex, ret);
            continue;
        }
        AVFrame* silent = nullptr;
        // Silence comes in whole frames, so the sound can start up to one frame late: an in point
        // of 2 s at 44100 Hz is sample 88200, which takes 87 frames of 1024, or 89088 samples.
        if (track->mInPoint > g) {
            silent = track->silentFrame(track->mSamples);
            track->mSilentFramesBefore += 1;
        } else if (mMaxDuration > g) {
            silent = track->silentFrame(track->mSamples);
        } else {
            endStream(track->mSource);
            continue;
        }
        // Without a frame the track cannot go on, so its stream is ended and the mix can continue
        // without it.
        if (!silent) {
            endStream(track->mSource);
            continue;
        }
        produced = true;
        // This advance is what brings the track to its in point or to the end of the mix, and so
        // ends the silence.
        track->mSamples += silent->nb_samples;
        if (track->mSource && loadedFilters().av_buffersrc_write_frame(track->mSource, silent) < 0)
            VELogError("track:%lu fail to add frame, %d", track->mIndex, -1);
        av_frame_free(&silent);
    }
    return produced;
}

// Takes mixed frames until the sink needs more input or has ended, and passes them on through the
// FIFO. The final call also sends the delegate a null frame to mark the end, and returns 0
// whatever happened.
int FFAudioComposer::flushFifoBufferSink(bool final) {
    int result = 0;
    AVFrame* frame = av_frame_alloc();
    while (mGraphReady && frame) {
        const int ret = loadedFilters().av_buffersink_get_frame(mSink, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) {
            VELogError("Get frame from sink error %d", ret);
            result = ret;
            break;
        }
        if (!frame->data[0]) {
            av_frame_unref(frame);
            continue;
        }
        const int written =
            av_audio_fifo_write(mFifo, reinterpret_cast<void**>(frame->extended_data), frame->nb_samples);
        // Kept because av_frame_unref resets the pts; the samples themselves are already copied
        // into the FIFO.
        const int64_t sinkPts = frame->pts;
        av_frame_unref(frame);
        if (written < 0) break;
        // mCurrentPts is the start of the frame delivered last, so one frame beyond the limit
        // still goes out. With 1024 samples at 44100 Hz and a limit of 1 s, frame 43 starts at
        // 0.998, frame 44 at 1.022 is delivered too, then it stops.
        while (av_audio_fifo_size(mFifo) > 0 && mMaxDuration >= mCurrentPts) {
            if (!mOutputFrame) {
                mOutputFrame = av_frame_alloc();
                mOutputFrame->nb_samples = static_cast<int>(mSamplesPerFrame);
                av_channel_layout_from_mask(&mOutputFrame->ch_layout, mChannelLayout);
                mOutputFrame->format = mSampleFormat;
                mOutputFrame->sample_rate = static_cast<int>(mSampleRate);
                if (av_frame_get_buffer(mOutputFrame, 0) < 0) {
                    av_frame_free(&mOutputFrame);
                    break;
                }
            }
            // The output frame is reused. If the delegate still holds a reference to its buffer,
            // this gives the frame a new one, so the read below does not overwrite samples in use.
            av_frame_make_writable(mOutputFrame);
            const int read = av_audio_fifo_read(mFifo, reinterpret_cast<void**>(mOutputFrame->extended_data),
                                                static_cast<int>(mSamplesPerFrame));
            if (read <= 0) break;
            // The last read may return fewer samples than a full frame.
            mOutputFrame->nb_samples = read;
            mOutputFrame->pts = sinkPts;
            mCurrentPts = static_cast<float>(mDelivered) * frameSeconds();
            if (mDelegate)
                mDelegate->addAudioNewFrame(mOutputFrame, static_cast<long>(mCurrentPts * mSamplesPerFrame), false);
            ++mDelivered;
        }
    }
    av_frame_free(&frame);
    if (final && mDelegate)
        mDelegate->addAudioNewFrame(nullptr, static_cast<long>(mSamplesPerFrame * mCurrentPts), true);
    return final ? 0 : result;
}

// False means only that there are no tracks. True says that the run is over, not that sound was
// delivered: a graph that failed to build or a track that failed to read does not change it.
bool FFAudioComposer::exportAudio() {
    if (mTracks.empty()) return false;
    // Called before prepareForExport fixes the format, so on a first export settings the delegate
    // changes here still count.
    if (mDelegate) mDelegate->prepareAudioEncoder();
    prepareForExport();
    // A graph that could not be built delivers nothing but the final call.
    while (mGraphReady) {
        const bool produced = fillAudioFifoBuffer();
        // Runs before the check of produced, because the pass that produces nothing is the one
        // that ends the streams and lets the graph release its last samples.
        flushFifoBufferSink(false);
        if (!produced) break;
    }
    VELogInfo("export audio loop finished");
    flushFifoBufferSink(true);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
