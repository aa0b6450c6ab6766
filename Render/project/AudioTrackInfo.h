// One extra audio track handed in by a caller; all times in seconds.
#pragma once

#include <string>

namespace Quorvane {
namespace Public {

class AudioTrackInfo {
public:
    AudioTrackInfo() = default;
    AudioTrackInfo(const AudioTrackInfo& other) = default;
    AudioTrackInfo& operator=(const AudioTrackInfo& other) = default;
    ~AudioTrackInfo() = default;

    std::string id;               // chosen by the caller, may be empty
    std::string filePath;         // audio or video file whose audio is played
    float inPoint = 0.0f;         // start on the video timeline
    float duration = 0.0f;        // time on the timeline; <= 0: up to the end of the video
    float startTime = 0.0f;       // position in the file where playing starts
    float endTime = 0.0f;         // position in the file where playing ends; <= 0: play for duration
    bool loop = false;            // restart the file when the track outlasts it
    float volume = 1.0f;          // gain, 1.0 unchanged
    float fadeInDuration = 0.0f;  // linear fade-in
    float fadeOutDuration = 0.0f; // linear fade-out
    bool repeatToFill = false;    // place copies back to back over the video
};

}  // namespace Public
}  // namespace Quorvane
