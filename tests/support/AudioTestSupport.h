// Helpers of the audio tests: temporary folders, WAV fixtures, running the
// ffmpeg program (argv, no shell) and simple test sources.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "audio/PositionableAudioSource.h"

// POSIX leaves this declaration to the program; run() passes it on, so a spawned program sees the
// test's own environment.
extern char** environ;

namespace QvAudioTest {

class TempDir {
    qvtest::TempFolder folder{"audio"};

public:
    // Initialised from folder, so it must stay declared after it: members are built in declaration
    // order.
    std::string path = folder.path();
    std::string file(const std::string& name) const { return path + "/" + name; }

    // Runs a program without a shell; stderr goes to errPath when given.
    static int run(const std::vector<std::string>& args, const std::string& errPath = "") {
        // The pointers lead into the strings of args, which outlive the call. args needs at least
        // the program's name, since argv[0] is what gets looked up on PATH.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // posix_spawnp returns an error number instead of setting errno, so anything but 0 means
        // that no child was started and there is nothing to wait for.
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) < 0) return -1;
        // An exit code of 3 comes back as 3; a child ended by a signal gives -1, the same as a
        // failed start.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// 16-bit PCM WAV; sample(frame, channel) gives each value.
inline bool writeWav(const std::string& path, int rate, int channels, int frames,
                     const std::function<int16_t(int, int)>& sample) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // Header fields go out in the machine's byte order, which matches WAV on a little-endian one.
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    const uint32_t dataBytes = uint32_t(frames) * uint32_t(channels) * 2u;
    fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. 100 stereo frames hold 400 data bytes, so 436 is written.
    u32(36 + dataBytes);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    u32(uint32_t(rate) * uint32_t(channels) * 2u);
    u16(uint16_t(channels * 2));
    u16(16);
    fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<int16_t> frame(static_cast<size_t>(channels));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) frame[size_t(c)] = sample(i, c);
        fwrite(frame.data(), 2, size_t(channels), f);
    }
    fclose(f);
    return true;
}

// Ramp fixture: sample k holds k mod 32768 (read back as that / 32768).
inline int16_t ramp(int k) { return int16_t(k % 32768); }
// Exact in a float: 15 bits divided by a power of two, so tests may compare for equality. 32767
// gives just under 1, and 32768 starts again at 0.
inline float rampValue(int64_t k) { return float(k % 32768) / 32768.0f; }

// A positionable source of a constant value that records its positions.
class ConstantSource : public Quorvane::Audio::PositionableAudioSource {
public:
    ConstantSource(float v, int64_t length) : value(v), total(length) {}
    void prepareToPlay(int, double) override { ++prepareCount; }
    void releaseResources() override {}
    void getNextAudioBlock(const Quorvane::Audio::AudioSourceChannelInfo& info) override {
        for (int c = 0; c < info.buffer->getNumChannels(); ++c) {
            float* d = info.buffer->getWritePointer(c, info.startSample);
            // With total 100 and position 90, a block of 20 gets 10 samples of the value and 10
            // zeros; when looping, all 20 get the value.
            for (int i = 0; i < info.numSamples; ++i) d[i] = (position + i < total || loop) ? value : 0.0f;
        }
        // Keeps counting past total, looping or not; it is not wrapped.
        position += info.numSamples;
    }
    void setNextReadPosition(int64_t p) override {
        position = p;
        // Explicit seeks are logged here; the advance made by reading a block is not.
        positionsSet.push_back(p);
    }
    int64_t getNextReadPosition() const override { return position; }
    int64_t getTotalLength() const override { return total; }
    bool isLooping() const override { return loop; }
    void setLooping(bool l) override { loop = l; }

    float value;
    int64_t total;
    int64_t position = 0;
    bool loop = false;
    int prepareCount = 0;
    std::vector<int64_t> positionsSet;
};

}  // namespace QvAudioTest

namespace QvAudioTest {

// A plain source whose sample k of channel c is fn(k, c); counts what it
// delivered. A null function delivers cleared (all-zero) regions.
class FunctionSource : public Quorvane::Audio::AudioSource {
public:
    // The destructor writes through deletedFlag, so the flag must outlive the source.
    explicit FunctionSource(std::function<float(int64_t, int)> f, bool* deletedFlag = nullptr)
        : fn(std::move(f)), deleted(deletedFlag) {}
    ~FunctionSource() override {
        if (deleted != nullptr) *deleted = true;
    }
    void prepareToPlay(int, double) override { ++prepared; }
    void releaseResources() override { ++released; }
    void getNextAudioBlock(const Quorvane::Audio::AudioSourceChannelInfo& info) override {
        if (!fn) {
            info.clearActiveBufferRegion();
        } else {
            for (int c = 0; c < info.buffer->getNumChannels(); ++c) {
                float* d = info.buffer->getWritePointer(c, info.startSample);
                for (int i = 0; i < info.numSamples; ++i) d[i] = fn(delivered + i, c);
            }
        }
        // Advanced after the channel loop, so the channels of a block share the same sample
        // numbers and the next block carries on from there. Preparing or releasing doesn't reset
        // it.
        delivered += info.numSamples;
    }

    std::function<float(int64_t, int)> fn;
    bool* deleted;
    int64_t delivered = 0;
    int prepared = 0;
    int released = 0;
};

}  // namespace QvAudioTest
