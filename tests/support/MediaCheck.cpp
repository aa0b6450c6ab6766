/*
 * Reads back written media and observes file use, so that tests can check both. The probe and
 * decode functions run ffprobe or ffmpeg through runProgram and parse its standard output; they
 * ignore its result, so a failed run shows as empty or short data. The other helpers start no
 * program: adtsFrameCount walks bytes in memory, FileOpens drains inotify events, and
 * descriptorsOn and bytesReadSoFar read /proc.
 */
#include "MediaCheck.h"

#include <dirent.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvtest {

std::vector<std::string> filesBeside(const std::string& output) {
    namespace fs = std::filesystem;
    const fs::path path(output);
    // The added dot keeps the output itself out of the list: for "a.mp4" the prefix "a.mp4."
    // matches "a.mp4.tmp" but not "a.mp4".
    const std::string prefix = path.filename().string() + ".";
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 || name.compare(0, 3, "qv-") == 0) names.push_back(name);
    }
    return names;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::map<std::string, std::string> probeStream(const std::string& path, const std::string& stream,
                                               const std::string& entries, bool countFrames) {
    std::vector<std::string> args{"ffprobe", "-v", "error", "-select_streams", stream};
    if (countFrames) args.push_back("-count_frames");
    args.insert(args.end(), {"-show_entries", entries, "-of", "default=nw=1", path});
    std::string out;
    runProgram(args, &out);
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        // Splits at the first "=", so a value may contain more of them. A key printed twice keeps
        // its last value.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::vector<std::string> probeFrameValues(const std::string& path, const std::string& stream,
                                          const std::string& entry) {
    std::string out;
    runProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                "frame=" + entry, "-of", "default=nw=1:nk=1", path},
               &out);
    std::vector<std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) values.push_back(line);
    return values;
}

double probeDuration(const std::string& path) {
    std::string out;
    runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                "default=nw=1:nk=1", path},
               &out);
    return out.empty() ? -1.0 : atof(out.c_str());
}

std::vector<uint8_t> decodeVideoFrame(const std::string& path, int index,
                                      const std::string& pixelFormat, const std::string& decoder) {
    std::vector<std::string> args{"ffmpeg", "-v", "error"};
    // Before -i the option picks the decoder; after it, it would pick an encoder.
    if (!decoder.empty()) args.insert(args.end(), {"-c:v", decoder});
    // The comma inside eq() is escaped because a bare one would end the filter. Frames count from
    // 0, and an index past the end leaves the result empty.
    args.insert(args.end(), {"-i", path, "-vf", "select=eq(n\\," + std::to_string(index) + ")",
                             "-vsync", "0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                             pixelFormat, "-"});
    std::string out;
    runProgram(args, &out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

int adtsFrameCount(const std::string& bytes) {
    size_t offset = 0;
    int frames = 0;
    while (offset + 7 <= bytes.size()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
        // The mask tests the rest of the sync word and the two layer bits, and leaves the MPEG
        // version and checksum bits free: 0xF1 and 0xF9 both pass.
        if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return -1;
        // The 13 bits lie across three bytes: two low bits, eight bits, three high bits. With 0 in
        // the low bits of p[3], p[4] = 0x2E and p[5] = 0x60 the length is 368 + 3 = 371, header
        // included.
        size_t length = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
        // A frame cannot be shorter than its 7-byte header, and a length of 0 would keep the loop
        // in place forever.
        if (length < 7) return -1;
        offset += length;
        ++frames;
    }
    // A cut last frame or stray bytes leave the offset off the end. Empty input counts as 0
    // frames.
    return offset == bytes.size() ? frames : -1;
}

std::vector<float> decodeAudio(const std::string& path, int rate, int channel) {
    std::string out;
    runProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-af", "pan=mono|c0=c" + std::to_string(channel), "-ar",
                std::to_string(rate), "-f", "f32le", "-"},
               &out);
    // The division drops a trailing partial sample. The bytes are copied as they are, which
    // assumes a little-endian host.
    std::vector<float> samples(out.size() / sizeof(float));
    memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
    return samples;
}

// Column X belongs to bit X/8 of picture number N. Picture 5 has bars 0 and 2 white, at x = 0 to 7
// and 16 to 23. Only eight bits are drawn, so picture 256 looks like picture 0.
const char* const kNumberedPictures =
    "format=yuv420p,geq=lum='if(bitand(N\\,pow(2\\,floor(X/8)))\\,235\\,16)':cb=128:cr=128";

std::vector<int> pictureNumbers(const std::string& path, const std::string& filter) {
    constexpr int kWidth = 64, kHeight = 48;
    std::string raw;
    // Scaling back to 64 x 48 puts each bar at its 8-pixel place again, whatever size the file
    // has.
    const std::string scale = "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ",format=gray";
    runProgram({"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf",
                filter.empty() ? scale : filter + "," + scale, "-f", "rawvideo", "-"},
               &raw);
    std::vector<int> numbers;
    const size_t bytes = size_t(kWidth) * kHeight;
    for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
        const auto* picture = reinterpret_cast<const unsigned char*>(raw.data()) + at;
        int number = 0;
        for (int bit = 0; bit < 8 && number >= 0; ++bit) {
            // The middle of the bar, away from its edges' chroma and scaling.
            long sum = 0;
            for (int y = kHeight / 4; y < kHeight * 3 / 4; ++y)
                for (int x = 8 * bit + 2; x < 8 * bit + 6; ++x) sum += picture[y * kWidth + x];
            // The sum covers rows 12 to 35 and four columns, 96 samples, which is the divisor.
            const double grey = double(sum) / (kHeight / 2 * 4);
            // White adds the bit and dark leaves it clear. A mean above 70 and up to 180 is
            // neither, and the -1 also ends the bit loop.
            if (grey > 180.0) number |= 1 << bit;
            else if (grey > 70.0) number = -1;
        }
        numbers.push_back(number);
    }
    return numbers;
}

FileOpens::FileOpens(const std::string& path) {
    // Non-blocking, so that count() can drain the queue and stop instead of waiting for the next
    // event.
    mFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Reads and closes between opens keep the kernel from folding two opens
    // into one event.
    if (mFd >= 0 && inotify_add_watch(mFd, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE) < 0) {
        close(mFd);
        mFd = -1;
    }
}

FileOpens::~FileOpens() {
    if (mFd >= 0) close(mFd);
}

int FileOpens::count() {
    if (mFd < 0) return -1;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = read(mFd, events, sizeof events);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++mCount;
            // Events vary in size: a header and then len bytes of name. Stepping by the header
            // alone would misread the next one.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return mCount;
}

int descriptorsOn(const std::string& path) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    char wanted[PATH_MAX];
    // The links in /proc hold resolved paths, so symbolic links in the argument are resolved
    // before comparing. A path that does not resolve is compared as given.
    if (!realpath(path.c_str(), wanted)) std::snprintf(wanted, sizeof wanted, "%s", path.c_str());
    int found = 0;
    while (const dirent* entry = readdir(dir)) {
        char link[PATH_MAX];
        const std::string name = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminator, so one byte is kept free for it. Entries that are not
        // links, such as "." and "..", fail here and are skipped.
        const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = 0;
        if (std::strcmp(link, wanted) == 0) ++found;
    }
    closedir(dir);
    return found;
}

long long bytesReadSoFar() {
    FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return -1;
    long long value = -1;
    char line[128];
    // rchar counts the bytes that read calls returned, including those served from the page cache.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "rchar: %lld", &value) == 1) break;
    std::fclose(f);
    return value;
}

}  // namespace qvtest
