#include "media/MediaUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "common/CNumbers.h"
#include "audio/SampleRates.h"
#include "foundation/FileManager.h"
#include "foundation/LeftoverFiles.h"
#include "foundation/SafeFile.h"
#include "foundation/StringUtil.h"
#include "log/corelog.h"
#include "media/FFAudioReader.h"
#include "media/FFEncodeUtil.h"
#include "media/InProcessMux.h"

extern char** environ;

namespace Quorvane {
namespace Core {

namespace {

std::string formatFloat(float value) { return fixedText(value); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }


}  // namespace

std::vector<std::string> MediaUtils::buildMuxArguments(const std::string& videoPath,
                                                       const std::string& outputPath,
                                                       const MuxInputs& inputs,
                                                       const MusicProbe& music,
                                                       std::string* commandText) {
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-y"};
    std::string text = "ffmpeg -nostdin -y ";
    // Above info the program's banner and stream notes stay out; its errors,
    // which the mux reads, stay in.
    if (getLoggerLevel() > 3) {
        const char* level = getLoggerLevel() == 4 ? "warning" : "error";
        args.insert(args.end(), {"-hide_banner", "-loglevel", level});
        text += std::string("-hide_banner -loglevel ") + level + " ";
    }
    const std::string videoFile = SafeFile::localName(videoPath);
    const std::string outputFile = SafeFile::localName(outputPath);
    const std::string musicFile = SafeFile::localName(inputs.musicFile);
    const bool hasMusic = !inputs.musicFile.empty();
    // Music cut to its length needs no cut at the shortest stream.
    bool shortest = hasMusic && inputs.musicLoop && inputs.musicSamples <= 0;
    bool mapTrimmed = false;

    VELogInfo("music path : %s", inputs.musicFile.c_str());
    if (hasMusic && music.hasAudio) {
        const float audioSeconds = static_cast<float>(music.aacDurationMs) / 1000;
        const float videoSeconds = static_cast<float>(inputs.duration) / inputs.frameRate;
        const int fadeout = inputs.musicFadeoutDuration;
        VELogInfo("video duration: %f, audio duration: %f, fadeout duration: %d", videoSeconds,
                  audioSeconds, fadeout);
        if (audioSeconds > videoSeconds && inputs.musicSamples <= 0) shortest = true;
        // Only the music input loops.
        if (inputs.musicLoop) {
            args.insert(args.end(), {"-stream_loop", "-1"});
            text += " -stream_loop -1 ";
        }
        // Read by the demuxer that was checked, whatever the file holds by now.
        if (!music.format.empty()) {
            args.insert(args.end(), {"-f", music.format});
            text += " -f " + music.format;
        }
        args.insert(args.end(), {"-protocol_whitelist", SafeFile::kProtocols, "-i", musicFile});
        text += std::string(" -protocol_whitelist ") + SafeFile::kProtocols + " -i " + quoted(musicFile);
        // The encoder delay is left out and the sound starts at 0 again, so
        // it stays with its pictures.
        std::string skip;
        if (inputs.musicSkipSamples > 0 || inputs.musicSamples > 0) {
            const int64_t first = std::max<int64_t>(inputs.musicSkipSamples, 0);
            skip = "atrim=start_sample=" + std::to_string(first);
            if (inputs.musicSamples > 0) skip += ":end_sample=" + std::to_string(first + inputs.musicSamples);
            skip += ",asetpts=PTS-STARTPTS";
        }
        std::string filter;
        if (fadeout > 0.2) {
            const float fadeStart = videoSeconds - static_cast<float>(fadeout) + 1.0f;
            filter = "[0:a]" + (skip.empty() ? "" : skip + ",") + "volume=" + formatFloat(inputs.musicVolume) +
                     "[a1];[a1]afade=t=out:st=" + formatFloat(fadeStart) +
                     ":d=" + std::to_string(fadeout);
        } else if (inputs.musicVolume != 1.0f) {
            filter = "[0:a]" + (skip.empty() ? "" : skip + ",") + "volume=" + formatFloat(inputs.musicVolume);
        } else if (!skip.empty()) {
            // Mapped, so that the video stays the first stream as it is
            // without a filter.
            filter = "[0:a]" + skip + "[trimmed]";
            mapTrimmed = true;
        }
        if (!filter.empty()) {
            args.insert(args.end(), {"-filter_complex", filter});
            text += " -filter_complex " + quoted(filter);
        }
    }
    args.insert(args.end(),
                {"-protocol_whitelist", SafeFile::kProtocols, "-i", videoFile, "-vcodec", "copy"});
    text += std::string(" -protocol_whitelist ") + SafeFile::kProtocols + " -i " + quoted(videoFile) +
            " -vcodec copy ";
    if (mapTrimmed) {
        args.insert(args.end(), {"-map", "1:v", "-map", "[trimmed]"});
        text += " -map 1:v -map [trimmed] ";
    }
    if (hasMusic) {
        // The WebM muxer takes Opus, not AAC.
        const bool webm = StringUtil::strToLower(FileManager::suffix(outputPath)) == "webm";
        const char* codec = webm ? "libopus" : "aac";
        args.insert(args.end(), {"-acodec", codec});
        text += std::string(" -acodec ") + codec;
    }
    if (shortest) {
        args.push_back("-shortest");
        text += " -shortest ";
    }
    // Every input and the output (faststart reads it again) are local files only.
    args.insert(args.end(), {"-metadata", "artist=RA zidavu", "-movflags", "faststart",
                             "-protocol_whitelist", SafeFile::kProtocols, outputFile});
    text += " -metadata artist=" + quoted("RA zidavu") + " -movflags faststart -protocol_whitelist " +
            SafeFile::kProtocols + " " + quoted(outputFile);
    if (commandText) *commandText = text;
    return args;
}

namespace {

// Passes what arrives on `fd` to standard error until the writers close it
// or `pid` has ended, and each non-empty line to `onLine`.
void forwardErrors(int fd, pid_t pid, const std::function<void(const std::string&)>& onLine) {
    std::string line;
    auto take = [&](const char* data, ssize_t n) {
        ssize_t ignored = write(STDERR_FILENO, data, static_cast<size_t>(n));
        (void)ignored;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\n' || c == '\r') {
                if (!line.empty()) onLine(line);
                line.clear();
            } else {
                line += c;
            }
        }
    };
    char buffer[4096];
    for (;;) {
        struct pollfd readable = {fd, POLLIN, 0};
        const int ready = poll(&readable, 1, 200);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                take(buffer, n);
                continue;
            }
            if (n == 0 || errno != EINTR) break;
            continue;
        }
        // A process forked meanwhile may hold the pipe open: stop once the program has ended.
        siginfo_t info{};
        if (ready == 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            ssize_t n;
            while ((n = read(fd, buffer, sizeof(buffer))) > 0) take(buffer, n);
            break;
        }
    }
    if (!line.empty()) onLine(line);
}

