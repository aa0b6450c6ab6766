// Sound stays with its pictures. A source video carries a flash and a beep
// made together at 1.000 s (its sound at 48 kHz, so the mix resamples it);
// it is rendered through a template (the video's own sound), its sound is
// played as the caller's M4A music, and the video is cut. In each output the
// beep's onset is compared with the time of the flash's picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderCutProcess.h"

using namespace Quorvane::Core;

namespace {

constexpr int kRate = 44100;
constexpr int kFps = 25;

// 64x64 at 25 fps for 3 s, black with one white picture at 1.000 s and a
// 1 kHz beep from 1.000 s for 0.1 s; `tone` adds a quiet 1 kHz tone from
// the first sample.
bool makeFlashAndBeep(const std::string& path, bool tone = false) {
    const std::string beep = std::string("aevalsrc='if(between(t,1,1.1),0.8*sin(2*PI*1000*t),0)") +
                             (tone ? "+0.1*sin(2*PI*1000*t)" : "") + "':s=48000:d=3";
    return qvtest::runFfmpeg({"-f", "lavfi", "-i",
                              "color=c=black:s=64x64:r=25:d=3,drawbox=enable='between(t,1,1.02)':c=white:t=fill",
                              "-f", "lavfi", "-i", beep, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                              "-shortest", path});
}

// Seconds of the first sample louder than the beep's threshold; -1 for none.
double beepOnset(const std::vector<float>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 0.3f) return double(i) / kRate;
    return -1.0;
}

// Index of the first picture whose centre is white; -1 for none.
int flashPicture(const std::string& video) {
    std::string centres;  // one grey byte per picture
    if (!qvtest::runProgram({"ffmpeg", "-v", "error", "-i", video, "-vf", "crop=2:2:31:31,scale=1:1,format=gray",
                             "-f", "rawvideo", "-"},
                            &centres))
        return -1;
    for (size_t k = 0; k < centres.size(); ++k)
        if (static_cast<unsigned char>(centres[k]) > 200) return int(k);
    return -1;
}

// Root-mean-square level of `count` samples from `first`.
double level(const std::vector<float>& samples, size_t first, size_t count) {
    double sum = 0.0;
    for (size_t i = first; i < first + count && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

std::string templateShowing(int start, int in, int duration) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [64, 64], "duration": 75, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "v", "type": 1, "source": "clip", "range": [)" +
           std::to_string(start) + ", " + std::to_string(in) + ", " + std::to_string(duration) +
           R"(], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [64, 64]}]})";
}

// Renders the template in a forked child with the software encoder.
void render(const std::string& folder, const std::string& out, bool retainAudio, const std::string& music) {
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, folder.c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ve_render_process_set_retain_audio_of_video(&handle, retainAudio);
    if (!music.empty()) ve_render_process_set_music_path(&handle, music, false);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    ve_render_process_release(&handle);
}

// The video's own sound, from its start, from inside it (the mixer seeks in
// the file) and placed later on the timeline: the beep starts with the
// flash's picture, within 1 ms.
TEST(SoundOnTime, TheVideosOwnSoundStartsWithItsPicture) {
    struct Case {
        const char* name;
        int start, in;   // the layer's range on the composition, frames
        int flash;       // the composition's picture of the flash
    } cases[] = {
        {"from the video's start", 0, 0, 25},
        {"from 0.48 s into the video", -12, 0, 13},
        {"placed at 0.4 s, inside a mixing block", 10, 10, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TemplateFolder folder("sound_on_time");
        ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
        ASSERT_TRUE(makeFlashAndBeep(folder.file("assets/clip.mp4")));
        ASSERT_TRUE(folder.writeConfig(templateShowing(c.start, c.in, 75 - c.in)));
        qvtest::TempFolder dir;
        const std::string out = dir.file("video.mp4");
        render(folder.path(), out, true, "");
        ASSERT_EQ(flashPicture(out), c.flash);
        EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), double(c.flash) / kFps, 0.001);
    }
}

// From inside the video, its sound starts at full level: the decoder's first
// frame after the seek is not heard.
TEST(SoundOnTime, TheVideosOwnSoundStartsAtFullLevel) {
    qvtest::TemplateFolder folder("sound_level");
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    ASSERT_TRUE(makeFlashAndBeep(folder.file("assets/clip.mp4"), true));
    ASSERT_TRUE(folder.writeConfig(templateShowing(-12, 0, 75)));
    qvtest::TempFolder dir;
    const std::string out = dir.file("level.mp4");
    render(folder.path(), out, true, "");
    const std::vector<float> samples = qvtest::decodeAudio(out, kRate);
    const double steady = level(samples, 4410, 4410);
    ASSERT_GT(steady, 0.02);
    for (size_t first = 0; first < 4410; first += 441)
        EXPECT_NEAR(level(samples, first, 441), steady, 0.1 * steady) << "from sample " << first;
}

// The caller's M4A music: its encoder delay is not played.
TEST(SoundOnTime, M4aMusicIsNotDelayedByItsEncoderDelay) {
    qvtest::TemplateFolder folder("sound_music");
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    ASSERT_TRUE(makeFlashAndBeep(folder.file("assets/clip.mp4")));
    ASSERT_TRUE(folder.writeConfig(templateShowing(0, 0, 75)));
    qvtest::TempFolder dir;
    const std::string music = dir.file("click.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg({"-i", folder.file("assets/clip.mp4"), "-vn", "-c:a", "aac", "-ar", "44100",
                                   music}));
    const std::string out = dir.file("music.mp4");
    render(folder.path(), out, false, music);
    ASSERT_EQ(flashPicture(out), 25);
    EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), 1.0, 0.001);
}

// A cut's beep starts with its flash, wherever the cut starts (on a picture
// of the source).
TEST(SoundOnTime, ACutsSoundStaysWithItsPictures) {
    qvtest::TempFolder dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeFlashAndBeep(clip));
    for (const float start : {0.0f, 0.28f, 0.52f, 0.76f}) {
        SCOPED_TRACE(start);
        const std::string out = dir.file("cut" + std::to_string(int(start * 100)) + ".mp4");
        unsigned long handle = 0;
        ASSERT_EQ(ve_create_render_cut_process(&handle, clip, out, kRenderCutVideo), 0);
        ve_render_cut_process_set_size(&handle, 64, 64);
        ve_render_cut_process_set_start_time(&handle, -start);
        ve_render_cut_process_set_duration(&handle, 2.0f);
        ASSERT_EQ(ve_render_cut_process_start(&handle), 0);
        ve_render_cut_process_release(&handle);
        const int flash = flashPicture(out);
        ASSERT_EQ(flash, int(std::lround((1.0f - start) * kFps)));
        EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), double(flash) / kFps, 0.001);
    }
}

}  // namespace
