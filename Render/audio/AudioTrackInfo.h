// One timeline track of the audio mixer. At timeline time t inside
// [inPoint, outPoint) the track plays file time (t - startTime) * speed.
#pragma once

#include <string>

namespace Quorvane {
namespace Audio {

class AudioTransportSource;
class AudioReaderSource;
class AudioSubsectionReader;

struct AudioTrackInfo {
    std::string id;
    std::string path;
    float startTime = 0.0f;
    float inPoint = 0.0f;
    float outPoint = 0.0f;
    float volume = 1.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    float speed = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    float duration = 0.0f;
};

struct AudioTrack : AudioTrackInfo {
    AudioTransportSource* transport = nullptr;
    AudioReaderSource* readerSource = nullptr;
    AudioSubsectionReader* subsection = nullptr;
};

}  // namespace Audio
}  // namespace Quorvane