// A line of ffmpeg's that tells what went wrong; its closing summary and
// the lead-in lines ending in "--" do not.
bool namesCause(const std::string& line) {
    if (line == "Conversion failed!" || (line.size() >= 2 && line.compare(line.size() - 2, 2, "--") == 0))
        return false;
    for (const char* word : {"rror", "ailed", "No such", "denied", "No space", "Invalid"})
        if (line.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

int MediaUtils::runProgram(const std::vector<std::string>& arguments,
                           const std::function<void(const std::string&)>& onErrorLine) {
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int errors[2] = {-1, -1};
    if (onErrorLine && pipe2(errors, O_CLOEXEC) != 0) errors[0] = errors[1] = -1;
    // The program ends with the thread that runs it (and so with this
    // process): a killed render leaves no program writing beside its output.
    // It is started as posix_spawn does, on this process's memory until it
    // execs, with every signal blocked until its handlers are the defaults.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = getpid();
    volatile int startError = 0;
    const pid_t pid = vfork();
    if (pid == 0) {
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction action;
            if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL)
                signal(s, SIG_DFL);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        if (errors[1] >= 0) dup2(errors[1], STDERR_FILENO);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        execvp(argv[0], argv.data());
        startError = errno;
        _exit(127);
    }
    const int forkError = errno;
    if (pid > 0 && startError == 0) LeftoverFiles::setRunningProgram(pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (errors[1] >= 0) close(errors[1]);
    const int failed = pid < 0 ? forkError : startError;
    if (failed != 0) {
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (errors[0] >= 0) close(errors[0]);
        VELogError("could not start %s: %s", argv[0], strerror(failed));
        return -1;
    }
    if (errors[0] >= 0) {
        forwardErrors(errors[0], pid, onErrorLine);
        close(errors[0]);
    }
    int status = 0;
    for (;;) {
        const pid_t waited = waitpid(pid, &status, 0);
        if (waited >= 0 || errno != EINTR) {
            LeftoverFiles::setRunningProgram(0);
            if (waited >= 0) return status;
            VELogError("waiting for %s failed: %s", argv[0], strerror(errno));
            return -1;
        }
    }
}

std::string MediaUtils::uniqueFileTag() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    char tag[64];
    snprintf(tag, sizeof(tag), "%d-%u-%08x", static_cast<int>(getpid()), counter.fetch_add(1) + 1,
             static_cast<unsigned>(random()));
    return tag;
}

std::string MediaUtils::renderFile(const std::string& outputPath, const std::string& fileTag,
                                   const std::string& ending) {
    return FileManager::folderOf(outputPath) + "qv-" + fileTag + ending;
}

std::string MediaUtils::partFile(const std::string& outputPath, const std::string& fileTag) {
    // The container is the one the output's own name asks for.
    const std::string name = outputPath.substr(FileManager::folderOf(outputPath).size());
    const size_t dot = name.rfind('.');
    const std::string ending = dot == std::string::npos ? ".part" : ".part" + name.substr(dot);
    return renderFile(FileManager::pathToOpen(outputPath), fileTag, ending);
}

int MediaUtils::runProgramWithin(const std::vector<std::string>& arguments, int timeoutMs,
                                 bool* timedOut) {
    if (timedOut) *timedOut = false;
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        VELogError("could not start %s: %s", argv[0], strerror(spawned));
        return -1;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) {
            VELogError("waiting for %s failed: %s", argv[0], strerror(errno));
            kill(-pid, SIGKILL);
            return -1;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= timeoutMs) {
            VELogError("%s did not end within %d ms, killed", argv[0], timeoutMs);
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (timedOut) *timedOut = true;
            return -1;
        }
        usleep(5000);
    }
}

