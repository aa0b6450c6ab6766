// Turns the audio tracks of a render into timeline tracks of the mixer:
// in-point clamped at 0, placement cut by the end of the video, the window in
// the file, repeat-to-fill copies. Pure apart from the probe and the log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/AudioTrackInfo.h"
#include "project/AudioTrackInfo.h"

namespace Quorvane {
namespace Core {

class AudioTrackPlanner {
public:
    // True when the file has audio; `seconds` receives its length.
    using Probe = std::function<bool(const std::string& path, float& seconds)>;

    // The mixer tracks for `tracks` on a video of `videoSeconds`, in order.
    // A skip of one of the first `callerTracks` (the caller's own) or of
    // the `music` is a warning; the others' are information.
    static std::vector<Audio::AudioTrackInfo> plan(const std::vector<Public::AudioTrackInfo>& tracks,
                                                   float videoSeconds, const Probe& probe,
                                                   size_t callerTracks = 0, const std::string& music = "");
};

}  // namespace Core
}  // namespace Quorvane
