// The final join done in this process: the render's video stream and the
// sound it encoded itself copied into the output container, neither encoded
// again (a WebM's sound excepted: WebM takes Opus, not AAC).
#pragma once

#include <cstdint>
#include <string>

namespace Quorvane {
namespace Core {

// Encoded sound copied beside the video: an AAC (ADTS) file the engine wrote.
struct CopiedSound {
    std::string file;
    // Samples at its start that are the encoder's priming, not sound: left
    // out through the container's edit list.
    int64_t skipSamples = 0;
    // Samples of sound kept after those (0: all); the last packet kept is
    // shortened to end there.
    int64_t samples = 0;
    // The output takes Opus (WebM): the AAC is decoded and encoded to Opus
    // at 48 kHz here, its priming and cut kept as above.
    bool toOpus = false;
};

class InProcessMux {
public:
    // Writes `part` in the container its suffix names: the video stream of
    // `videoPath` copied as ffmpeg's stream copy does (timestamps from 0,
    // the artist tag, the index first in MP4 and MOV) and, given `sound`,
    // its packets beside it from 0. 0, or FFmpeg's error with `cause` naming
    // the step and the error. `videoPackets`, when above 0, is how many
    // packets the video's writer wrote: a video read short of them (a
    // parser that drops what it could not buffer, without an error) fails.
    static int join(const std::string& videoPath, const CopiedSound* sound, const std::string& part,
                    std::string* cause, int64_t videoPackets = 0);
};

}  // namespace Core
}  // namespace Quorvane