MusicProbe MediaUtils::probeMusic(const std::string& musicFile) {
    MusicProbe probe;
    if (musicFile.empty()) return probe;
    FFAudioReader reader(musicFile.c_str());
    if (reader.hasAudio()) {
        probe.hasAudio = true;
        probe.aacDurationMs = reader.getAACDurationMs();
        probe.sampleRate = reader.getSampleRate();
    }
    AVFormatContext* format = nullptr;
    if (probe.hasAudio && SafeFile::openMediaInput(&format, musicFile, nullptr) >= 0) {
        // The first of the demuxer's names ("mov" of "mov,mp4,m4a,...").
        const std::string names = format->iformat->name;
        probe.format = names.substr(0, names.find(','));
        SafeFile::closeMediaInput(&format);
    }
    return probe;
}

int MediaUtils::muxVideoFile(const std::string& videoPath, const std::string& outputPath,
                             const MuxInputs& inputs, const std::string& fileTag) {
    return muxVideoFile(videoPath, outputPath, inputs, probeMusic(inputs.musicFile), fileTag);
}

int MediaUtils::copyVideoInto(const std::string& videoPath, const std::string& part, std::string* cause) {
    return InProcessMux::join(videoPath, nullptr, part, cause);
}

namespace {

// The engine's AAC as the output keeps it: its priming left out, cut where
// the mix ends, or at the video's end when it is longer; Opus for WebM.
CopiedSound copiedMusic(const MuxInputs& inputs, const MusicProbe& music, const std::string& outputPath) {
    CopiedSound sound;
    sound.file = inputs.musicFile;
    sound.skipSamples = std::max<int64_t>(inputs.musicSkipSamples, 0);
    sound.samples = inputs.musicSamples;
    sound.toOpus = !MediaUtils::takesEncodedAac(outputPath);
    const float videoSeconds = static_cast<float>(inputs.duration) / inputs.frameRate;
    const float audioSeconds = static_cast<float>(music.aacDurationMs) / 1000;
    if (sound.samples <= 0 && audioSeconds > videoSeconds && music.sampleRate > 0)
        sound.samples = static_cast<int64_t>(llround(double(inputs.duration) * music.sampleRate / inputs.frameRate));
    return sound;
}

}  // namespace

