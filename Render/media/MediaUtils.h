// The final mux (the intermediate video joined with the music into the
// output file: in this process, or by the `ffmpeg` program where the music
// must be filtered and encoded) and small probes of media files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecContext;

namespace Quorvane {
namespace Core {

// Result codes of the mux.
constexpr int kMuxFailed = 20002;

// What the mux reads of the project.
struct MuxInputs {
    std::string musicFile;          // empty: no music
    bool musicLoop = false;
    float musicVolume = 1.0f;       // factor
    int musicFadeoutDuration = 0;   // whole seconds, 0 = none
    uint64_t duration = 0;          // frames
    // Packets the video's writer wrote, which the join must find in it (0:
    // not counted).
    int64_t videoPackets = 0;
    float frameRate = 25.0f;
    // Samples at the music's start that are not sound: the encoder delay of
    // an ADTS file the task wrote itself, which the file cannot record.
    int64_t musicSkipSamples = 0;
    // Samples of sound the music holds after those: it is cut there and
    // the output's sound ends with its video (0: all of it).
    int64_t musicSamples = 0;
    // The music is AAC the engine encoded, its loop, volume and fade-out
    // already in its samples: its packets are copied into the output, not
    // encoded again (an output that takes AAC).
    bool musicEncoded = false;
};

// What the mux learns of the music file.
struct MusicProbe {
    bool hasAudio = false;
    int64_t aacDurationMs = 0;      // ADTS length, 0 when not measured
    std::string format;             // the demuxer that read it, handed to the `ffmpeg` program
    int sampleRate = 0;
};

class MediaUtils {
public:
    // Joins the video with the project's music into the output (the project's
    // values given, see Config::muxInputs()); probes the music file.
    static int muxVideoFile(const std::string& videoPath, const std::string& outputPath,
                            const MuxInputs& inputs, const std::string& fileTag = "");
    // Joins the video and the music (the `ffmpeg` program, when needed, no
    // shell; else InProcessMux) into partFile()
    // beside the output (beside the file it links to, for a link), and puts
    // that in its place (FileManager::putInPlace) only when ffmpeg
    // succeeded: the output is replaced whole or not at all. Deletes the
    // video and the render's ".mp3" and ".aac" files (renderFile with
    // `fileTag`; an empty tag takes a fresh one for the part file). 0 when it
    // exited with 0 and the output is in place, else 20002 with one ERROR
    // line (ffmpeg's last error line when it failed).
    static int muxVideoFile(const std::string& videoPath, const std::string& outputPath,
                            const MuxInputs& inputs, const MusicProbe& music,
                            const std::string& fileTag = "");

    // Whether joining these into `outputPath` needs the `ffmpeg` program:
    // only music with audio that is not the engine's own AAC; a video alone,
    // or with that AAC (copied, or encoded to Opus for WebM), is joined in
    // this process.
    static bool needsMuxProgram(const MuxInputs& inputs, const MusicProbe& music, const std::string& outputPath);
    // Whether an output of this name takes the engine's AAC as it is (not WebM).
    static bool takesEncodedAac(const std::string& outputPath);
    // Copies the video stream of `videoPath` into a new file `part`, in the
    // container its suffix names, as ffmpeg's stream copy does (timestamps
    // from 0, the artist tag, the index first in MP4 and MOV). 0, or FFmpeg's
    // error with `cause` naming the step and the error.
    static int copyVideoInto(const std::string& videoPath, const std::string& part, std::string* cause);

    // A tag no other render uses: this process's id, a counter and random bits.
    static std::string uniqueFileTag();
    // A file a render tagged `fileTag` makes beside its output:
    // "qv-" + tag + ending (".h264", ".aac", ...) in the output's folder, a
    // name short enough for any file system whatever the output's name.
    static std::string renderFile(const std::string& outputPath, const std::string& fileTag,
                                  const std::string& ending);
    // The file the mux writes before it replaces the output: a render file
    // beside the file the output path names (FileManager::pathToOpen), ending
    // in ".part." and the output name's suffix, so ffmpeg picks the same container.
    static std::string partFile(const std::string& outputPath, const std::string& fileTag);

    // Opens the music with FFAudioReader: has it audio, and its ADTS length.
    static MusicProbe probeMusic(const std::string& musicFile);

    // The program's arguments, "ffmpeg" first. `commandText` receives the
    // command as one line with the paths in double quotes, for the log.
    static std::vector<std::string> buildMuxArguments(const std::string& videoPath,
                                                      const std::string& outputPath,
                                                      const MuxInputs& inputs,
                                                      const MusicProbe& music,
                                                      std::string* commandText);

    // Runs a program found on the search path with these arguments, without a
    // shell; returns its wait status, or -1 when it could not be started.
    // With `onErrorLine` its standard error still reaches ours, and each
    // non-empty line it writes there is passed on as well.
    static int runProgram(const std::vector<std::string>& arguments,
                          const std::function<void(const std::string&)>& onErrorLine = nullptr);
    // Runs the program at exactly arguments[0] (no search path, no shell) in a
    // process group of its own. When it has not ended after `timeoutMs`, the
    // group is killed and reaped, `timedOut` is set and -1 returned. Returns
    // its wait status, or -1 when it could not be started.
    static int runProgramWithin(const std::vector<std::string>& arguments, int timeoutMs,
                                bool* timedOut);

    // True when the file opens and has an audio stream; `durationMs` gets the
    // container's length.
    static bool isFileHasAudio(const char* path, double& durationMs);
    // Why the file cannot serve as audio: "missing", "not a regular file", a
    // sample rate or channel count the mix does not take, or "no audio that
    // can be decoded" (FFAudioReader decodes no first frame); null when it can. Logs nothing: the caller names the file and the cause.
    static const char* audioFileProblem(const std::string& path);
    // The same, and what that opening learns besides: whether the file has
    // an audio stream and its length in ms (FFAudioReader's; 0 without audio).
    static const char* audioFileProblem(const std::string& path, bool* hasAudio, int64_t* durationMs);

    // Why no output can be written under this name: "" when libavformat knows
    // a container for its suffix that holds the video the writer makes of it
    // (ProRes for ".mov", VP8 for ".webm", else H.264) and, `withAudio`, the
    // audio the mux adds (Opus for ".webm", else AAC).
    static std::string outputSuffixProblem(const std::string& outputPath, bool withAudio);
    // outputSuffixProblem, then the container is opened with the streams the
    // render writes into it (the writer's `video` encoder, or that codec's
    // usual settings when null, and the mux's audio when `withAudio`) and
    // its header written into a sink that keeps nothing. "" when it takes
    // them, else the cause.
    static std::string outputContainerProblem(const std::string& outputPath, const AVCodecContext* video,
                                              bool withAudio);
};

// Milliseconds since the epoch.
long getCurrentTime();
// The file system reports the path's status.
bool file_exists(const std::string& path);

}  // namespace Core
}  // namespace Quorvane
