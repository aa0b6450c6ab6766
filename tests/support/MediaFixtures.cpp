/*
 * Runs external programs and produces media for tests, as files or as altered byte strings.
 * runProgram forks, captures both output streams and succeeds only on exit code 0; runFfmpeg adds
 * common options, and the image and video makers build on it. standInFfmpeg changes PATH, where
 * execvp looks programs up, so later ffmpeg runs of this process start its script. The with...
 * helpers patch a copy of a container or JPEG held in memory and return it.
 */
#include "MediaFixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavutil/frame.h>
}

namespace qvtest {

namespace {

// Holds the standard error of the latest runProgram call. lastProgramErrors returns a reference to
// it, so a caller that needs the text beyond the next run must copy it. There is no lock around
// it.
std::string gLastErrors;

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
    return out;
}

}  // namespace

bool runProgram(const std::vector<std::string>& argv, std::string* output) {
    gLastErrors.clear();
    if (argv.empty()) return false;
    // Standard error goes to a temporary file so that neither pipe can fill up.
    char errName[] = "/tmp/qvmedia-err-XXXXXX";
    // The name is removed at once; the open descriptor keeps the data until the last close, so no
    // exit path leaves a file behind.
    int errFd = ::mkstemp(errName);
    if (errFd < 0) return false;
    ::unlink(errName);
    int outPipe[2];
    if (::pipe(outPipe) != 0) {
        ::close(errFd);
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(errFd);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }
    // The child leaves this block only through exec or _exit. Returning would run the rest of the
    // test a second time; 127 makes the parent report failure when the program cannot be started.
    if (pid == 0) {
        // Standard input is empty, so a program that reads it cannot wait on the terminal of the
        // test run.
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errFd, 2);
        ::close(outPipe[0]);
        ::alarm(120);  // a stuck program ends instead of holding the test
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    // The parent's write end has to be closed before this, or the read would never see the end.
    // Draining comes before waitpid because a program blocked on a full pipe would not exit.
    std::string out = drain(outPipe[0]);
    ::close(outPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::lseek(errFd, 0, SEEK_SET);
    // The child wrote through the same file offset, which therefore stood at the end until the
    // rewind above.
    gLastErrors = drain(errFd);
    ::close(errFd);
    if (output) *output = out;
    // A program ended by a signal, such as that of the alarm, did not exit normally and counts as
    // failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string& lastProgramErrors() { return gLastErrors; }

bool runFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

// Each value becomes two bytes, high byte first: 258 gives 01 02 and -2 gives FF FE. Bits above
// the low 16 are dropped.
std::string samples16(const std::vector<int>& values) {
    std::string out;
    for (int v : values) {
        out += char((v >> 8) & 0xFF);
        out += char(v & 0xFF);
    }
    return out;
}

// raw must match the size and pixel format given. It is first stored as path + ".raw", which stays
// beside the image.
bool imageFromRaw(const std::string& path, const std::string& raw, const std::string& pixelFormat,
                  int width, int height) {
    const std::string rawPath = path + ".raw";
    std::FILE* file = std::fopen(rawPath.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(raw.data(), 1, raw.size(), file) == raw.size();
    if (std::fclose(file) != 0 || !written) return false;
    return runFfmpeg({"-f", "rawvideo", "-pix_fmt", pixelFormat, "-s",
                      std::to_string(width) + "x" + std::to_string(height), "-i", rawPath,
                      "-frames:v", "1", "-pix_fmt", pixelFormat, path});
}

// One second at 10 frames per second is joined to one at 50, so the spacing changes from 100 ms to
// 20 ms, or the other way round with slowLast. The parts share codec, size and pixel format,
// because the join copies the packets without encoding again.
bool makeVariableRateVideo(const TempFolder& dir, const std::string& name, bool slowLast) {
    const std::string red = dir.file("vfr-red.mkv");
    const std::string green = dir.file("vfr-green.mkv");
    const std::string list = dir.file("vfr-list.txt");
    if (!runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=10:d=1", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", red}) ||
        !runFfmpeg({"-f", "lavfi", "-i", "color=c=green:s=64x48:r=50:d=1", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", green}))
        return false;
    FILE* f = std::fopen(list.c_str(), "w");
    if (!f) return false;
    const std::string& first = slowLast ? green : red;
    const std::string& second = slowLast ? red : green;
    std::fprintf(f, "file '%s'\nfile '%s'\n", first.c_str(), second.c_str());
    std::fclose(f);
    return runFfmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", dir.file(name)});
}

// Each name must equal a kind in the table of makeGrowingVideo, which returns an empty string for
// a name it does not find.
const char* const kGrowingVideoKinds[5] = {"av1", "vp9 alpha", "h264", "hevc", "hevc ts"};

// The picture size changes in mid-stream: 0.4 s at 25 frames per second gives 10 pictures of
// 64x48, then 0.08 s gives 2 of 128x96. The path of the joined file is returned, or an empty
// string when an ffmpeg run fails.
std::string makeGrowingVideo(const TempFolder& dir, const std::string& kind, const std::string& name) {
    const std::vector<std::string> x265{"-c:v", "libx265", "-preset", "ultrafast", "-g", "5", "-x265-params",
                                        "log-level=error"};
    const struct {
        const char* kind;
        std::vector<std::string> encode;
        const char* suffix;
        bool bytes;  // joined byte by byte, else by the concat demuxer
    } kinds[] = {
        {"av1", {"-c:v", "libaom-av1", "-cpu-used", "8", "-g", "5"}, ".mkv", false},
        {"vp9 alpha", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime", "-g", "5"}, ".webm", false},
        {"h264", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "5"}, ".h264", true},
        {"hevc", x265, ".hevc", true},
        {"hevc ts", x265, ".ts", true},
    };
    for (const auto& k : kinds) {
        if (kind != k.kind) continue;
        const std::string first = dir.file(name + "-1" + k.suffix), second = dir.file(name + "-2" + k.suffix);
        const std::string joined = dir.file(name + k.suffix);
        for (const auto& part : {std::make_pair(first, "testsrc2=s=64x48:r=25:d=0.4"),
                                 std::make_pair(second, "testsrc2=s=128x96:r=25:d=0.08")}) {
            std::vector<std::string> args{"-f", "lavfi", "-i", part.second};
            args.insert(args.end(), k.encode.begin(), k.encode.end());
            args.push_back(part.first);
            if (!runFfmpeg(args)) return std::string();
        }
        // Raw H.264 and HEVC streams and transport streams can be continued by appending bytes.
        // Matroska and WebM have a file header and their own timestamps, so those go through the
        // concat demuxer.
        if (k.bytes) {
            std::ofstream(joined, std::ios::binary) << std::ifstream(first, std::ios::binary).rdbuf()
                                                    << std::ifstream(second, std::ios::binary).rdbuf();
            return joined;
        }
        const std::string list = dir.file(name + ".txt");
        std::ofstream(list) << "file '" << first << "'\nfile '" << second << "'\n";
        // The joined WebM states its alpha as the parts did.
        const bool alpha = kind == "vp9 alpha";
        if (!runFfmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", "-metadata:s:v:0", std::string("alpha_mode=") + (alpha ? "1" : "0"), joined}))
            return std::string();
        return joined;
    }
    return std::string();
}

// The script answers -version with success. In other calls the empty loop leaves the last
// argument, the output path, in "last"; the script writes a partial file there, prints the
// messages and exits with 1.
const char* const kFailingMux =
    "case \"$1\" in -version) exit 0;; esac\n"
    "for last; do :; done\n"
    "printf partial > \"$last\"\n"
    "echo 'av_interleaved_write_frame(): No space left on device' >&2\n"
    "echo 'Error initializing output stream 0:0 --' >&2\n"
    "echo '    Last message repeated 1 times' >&2\n"
    "echo 'Conversion failed!' >&2\n"
    "exit 1\n";

bool standInFfmpeg(const TempFolder& folder, const std::string& body) {
    const std::string bin = folder.file("bin");
    // An existing folder is accepted, so a second call with the same folder replaces the script.
    if (mkdir(bin.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const std::string program = bin + "/ffmpeg";
    FILE* f = fopen(program.c_str(), "w");
    if (!f) return false;
    const bool written = fprintf(f, "#!/bin/sh\n%s", body.c_str()) > 0;
    if (fclose(f) != 0 || !written || chmod(program.c_str(), 0755) != 0) return false;
    const char* path = getenv("PATH");
    // The folder goes in front and the old PATH stays behind it, so the script's own commands are
    // still found. The change lasts for the process.
    return setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1) == 0;
}

std::string pngChunk(const std::string& type, const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    // The checksum covers the type and the data but not the length.
    for (unsigned char b : type + data) {
        crc ^= b;
        // Subtracting the low bit from 0 gives all ones or all zeros, which applies the polynomial
        // only when that bit is set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    const auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // An empty "IEND" chunk comes out as 12 bytes: a zero length, the type, and AE 42 60 82.
    return be((uint32_t)data.size()) + type + data + be(crc);
}

std::string withGarbledMediaData(const std::string& iso) {
    std::string out = iso;
    const size_t at = out.find("mdat");
    if (at == std::string::npos || at < 4) return out;
    // The 32-bit box size sits before the name and counts from its own first byte. With size 108
    // and "mdat" at 44, bytes 48 to 147 are overwritten.
    const size_t size = (size_t)(unsigned char)out[at - 4] << 24 | (size_t)(unsigned char)out[at - 3] << 16 |
                        (size_t)(unsigned char)out[at - 2] << 8 | (size_t)(unsigned char)out[at - 1];
    const size_t end = std::min(out.size(), at - 4 + size);
    // The length stays the same, so offsets stored elsewhere in the file still point to the same
    // places.
    for (size_t i = at + 4; i < end; ++i) out[i] = (char)(i % 7 ? 0xFF : 0x00);
    return out;
}

std::string withDisplayMatrix(const std::string& iso, int a, int b, int c, int d) {
    std::string out = iso;
    const size_t at = out.find("tkhd");
    if (at == std::string::npos || at + 8 > out.size()) return out;
    // After version and flags: times, track id and duration (32 or 64 bits
    // by the version), then reserved, layer, group, volume, reserved.
    const size_t matrix = at + 8 + (out[at + 4] == 1 ? 32 : 20) + 16;
    if (matrix + 36 > out.size()) return out;
    // a, b, u, c, d, v, x, y, w: 16.16 but u, v, w in 2.30.
    const int64_t values[9] = {int64_t(a) * 65536, int64_t(b) * 65536, 0, int64_t(c) * 65536, int64_t(d) * 65536, 0,
                               0, 0, int64_t(1) << 30};
    for (int i = 0; i < 9; ++i) {
        // Negative entries become two's complement: -1 is -65536, stored as FF FF 00 00.
        const uint32_t v = static_cast<uint32_t>(values[i]);
        for (int k = 0; k < 4; ++k) out[matrix + size_t(i) * 4 + size_t(k)] = static_cast<char>(v >> (24 - 8 * k));
    }
    return out;
}

// The input must begin with the two-byte SOI marker followed by another segment, since the bytes
// after it are read without a length check.
std::string withExifOrientation(const std::string& jpeg, int orientation) {
    const unsigned char tiff[] = {
        'I', 'I', 42, 0, 8, 0, 0, 0,  // little-endian TIFF header, IFD at 8
        1, 0,                          // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0,  // tag 274 (Orientation), SHORT, count 1
        (unsigned char)orientation, 0, 0, 0,
        0, 0, 0, 0,                    // no next IFD
    };
    std::string payload = std::string("Exif\0\0", 6) + std::string((const char*)tiff, sizeof tiff);
    std::string segment = "\xFF\xE1";
    // The segment length includes its own two bytes but not the marker: 6 + 26 bytes of payload
    // give 34, stored as 00 22.
    size_t length = payload.size() + 2;
    segment += (char)(length >> 8);
    segment += (char)(length & 0xFF);
    segment += payload;
    // SOI, then the APP0 segment when present.
    size_t at = 2;
    // An APP0 segment stays first. Its length leaves out the marker, so a length of 16 puts the
    // new segment at 4 + 16 = 20.
    if ((unsigned char)jpeg[2] == 0xFF && (unsigned char)jpeg[3] == 0xE0)
        at = 4 + (((unsigned char)jpeg[4] << 8) | (unsigned char)jpeg[5]);
    return jpeg.substr(0, at) + segment + jpeg.substr(at);
}

// The caller frees the frame with av_frame_free. The pixels are not initialized.
AVFrame* newPicture(int format, int width, int height) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // av_frame_free also sets the pointer to null, so a failed allocation returns null here.
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
}

}  // namespace qvtest