int MediaUtils::muxVideoFile(const std::string& videoPath, const std::string& outputPath,
                             const MuxInputs& inputs, const MusicProbe& music, const std::string& fileTag) {
    const std::string part = partFile(outputPath, fileTag.empty() ? uniqueFileTag() : fileTag);
    // Made here with the old output's rights: the mux truncates it and keeps them.
    const int partFd = FileManager::createPart(part, FileManager::pathToOpen(outputPath));
    if (partFd >= 0) close(partFd);
    std::string failure;
    const bool program = needsMuxProgram(inputs, music, outputPath);
    if (!program) {
        // Streams copied as they are: FFmpeg's libraries do it here.
        VELogInfo("music path : %s", inputs.musicFile.c_str());
        const bool withMusic = !inputs.musicFile.empty() && music.hasAudio;
        const CopiedSound sound = withMusic ? copiedMusic(inputs, music, outputPath) : CopiedSound();
        if (withMusic) {
            VELogInfo("mux %s with %s (%lld samples after %lld) into %s", videoPath.c_str(), sound.file.c_str(),
                      static_cast<long long>(sound.samples), static_cast<long long>(sound.skipSamples), part.c_str());
        } else {
            VELogInfo("mux %s into %s", videoPath.c_str(), part.c_str());
        }
        std::string cause;
        if (InProcessMux::join(videoPath, withMusic ? &sound : nullptr, part, &cause, inputs.videoPackets) != 0)
            failure = (withMusic ? "The video and its sound could not be written into "
                                 : "The video could not be written into ") +
                      outputPath + ": " + cause;
    } else {
        std::string command;
        std::vector<std::string> args = buildMuxArguments(videoPath, part, inputs, music, &command);
        VELogInfo("ffmpeg command %s ", command.c_str());
        // ffmpeg 5.1 exits with 0 when the end of its output cannot be written:
        // its own lines for that count as a failure.
        std::string lastLine;
        std::string lastError;
        std::string outputError;
        const int status = runProgram(args, [&](const std::string& line) {
            if (line.find("Last message repeated") != std::string::npos) return;
            lastLine = line;
            if (namesCause(line)) lastError = line;
            if (outputError.empty() &&
                (line.rfind("Error writing trailer", 0) == 0 || line.rfind("Error closing file", 0) == 0))
                outputError = line;
        });
        if (lastError.empty()) lastError = lastLine;
        VELogInfo("ffmpeg command %s : ret : %d", command.c_str(), status);
        if (status != 0) {
            failure = "ffmpeg failed to write " + outputPath + " (status " + std::to_string(status) +
                      "): " + (lastError.empty() ? std::string("no error line") : lastError);
        } else if (!outputError.empty()) {
            failure = "ffmpeg failed to write " + outputPath + ": " + outputError;
        }
    }
    unlink(videoPath.c_str());
    if (!fileTag.empty()) {
        unlink(renderFile(outputPath, fileTag, ".mp3").c_str());
        unlink(renderFile(outputPath, fileTag, ".aac").c_str());
    }
    // A finished mux is not enough: the file must be there.
    struct stat info;
    std::string placed;
    if (!failure.empty()) {
        VELogError("%s", failure.c_str());
    } else if (stat(part.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        VELogError("%s ended without writing the output file %s",
                   program ? "ffmpeg" : "The copy of the video into the output", outputPath.c_str());
    } else if (!FileManager::putInPlace(part, FileManager::pathToOpen(outputPath), &placed)) {
        VELogError("The output %s could not be put in place: %s", outputPath.c_str(), placed.c_str());
    } else {
        return 0;
    }
    // Whatever was at the output path stays as it was.
    unlink(part.c_str());
    return kMuxFailed;
}

bool MediaUtils::takesEncodedAac(const std::string& outputPath) {
    return StringUtil::strToLower(FileManager::suffix(outputPath)) != "webm";
}

bool MediaUtils::needsMuxProgram(const MuxInputs& inputs, const MusicProbe& music, const std::string& outputPath) {
    if (inputs.musicFile.empty() || !music.hasAudio) return false;
    // Music to be filtered first: the program does that.
    return !(inputs.musicEncoded && music.format == "aac");
}

bool MediaUtils::isFileHasAudio(const char* path, double& durationMs) {
    AVFormatContext* format = nullptr;
    if (!path || SafeFile::openMediaInput(&format, path, "Media file") < 0) return false;
    const auto audioStream = [format] {
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
        return false;
    };
    bool hasAudio = audioStream();
    // FLV and MPEG-TS make their streams known only as their packets are read.
    if (hasAudio || (format->ctx_flags & AVFMTCTX_NOHEADER))
        hasAudio = avformat_find_stream_info(format, nullptr) >= 0 && audioStream();
    // The container's duration is a length already, from its earliest time.
    if (hasAudio)
        durationMs = format->duration > 0 && format->duration != AV_NOPTS_VALUE
                         ? static_cast<double>(av_rescale(format->duration, 1000, AV_TIME_BASE))
                         : 0.0;
    SafeFile::closeMediaInput(&format);
    return hasAudio;
}

const char* MediaUtils::audioFileProblem(const std::string& path) {
    return audioFileProblem(path, nullptr, nullptr);
}

const char* MediaUtils::audioFileProblem(const std::string& path, bool* hasAudio, int64_t* durationMs) {
    if (hasAudio) *hasAudio = false;
    if (durationMs) *durationMs = 0;
    if (path.empty() || !FileManager::exist(path)) return "missing";
    if (!FileManager::isFile(path)) return "not a regular file";
    // The caller names the file and the cause; the reader's own errors would
    // only repeat it.
    ThreadLogFloor quiet(6);
    FFAudioReader reader(path.c_str());
    if (hasAudio) *hasAudio = reader.hasAudio();
    if (durationMs && reader.hasAudio()) *durationMs = reader.getDurationMilliSeconds();
    if (reader.hasAudio() && !Audio::sampleRateUsable(reader.getSampleRate())) {
        static const std::string rates = "a sample rate outside " + std::to_string(Audio::kLowestSampleRate) +
                                         " to " + std::to_string(Audio::kHighestSampleRate) + " Hz";
        return rates.c_str();
    }
    if (reader.hasAudio() && !Audio::channelCountUsable(reader.getChannelCount())) {
        static const std::string channels =
            "a channel count outside 1 to " + std::to_string(Audio::kMostChannels);
        return channels.c_str();
    }
    if (!reader.hasAudio() || !reader.readNextAudioFrame()) return "no audio that can be decoded";
    return nullptr;
}

namespace {

// The codecs a render writes into an output with this suffix: the writer's
// video and the audio the mux encodes.
void outputCodecs(const std::string& outputPath, AVCodecID& video, AVCodecID& audio) {
    const std::string suffix = StringUtil::strToLower(FileManager::suffix(outputPath));
    video = AV_CODEC_ID_H264;
    audio = AV_CODEC_ID_AAC;
    if (suffix == "mov") {
        video = AV_CODEC_ID_PRORES;
    } else if (suffix == "webm") {
        video = AV_CODEC_ID_VP8;
        audio = AV_CODEC_ID_OPUS;
    }
}

// An output that keeps nothing: writes are counted, seeks move the position,
// so muxers that go back to patch a size work as on a file.
struct NullSink {
    int64_t position = 0;
    int64_t size = 0;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int discard(void* opaque, const uint8_t*, int size) {
#else
int discard(void* opaque, uint8_t*, int size) {
#endif
    NullSink* sink = static_cast<NullSink*>(opaque);
    sink->position += size;
    sink->size = std::max(sink->size, sink->position);
    return size;
}

int64_t seekSink(void* opaque, int64_t offset, int whence) {
    NullSink* sink = static_cast<NullSink*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return sink->size;
        case SEEK_SET: break;
        case SEEK_CUR: offset += sink->position; break;
        case SEEK_END: offset += sink->size; break;
        default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    sink->position = offset;
    return offset;
}

// An opened encoder of the codec at a small size with global headers, as a
// writer would set it up (its parameter sets included); null without one.
AVCodecContext* usualEncoder(AVCodecID id) {
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context) return nullptr;
    context->width = 64;
    context->height = 48;
    context->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    return context;
}

// Writes the container's header for the streams into a null sink; 0 or
// FFmpeg's error.
int writeHeader(const AVOutputFormat* format, const AVCodecContext* writer, AVCodecID video, AVCodecID audio,
                bool withAudio) {
    AVFormatContext* context = nullptr;
    int result = avformat_alloc_output_context2(&context, format, nullptr, nullptr);
    if (result < 0) return result;
    NullSink sink;
    const int bufferSize = 4096;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    context->pb = buffer ? avio_alloc_context(buffer, bufferSize, 1, &sink, nullptr, discard, seekSink) : nullptr;
    if (!context->pb) {
        av_free(buffer);
        avformat_free_context(context);
        return AVERROR(ENOMEM);
    }
    AVStream* picture = avformat_new_stream(context, nullptr);
    AVCodecContext* usual = writer ? nullptr : usualEncoder(video);
    if (!picture) {
        result = AVERROR(ENOMEM);
    } else if (writer || usual) {
        result = avcodec_parameters_from_context(picture->codecpar, writer ? writer : usual);
        picture->time_base = (writer ? writer : usual)->time_base;
    } else {
        picture->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        picture->codecpar->codec_id = video;
        picture->codecpar->width = 64;
        picture->codecpar->height = 48;
        picture->codecpar->format = AV_PIX_FMT_YUV420P;
        picture->time_base = AVRational{1, 25};
    }
    avcodec_free_context(&usual);
    if (result >= 0 && withAudio) {
        AVStream* sound = avformat_new_stream(context, nullptr);
        if (!sound) {
            result = AVERROR(ENOMEM);
        } else {
            AVCodecParameters* p = sound->codecpar;
            p->codec_type = AVMEDIA_TYPE_AUDIO;
            p->codec_id = audio;
            p->sample_rate = audio == AV_CODEC_ID_OPUS ? 48000 : 44100;
            p->format = AV_SAMPLE_FMT_FLTP;
            p->frame_size = audio == AV_CODEC_ID_OPUS ? 960 : 1024;
            av_channel_layout_default(&p->ch_layout, 2);
            sound->time_base = AVRational{1, p->sample_rate};
        }
    }
    if (result >= 0) {
        // As the mux asks of every output.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "faststart", 0);
        result = avformat_write_header(context, &options);
        av_dict_free(&options);
    }
    av_freep(&context->pb->buffer);
    avio_context_free(&context->pb);
    avformat_free_context(context);
    return result;
}

}  // namespace

std::string MediaUtils::outputSuffixProblem(const std::string& outputPath, bool withAudio) {
    AVCodecID video, audio;
    outputCodecs(outputPath, video, audio);
    const AVOutputFormat* format = av_guess_format(nullptr, outputPath.c_str(), nullptr);
    if (!format) return "suffix names no container";
    // 1: the container holds the codec; 0 or an error: it does not, or cannot say.
    if (avformat_query_codec(format, video, FF_COMPLIANCE_NORMAL) == 1 &&
        (!withAudio || avformat_query_codec(format, audio, FF_COMPLIANCE_NORMAL) == 1))
        return "";
    return std::string("suffix's container (") + format->name + ") cannot hold " + avcodec_get_name(video) +
           " video" + (withAudio ? std::string(" with ") + avcodec_get_name(audio) + " audio" : "");
}

std::string MediaUtils::outputContainerProblem(const std::string& outputPath, const AVCodecContext* video,
                                               bool withAudio) {
    std::string problem = outputSuffixProblem(outputPath, withAudio);
    if (!problem.empty()) return problem;
    AVCodecID videoCodec, audioCodec;
    outputCodecs(outputPath, videoCodec, audioCodec);
    if (video) videoCodec = video->codec_id;
    const AVOutputFormat* format = av_guess_format(nullptr, outputPath.c_str(), nullptr);
    const int result = writeHeader(format, video, videoCodec, audioCodec, withAudio);
    if (result >= 0) return "";
    return std::string("its container (") + format->name + ") refuses " + avcodec_get_name(videoCodec) + " video " +
           (withAudio ? std::string("with ") + avcodec_get_name(audioCodec) + " audio" : "without audio") + ": " +
           FFEncodeUtil::errorText(result);
}

long getCurrentTime() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<long>(now.tv_sec) * 1000 + static_cast<long>(now.tv_usec) / 1000;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace Core
}  // namespace Quorvane
