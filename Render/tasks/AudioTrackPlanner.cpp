/*
 * Places each audio track on the video's timeline in seconds: the probe gives the file's length,
 * the in-point and duration are fitted to the video, an optional window in the file sets the
 * length, and repeats become separate mixer tracks. A track that fails a step is dropped and the
 * rest go on, so the result can be shorter or longer than the input.
 */
#include "tasks/AudioTrackPlanner.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "foundation/Numbers.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// A skipped track's line: a warning for the caller's tracks, else information.
void logSkip(bool warn, const char* format, ...) VE_PRINTF_FORMAT(2, 3);
void logSkip(bool warn, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VEPrintLog(warn ? 4 : 3, format, args);
    va_end(args);
}

}  // namespace

std::vector<Audio::AudioTrackInfo> AudioTrackPlanner::plan(
    const std::vector<Public::AudioTrackInfo>& tracks, float videoSeconds, const Probe& probe,
    size_t callerTracks, const std::string& music) {
    std::vector<Audio::AudioTrackInfo> planned;
    const float V = videoSeconds;
    for (size_t index = 0; index < tracks.size(); ++index) {
        const Public::AudioTrackInfo& t = tracks[index];
        const bool warn = index < callerTracks || (!music.empty() && t.filePath == music);
        float F = 0.0f;
        // With an empty probe no track is planned; this skip writes no log line here.
        if (!probe || !probe(t.filePath, F)) continue;
        const char* file = t.filePath.c_str();

        const float in = t.inPoint < 0.0f ? 0.0f : t.inPoint;
        if (in >= V) {
            logSkip(warn, "Audio track : %s, inPoint : %f s out of video total duration : %f s, skip", file,
                    double(in), double(V));
            continue;
        }
        // A duration of 0 or less means up to the end of the video: V = 10 and in = 4 give 6, and
        // so does a duration of 8.
        const float d = t.duration <= 0.0f ? V - in : std::min(t.duration, V - in);
        if (d <= 0.1f) {
            logSkip(warn, "Audio track : %s, duration too short : %f s, skip", file, double(d));
            continue;
        }

        float start = t.startTime;
        float L = d;
        // An end time above 0 selects a window of the file, cut at its length F, and L then
        // replaces d as the track's length. An end before the start makes L negative, which the
        // next check drops.
        if (t.endTime > 0.0f) {
            const float end = std::min(std::max(t.endTime, 0.0f), F);
            start = std::min(t.startTime, F);
            L = end - start;
        }
        if (L <= 0.1f) {
            logSkip(warn, "Audio track : %s, track duration too short : %f s, skip", file, double(d));
            continue;
        }

        int copies = 1;
        // d is above 0.1 here, so the division is bounded. With V = 10, d = 3 and in = 0 this
        // gives 4 copies, at 0, 3, 6 and 9.
        if (t.repeatToFill) copies = ceilToInt(V / d);
        for (int k = 0; k < copies; ++k) {
            const float at = in + float(k) * d;
            Audio::AudioTrackInfo track;
            track.id = t.id;
            track.path = t.filePath;
            // The timeline second at which the file's second 0 would fall: with at = 3 and start =
            // 2 it is 1, so second 2 of the file meets second 3 of the video. It is negative when
            // start exceeds at.
            track.startTime = at - start;
            track.inPoint = at;
            track.outPoint = at + L;
            track.volume = t.volume;
            track.fadeIn = t.fadeInDuration;
            track.fadeOut = t.fadeOutDuration;
            track.speed = 1.0f;
            track.pitch = 1.0f;
            track.loop = t.loop;
            track.duration = 0.0f;
            VELogInfo("Add audio track :  %s, inPoint: %f, outPoint: %f, start: %f, volume: %f", file,
                      double(at), double(at + L), double(at - start), double(t.volume));
            planned.push_back(track);
        }
    }
    return planned;
}

}  // namespace Core
}  // namespace Quorvane
