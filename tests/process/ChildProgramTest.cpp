// The program a render child executes after its fork: it is found beside the
// library, loads the very library it is handed and refuses anything but a
// record of its own library's build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "common/QVCommon.h"
#include "foundation/FlatRecord.h"
#include "gl/GLTexture.h"
#include "gl/YuvPlanesPass.h"
#include "ChildProcess.h"
#include "FontFixtures.h"
#include "Locales.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "TempFolder.h"
#include "TemplateFixture.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "scripting/ScriptManager.h"
#include "tasks/ChildProgram.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/RenderTask.h"
#include "tasks/TaskResult.h"

namespace fs = std::filesystem;
using Quorvane::Core::FlatWriter;

namespace {

// A record file made by `fill`, its descriptor left open across exec.
int recordFile(const std::function<void(FlatWriter&)>& fill) {
    FlatWriter record;
    fill(record);
    const int fd = Quorvane::Core::writeFlatRecordFile(record, "child-program-test");
    if (fd >= 0) fcntl(fd, F_SETFD, 0);
    return fd;
}

TEST(ChildProgram, IsFoundBesideTheLibrary) {
    const std::string& program = ChildProgram::path();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(fs::path(program).filename(), "qv-render-child");
    EXPECT_EQ(fs::path(program).parent_path().filename(), "quorvane");
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
}

// The library this test process loaded, which its program loads too.
TEST(ChildProgram, PinsTheLibraryItWasLoadedFromWithItsBuildId) {
    ASSERT_FALSE(ChildProgram::library().empty());
    EXPECT_EQ(ChildProgram::library()[0], '/');
    EXPECT_EQ(fs::path(ChildProgram::path()).parent_path().parent_path(), fs::path(ChildProgram::library()).parent_path());
    EXPECT_EQ(ChildProgram::buildId().size(), 40u) << ChildProgram::buildId();
}

// Run by hand, or handed a record that is not its own library's whole render,
// image or cut record, the program says so and ends with 2, rendering
// nothing. Handed a library it cannot load, or that is not its caller's
// build, it ends with 126 and says why in the note it was handed as well.
TEST(ChildProgram, RefusesWhatNoStartOfItsLibraryHandedIt) {
    const std::string program = ChildProgram::path();
    ASSERT_FALSE(program.empty());
    const std::string library = ChildProgram::library(), build = ChildProgram::buildId();
    qvtest::TempFolder folder("child-program");
    const std::string notALibrary = folder.file("libquorvane.so.2");
    std::ofstream(notALibrary) << "not a library";
    struct Case {
        const char* name;
        std::function<int()> record;  // a descriptor, or -1 for none
        const char* argument;         // when no record is made
        std::string library;          // "" for the program's argv of two
        std::string build;
        int exitCode;
        const char* says;
    };
    const auto theirs = [](const std::function<void(FlatWriter&)>& fill) { return [fill] { return recordFile(fill); }; };
    const auto none = [] { return -1; };
    const Case cases[] = {
        {"no argument", none, nullptr, "", "", 2, "run only by the Quorvane library"},
        {"not a number", none, "abc", library, build, 2, "run only by the Quorvane library"},
        {"standard output", none, "1", library, build, 2, "run only by the Quorvane library"},
        {"a closed descriptor", none, "987", library, build, 2, "cannot be read"},
        {"not a record", theirs([](FlatWriter& r) { r.put(std::string("hello")); }), nullptr, library, build, 2,
         "is not one of this library"},
        {"another library's record",
         theirs([](FlatWriter& r) {
             r.put(std::string("quorvane child record"));
             r.put(std::string("0.0.1-elsewhere"));
             r.put(ChildProgram::buildId());
             r.put(std::string("render"));
         }),
         nullptr, library, build, 2, "is not one of this library"},
        {"a record of another build",
         theirs([](FlatWriter& r) {
             r.put(std::string("quorvane child record"));
             r.put(Quorvane::Core::QVVersion());
             r.put(std::string(40, '0'));
             r.put(std::string("render"));
         }),
         nullptr, library, build, 2, "is not one of this library"},
        {"a render record cut short",
         theirs([](FlatWriter& r) {
             r.put(std::string("quorvane child record"));
             r.put(Quorvane::Core::QVVersion());
             r.put(ChildProgram::buildId());
             r.put(std::string("render"));
         }),
         nullptr, library, build, 2, "cut short"},
        {"a whole header of another role", theirs([](FlatWriter& r) { r = ChildProgram::begin("painting"); }),
         nullptr, library, build, 2, "unknown role painting"},
        {"a render record without the render", theirs([](FlatWriter& r) { r = ChildProgram::begin("render"); }),
         nullptr, library, build, 2, "is not whole"},
        {"an image record without its fork", theirs([](FlatWriter& r) { r = ChildProgram::begin("image"); }),
         nullptr, library, build, 2, "is not whole"},
        {"an image record without the batch",
         theirs([](FlatWriter& r) { r = ChildProgram::beginForked("image", -1, -1); }), nullptr, library, build, 2,
         "is not whole"},
        {"a cut record without the cut", theirs([](FlatWriter& r) { r = ChildProgram::beginForked("cut", -1, -1); }),
         nullptr, library, build, 2, "is not whole"},
        {"a file that is no library", theirs([](FlatWriter& r) { r = ChildProgram::begin("render"); }), nullptr,
         notALibrary, build, ChildProgram::kProgramFailed, "libquorvane.so.2 cannot be loaded: "},
        {"a library without the entry", theirs([](FlatWriter& r) { r = ChildProgram::begin("render"); }), nullptr,
         QV_STUB_ENGINE, build, ChildProgram::kProgramFailed, " is no Quorvane library: "},
        {"the library of another build", theirs([](FlatWriter& r) { r = ChildProgram::begin("render"); }), nullptr,
         library, std::string(40, 'a'), ChildProgram::kProgramFailed,
         " is not the library its caller loaded (its build-id "},
    };
    for (const Case& c : cases) {
        const int fd = c.record();
        const std::string argument = fd >= 0 ? std::to_string(fd) : c.argument ? c.argument : "";
        int note[2];
        ASSERT_EQ(pipe(note), 0);
        const std::string noteText = std::to_string(note[1]);
        const qvtest::ChildResult r = qvtest::runInChild([&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            close(note[0]);
            if (c.library.empty())
                execl(program.c_str(), "qv-render-child", static_cast<char*>(nullptr));
            else
                execl(program.c_str(), "qv-render-child", argument.c_str(), noteText.c_str(), c.library.c_str(),
                      c.build.c_str(), static_cast<char*>(nullptr));
            return 91;
        });
        close(note[1]);
        std::string said;
        char bytes[512];
        for (ssize_t n; (n = read(note[0], bytes, sizeof(bytes))) > 0;) said.append(bytes, static_cast<size_t>(n));
        close(note[0]);
        if (fd >= 0) close(fd);
        EXPECT_TRUE(r.exited) << c.name << "\n" << r.output;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
        if (c.exitCode == ChildProgram::kProgramFailed) {
            ASSERT_FALSE(said.empty()) << c.name;
            EXPECT_EQ(said[0], static_cast<char>(ChildProgram::kProgramFailed)) << c.name;
            EXPECT_NE(said.find(c.says), std::string::npos) << c.name << "\n" << said;
        } else {
            EXPECT_EQ(said, "") << c.name;
        }
    }
}

// What one start did: the child's lines (without the caller's logger's own
// first line, written whatever its level), its output and the picture it
// made (a render's frame 2, an image batch's picture, a cut's video).
struct Start {
    std::string log;
    std::string out;
    std::string picture;
};

// Whether `log` holds `text` with the setting only (`withSetting`) or
// without it only.
std::function<void(const Start&, const Start&)> logShows(const std::string& text, bool withSetting) {
    return [text, withSetting](const Start& without, const Start& with) {
        EXPECT_EQ(without.log.find(text) != std::string::npos, !withSetting) << without.log;
        EXPECT_EQ(with.log.find(text) != std::string::npos, withSetting) << with.log;
    };
}

// The share of the bounding box of the lit pixels (each channel above 128)
// of an RGBA picture that is lit: about 1 for a text of solid boxes.
double solidity(const std::vector<uint8_t>& rgba, int width) {
    int lit = 0, left = width, right = -1, top = -1, bottom = -1;
    const int height = width > 0 ? int(rgba.size() / 4) / width : 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            if (p[0] <= 128 || p[1] <= 128 || p[2] <= 128) continue;
            ++lit;
            left = std::min(left, x);
            right = std::max(right, x);
            if (top < 0) top = y;
            bottom = y;
        }
    return lit ? double(lit) / double((right - left + 1) * (bottom - top + 1)) : 0.0;
}

// A text of the fixture face QvTest, whose glyphs are boxes, fills its box;
// one drawn in any other face does not.
std::function<void(const Start&, const Start&)> drawnInQvTest(int width) {
    return [width](const Start& without, const Start& with) {
        const std::vector<uint8_t> plain = qvtest::decodeVideoFrame(without.picture, 0, "rgba");
        const std::vector<uint8_t> set = qvtest::decodeVideoFrame(with.picture, 0, "rgba");
        ASSERT_FALSE(plain.empty()) << without.log;
        ASSERT_FALSE(set.empty()) << with.log;
        EXPECT_LT(solidity(plain, width), 0.6) << without.log;
        EXPECT_GT(solidity(set, width), 0.9) << with.log;
    };
}

// The first picture of a video (or a picture) with the setting against the
// same without: converted otherwise, within the conversions' difference.
std::function<void(const Start&, const Start&)> convertedOtherwise() {
    return [](const Start& without, const Start& with) {
        const std::vector<uint8_t> plain = qvtest::decodeVideoFrame(without.picture, 0, "rgba");
        const std::vector<uint8_t> set = qvtest::decodeVideoFrame(with.picture, 0, "rgba");
        ASSERT_FALSE(plain.empty()) << without.log;
        ASSERT_EQ(set.size(), plain.size()) << with.log;
        int most = 0;
        for (size_t i = 0; i < set.size(); ++i) most = std::max(most, std::abs(int(set[i]) - int(plain[i])));
        EXPECT_GT(most, 0);
        EXPECT_LE(most, Quorvane::Core::YuvPlanesPass::kLevelsFromScaler);
    };
}

// The same picture as without the setting.
std::function<void(const Start&, const Start&)> sameAsWithout() {
    return [](const Start& without, const Start& with) {
        const std::vector<uint8_t> plain = qvtest::decodeVideoFrame(without.picture, 0, "rgba");
        ASSERT_FALSE(plain.empty()) << without.log;
        EXPECT_TRUE(qvtest::decodeVideoFrame(with.picture, 0, "rgba") == plain) << with.log;
    };
}

// A process-wide setting a caller makes before a start reaches the program its
// child runs: each is set to a value other than its default in a caller of
// its own, which then starts a render, an image batch or a cut; what the
// child logged or made shows that it used it.
TEST(ChildProgram, TheCallersProcessSettingsReachTheChild) {
    ASSERT_FALSE(ChildProgram::path().empty());
    qvtest::TempFolder folder("settings");
    qvtest::TemplateFolder tpl("settings");
    ASSERT_TRUE(tpl.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}})));
    const std::string clip = folder.file("clip.mp4"), photo = folder.file("photo.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:d=0.4:r=25", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", clip}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=128x48", "-frames:v", "1", photo}));
    ASSERT_EQ(mkdir(folder.file("filter").c_str(), 0755), 0);
    std::ofstream(folder.file("filter/config.json"))
        << R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
  "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
    "layers": [{"uuid": "tint", "type": 1, "source": "tint", "range": [0, 0, 30],
                "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "tint", "type": 4, "name": "#80FF0000", "size": [100, 100]}]})";
    // The clip inset in a black frame, drawn.
    qvtest::TemplateFolder video("settings_video");
    ASSERT_TRUE(video.writeFile("assets/clip.mp4", qvtest::readAll(clip)));
    ASSERT_TRUE(video.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [80, 64], "duration": 10, "fps": 25, "bg": "#000000",
    "layers": [{"uuid": "clip", "type": 1, "source": "clip", "range": [0, 0, 10],
                "transform": {"a": [0, 0], "p": [8, 8]}}]}],
  "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [64, 48]}]})"));
    // A white "W" on black in the face of the family QvTest, and one in no
    // face named: a render's template and an image's filter of each.
    const auto writeText = [](qvtest::TemplateFolder& text, int type, bool named) {
        return text.writeFile("datas/title.json",
                              std::string(R"({"text_property": {"default": "W", "size": 30, "fill": "#FFFFFFFF")") +
                                  (named ? R"(, "font_family": "QvTest")" : "") + "}}") &&
               text.writeConfig(R"({"type": )" + std::to_string(type) +
                                R"(, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [128, 48], "duration": 5, "fps": 25, "bg": "#000000",
    "layers": [{"uuid": "title", "type": 1, "source": "title", "range": [0, 0, 5],
                "transform": {"a": [0, 0], "p": [4, 36]}}]}],
  "assets": [{"key": "title", "type": 6, "text_anim": "title.json"}]})");
    };
    qvtest::TemplateFolder named("settings_named_font"), unnamed("settings_text");
    qvtest::TemplateFolder namedFilter("settings_named_font_filter"), unnamedFilter("settings_text_filter");
    ASSERT_TRUE(writeText(named, 1, true) && writeText(unnamed, 1, false));
    ASSERT_TRUE(writeText(namedFilter, 4, true) && writeText(unnamedFilter, 4, false));
    // A dynamic template's text, drawn by an external painter that takes a
    // second.
    qvtest::TemplateFolder slot("settings_slot");
    ASSERT_TRUE(slot.writeConfig(qvtest::segmentTemplate()));
    ASSERT_TRUE(slot.writeFile("assets/.made", ""));
    for (const char* picture : {"ph.png", "grey.png"})
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=32x32", "-frames:v", "1",
                                       slot.file(std::string("assets/") + picture)}));
    const std::string painter = folder.file("painter") + "/";
    ASSERT_EQ(mkdir(painter.c_str(), 0755), 0);
    // The shell's own arithmetic: the confined child's painter may run no other program.
    std::ofstream(painter + "VuzoVorudiv") << "#!/bin/sh\ni=0\nwhile [ $i -lt 1000000 ]; do i=$((i + 1)); done\n";
    ASSERT_EQ(chmod((painter + "VuzoVorudiv").c_str(), 0755), 0);
    // Scripts that run for a second of CPU time, and that take 64 MiB.
    ASSERT_EQ(mkdir(folder.file("lua").c_str(), 0755), 0);
    std::ofstream(folder.file("lua/slow.lua"))
        << "function main() local t = os.clock() while os.clock() - t < 1 do end end\n";
    std::ofstream(folder.file("lua/big.lua")) << "function main() local s = string.rep('x', 64 << 20) end\n";
    const auto script = [&](const std::string& name) {
        return [&folder, name](unsigned long* h) {
            ve_render_process_set_lua_main_file(h, folder.file("lua/" + name));
            ve_render_process_set_lua_dir(h, folder.file("lua"));
        };
    };
    // How each road is started: a render of `tpl`, with `more` set first; an
    // image batch through `filter`.
    struct Inputs {
        const qvtest::TemplateFolder* tpl;
        std::function<void(unsigned long*)> more;
        std::string filter;
    };
    const Inputs plain{&tpl, nullptr, folder.file("filter")};
    // Each start answers 0 when it succeeded. A render snaps its frame 2.
    const std::map<std::string, std::function<int(const Inputs&, const std::string& out)>> starts{
        {"render",
         [&](const Inputs& in, const std::string& out) {
             unsigned long handle = 0;
             ve_create_render_process(&handle, in.tpl->path().c_str(), out.c_str(), 0);
             ve_render_process_set_use_hardware_encoder(&handle, false);
             ve_render_process_set_snapshot_dir(&handle, out + "-");
             ve_render_process_set_snapshot_frames(&handle, {2});
             if (in.more) in.more(&handle);
             ve_render_process_start(&handle, nullptr);
             const int error = ve_render_process_error(&handle);
             ve_render_process_release(&handle);
             return error;
         }},
        {"image",
         [&](const Inputs& in, const std::string& out) {
             mkdir(out.c_str(), 0755);
             unsigned long handle = 0;
             ve_create_render_image_process(&handle, {photo}, out + "/");
             ve_render_image_process_add_filter(&handle, in.filter);
             const int result = ve_render_image_process_start(&handle);
             ve_render_image_process_release(&handle);
             return result;
         }},
        {"cut",
         [&](const Inputs&, const std::string& out) {
             unsigned long handle = 0;
             ve_create_render_cut_process(&handle, clip, out, Quorvane::Core::kRenderCutVideo);
             const int result = ve_render_cut_process_start(&handle);
             ve_render_cut_process_release(&handle);
             return result;
         }},
    };
    struct Case {
        const char* setting;
        std::vector<std::string> kinds;
        std::function<void()> set;
        Inputs inputs;
        // The start fails with the setting.
        bool setFails;
        // Given the start without the setting and the one with it.
        std::function<void(const Start& without, const Start& with)> check;
    };
    // Made here once, if the system has no comma locale.
    const std::string noCommaLocale = qvtest::useCommaLocale(folder);
    setlocale(LC_NUMERIC, "C");
    const Case cases[] = {
        // Warnings and errors only: no INFO line of the child's.
        {"the engine's log level", {"render", "image", "cut"}, [] { setLoggerLevel(4); }, plain, false,
         logShows("[INFO]", false)},
        // The encoder's banner is FFmpeg's info.
        {"FFmpeg's log level", {"render", "cut"}, [] { av_log_set_level(AV_LOG_WARNING); }, plain, false,
         logShows("[libx264 @", false)},
        // Smaller than any of the pictures: each is refused by name.
        {"the picture budget", {"image", "cut"}, [] { Quorvane::Core::setPictureMemoryBudget(512); }, plain, true,
         logShows("[ERROR]", true)},
        // A script that runs for a second stops at a limit of a fifth.
        {"the script's time limit", {"render"}, [] { Quorvane::Core::ScriptManager::setTimeLimit(0.2); },
         {&tpl, script("slow.lua"), ""}, false, logShows("script time limit exceeded", true)},
        {"the script's heap limit", {"render"},
         [] { Quorvane::Core::ScriptManager::setHeapLimit(size_t(16) << 20); }, {&tpl, script("big.lua"), ""}, false,
         logShows("not enough memory", true)},
        // Pictures drawn from their planes, not converted by the scaler.
        {"the YUV drawing", {"render"},
         [] { Quorvane::Core::YuvPlanesPass::setUse(Quorvane::Core::YuvPlanesPass::Use::kAlways); },
         {&video, nullptr, ""}, false, convertedOtherwise()},
        // The family QvTest is registered after DejaVu Sans.
        {"fonts registered", {"render", "image"},
         [] {
             Quorvane::Core::RenderSettings::loadFontFile(qvtest::dejaVuFolder() + "/DejaVuSans.ttf");
             Quorvane::Core::RenderSettings::loadFontFile(qvtest::fixtureFont("QvTest.ttc"));
         },
         {&named, nullptr, namedFilter.path()}, false, drawnInQvTest(128)},
        // Without it DejaVu Sans, the first registered face, would be.
        {"the default font", {"render", "image"},
         [] {
             Quorvane::Core::RenderSettings::loadFontFile(qvtest::dejaVuFolder() + "/DejaVuSans.ttf");
             Quorvane::Core::RenderSettings::setDefaultFont(qvtest::fixtureFont("QvTest.ttc"));
         },
         {&unnamed, nullptr, unnamedFilter.path()}, false, drawnInQvTest(128)},
        // A render with fonts registered does not look for the system's.
        {"the system's fonts", {"render"}, [] { ve_render_process_load_sys_font(); }, plain, false,
         logShows("No font folder: the system's fonts are used", false)},
        // A painter of a second is ended at a limit of 300 ms.
        {"the painter's time limit", {"render"}, [] { Quorvane::Core::RenderTask::sPainterTimeoutMs = 300; },
         {&slot,
          [&painter, &slot](unsigned long* h) {
              ve_render_process_set_vuzovorudiv_path(h, painter);
              ve_render_process_set_replaceable_files(h, {slot.file("assets/grey.png")}, false);
              ve_render_process_set_dynamic_sub_texts(h, R"([{"d_key_prefix":"dtext1.1","d_texts":["A"]}])");
          },
          ""},
         false, logShows("did not end within 300 ms, killed", true)},
        // The child writes and reads its numbers with a point all the same.
        {"a comma locale", {"render", "image", "cut"}, [&folder] { qvtest::useCommaLocale(folder); }, plain, false,
         sameAsWithout()},
        // The caller's environment, as it stands at the start.
        {"the confinement's switch", {"render", "image", "cut"}, [] { setenv("QV_CONFINE", "off", 1); }, plain,
         false, logShows("Child confinement switched off by QV_CONFINE", true)},
    };
    for (const Case& c : cases) {
        if (std::string(c.setting) == "a comma locale" && !noCommaLocale.empty()) {
            printf("Left out: a comma locale (%s)\n", noCommaLocale.c_str());
            continue;
        }
        for (const std::string& kind : c.kinds) {
            SCOPED_TRACE(std::string(c.setting) + ", " + kind);
            Start runs[2];
            for (const bool set : {false, true}) {
                Start& run = runs[set];
                run.out = folder.file(kind + (set ? "-set" : "-default") + (kind == "image" ? "" : ".mp4"));
                run.picture = kind == "render"  ? run.out + "-2.png"
                              : kind == "image" ? run.out + "/photo.png"
                                                : run.out;
                const qvtest::ChildResult r = qvtest::runInChild([&] {
                    dup2(STDOUT_FILENO, STDERR_FILENO);
                    if (set) c.set();
                    initLogger();
                    return starts.at(kind)(c.inputs, run.out);
                });
                ASSERT_TRUE(r.exited) << r.output;
                EXPECT_EQ(r.exitCode != 0, set && c.setFails) << set << "\n" << r.output;
                // The logger the caller set up is the child's: only the
                // caller announces it.
                const std::string callers = "[" + std::to_string(r.pid) + "] : Logger init";
                std::istringstream in(r.output);
                for (std::string line; std::getline(in, line);)
                    if (line.find(callers) == std::string::npos) run.log += line + "\n";
                EXPECT_EQ(run.log.find("Logger init"), std::string::npos) << r.output;
            }
            c.check(runs[0], runs[1]);
            // This road's outputs and snapshots go before the next setting's.
            std::error_code ignored;
            std::vector<fs::path> made;
            for (const auto& entry : fs::directory_iterator(folder.path(), ignored))
                if (entry.path().filename().string().rfind(kind + "-", 0) == 0) made.push_back(entry.path());
            for (const fs::path& path : made) fs::remove_all(path, ignored);
        }
    }
}

// A render, an image batch and a cut of small inputs, each answering 0 when
// it succeeded.
struct Jobs {
    explicit Jobs(const std::string& name) : folder(name), tpl(name) {
        const std::string clip = folder.file("clip.mp4"), photo = folder.file("photo.png");
        ok = tpl.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}})) &&
             qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:d=0.4:r=25", "-c:v", "libx264", "-pix_fmt",
                                "yuv420p", clip}) &&
             qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1", photo}) &&
             mkdir(folder.file("filter").c_str(), 0755) == 0;
        std::ofstream(folder.file("filter/config.json"))
            << R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
  "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
    "layers": [{"uuid": "tint", "type": 1, "source": "tint", "range": [0, 0, 30],
                "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "tint", "type": 4, "name": "#80FF0000", "size": [100, 100]}]})";
        const std::string templatePath = tpl.path(), filter = folder.file("filter");
        starts["render"] = [templatePath](const std::string& out) {
                 unsigned long handle = 0;
                 ve_create_render_process(&handle, templatePath.c_str(), (out + ".mp4").c_str(), 0);
                 ve_render_process_set_use_hardware_encoder(&handle, false);
                 ve_render_process_start(&handle, nullptr);
                 const int error = ve_render_process_error(&handle);
                 ve_render_process_release(&handle);
                 return error;
             };
        starts["image"] = [photo, filter](const std::string& out) {
                 mkdir(out.c_str(), 0755);
                 unsigned long handle = 0;
                 ve_create_render_image_process(&handle, {photo}, out + "/");
                 ve_render_image_process_add_filter(&handle, filter);
                 const int result = ve_render_image_process_start(&handle);
                 ve_render_image_process_release(&handle);
                 return result;
             };
        starts["cut"] = [clip](const std::string& out) {
                 unsigned long handle = 0;
                 ve_create_render_cut_process(&handle, clip, out + ".mp4", Quorvane::Core::kRenderCutVideo);
                 const int result = ve_render_cut_process_start(&handle);
                 ve_render_cut_process_release(&handle);
                 return result;
             };
    }
    qvtest::TempFolder folder;
    qvtest::TemplateFolder tpl;
    bool ok = false;
    std::map<std::string, std::function<int(const std::string& out)>> starts;
};

// Runs `body` in a caller of its own, its log lines in its output (which
// runInChild flushes).
qvtest::ChildResult inCaller(const std::function<int()>& body, int timeoutSeconds = 60) {
    return qvtest::runInChild(
        [&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            initLogger();
            return body();
        },
        timeoutSeconds);
}

// The lines of `output` after `marker`.
std::string after(const std::string& output, const std::string& marker) {
    const size_t at = output.find(marker);
    return at == std::string::npos ? std::string() : output.substr(at + marker.size());
}

// A setting a caller makes after its first child (which started the host of
// its children) reaches the next child as of that child's start: each is
// changed between a first and a second start in a caller of its own.
TEST(ChildProgram, ASettingMadeAfterTheFirstChildReachesTheNext) {
    ASSERT_FALSE(ChildProgram::path().empty());
    const Jobs jobs("later-settings");
    ASSERT_TRUE(jobs.ok);
    struct Case {
        const char* setting;
        const char* kind;
        std::function<void()> set;
        // The second start's answer, and a text its lines hold (or, with
        // `absent`, do not hold).
        int answer;
        const char* text;
        bool absent;
        // Checked on the second output, when given.
        std::function<bool(const std::string& out)> output;
    };
    const Case cases[] = {
        {"the engine's log level", "image", [] { setLoggerLevel(4); }, 0, "[INFO]", true, nullptr},
        {"an environment variable", "image", [] { setenv("QV_CONFINE", "off", 1); }, 0,
         "Child confinement switched off by QV_CONFINE", false, nullptr},
    };
    const std::string marker = "--- the setting is made\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::string first = jobs.folder.file(std::string(c.kind) + "-first-" + c.setting);
        const std::string second = jobs.folder.file(std::string(c.kind) + "-second-" + c.setting);
        const qvtest::ChildResult r = inCaller([&] {
            if (jobs.starts.at(c.kind)(first) != 0) return 3;
            if (qvtest::hostsOf(getpid()).size() != 1) return 4;
            ssize_t written = write(STDOUT_FILENO, marker.data(), marker.size());
            (void)written;
            c.set();
            return jobs.starts.at(c.kind)(second) == c.answer ? 0 : 5;
        });
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string lines = after(r.output, marker);
        if (*c.text) {
            EXPECT_EQ(lines.find(c.text) == std::string::npos, c.absent) << lines;
        }
        if (c.output) {
            EXPECT_TRUE(c.output(second)) << lines;
        }
    }
}

// Whether no process is the caller's child, running or ended.
bool noChildLeft() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

// Whether process `pid`'s parent is `parent`.
bool parentIs(pid_t pid, pid_t parent) {
    const std::string status = qvtest::readAll("/proc/" + std::to_string(pid) + "/status");
    return status.find("\nPPid:\t" + std::to_string(parent) + "\n") != std::string::npos;
}

// The host that forks a caller's children: one for all of them, with one
// thread, and not the caller's child: after each start the caller has no
// child process, running or ended, while the host serves the next start.
TEST(ChildProgram, OneHostWithoutThreadsForksTheChildren) {
    const Jobs jobs("one-host");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = inCaller([&] {
        std::vector<pid_t> hosts;
        for (const char* kind : {"render", "image", "cut", "image"}) {
            if (jobs.starts.at(kind)(jobs.folder.file(std::string("one-host-") + kind)) != 0) return 3;
            const std::vector<pid_t> now = qvtest::hostsOf(getpid());
            if (now.size() != 1) return 4;
            printf("result %s-childless %d\nresult %s-host-is-child %d\n", kind, noChildLeft(), kind,
                   parentIs(now[0], getpid()));
            if (!hosts.empty() && hosts.back() != now[0]) return 5;
            hosts.push_back(now[0]);
        }
        const std::string proc = "/proc/" + std::to_string(hosts[0]);
        printf("result threads %zu\nresult host %d\n", qvtest::namesIn(proc + "/task").size(), hosts[0]);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << "4: not one host, 5: another host\n" << r.output;
    const auto results = qvtest::resultLines(r.output);
    for (const char* kind : {"render", "image", "cut"}) {
        EXPECT_EQ(results.at(std::string(kind) + "-childless"), "1") << kind << "\n" << r.output;
        EXPECT_EQ(results.at(std::string(kind) + "-host-is-child"), "0") << kind;
    }
    EXPECT_EQ(results.at("threads"), "1");
    const std::string host = results.at("host");
    // Every child was the host's.
    size_t forkedBy = 0;
    for (size_t at = 0; (at = r.output.find("forked by host process " + host, at)) != std::string::npos; ++at)
        ++forkedBy;
    EXPECT_EQ(forkedBy, 1u) << r.output;
    EXPECT_EQ(r.output.find("goes on in a fork"), std::string::npos) << r.output;
}

// A caller that reaps orphans would be its host's parent: its children are
// started from the program, as without a host, told once and without a
// warning, and leave it no process.
TEST(ChildProgram, ACallerThatReapsOrphansHasNoHost) {
    const Jobs jobs("reaper");
    ASSERT_TRUE(jobs.ok);
    const struct {
        const char* name;
        // Makes this process one that reaps orphans; 0 when it is.
        std::function<int()> become;
        bool inNamespace;
    } cases[] = {
        {"a child subreaper", [] { return prctl(PR_SET_CHILD_SUBREAPER, 1); }, false},
        {"its pid namespace's init", [] { return getpid() == 1 ? 0 : -1; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caller = [&] {
            if (c.become() != 0) return 10;
            int failed = 0;
            for (const char* kind : {"render", "image", "cut"})
                failed += jobs.starts.at(kind)(jobs.folder.file(std::string("reaper-") + kind)) != 0;
            printf("result failed %d\nresult childless %d\nresult hosts %zu\n", failed, noChildLeft(),
                   c.inNamespace ? 0 : qvtest::hostsOf(getpid()).size());
            fflush(stdout);
            return 0;
        };
        const qvtest::ChildResult r = inCaller([&] {
            if (!c.inNamespace) return caller();
            if (unshare(CLONE_NEWPID) != 0) {
                printf("result unshare %s\n", strerror(errno));
                return 90;
            }
            const pid_t init = fork();
            if (init == 0) _exit(caller());
            int status = 0;
            while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 11;
        });
        ASSERT_TRUE(r.exited) << r.output;
        if (c.inNamespace && r.exitCode == 90) {
            printf("Left out: %s (no pid namespace: %s)\n", c.name,
                   qvtest::resultLines(r.output)["unshare"].c_str());
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto results = qvtest::resultLines(r.output);
        EXPECT_EQ(results.at("failed"), "0") << r.output;
        EXPECT_EQ(results.at("childless"), "1") << r.output;
        EXPECT_EQ(results.at("hosts"), "0") << r.output;
        EXPECT_EQ(r.output.find("forked by host process"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("[WARNING]"), std::string::npos) << r.output;
        const std::string told = "it reaps orphans";
        const size_t first = r.output.find(told);
        EXPECT_NE(first, std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(told, first + 1), std::string::npos) << r.output;
    }
}

// A caller killed while its host runs a child (which waits before its
// batch, longer than the test does): the host, which is not the caller's
// child, and the child end; nothing is written.
TEST(ChildProgram, ACallerKilledWhileItsHostServesAChildLeavesNoProcess) {
    const Jobs jobs("killed-caller");
    ASSERT_TRUE(jobs.ok);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        RenderProcessSeams::instance().startDelayMicros = 60 * 1000 * 1000;
        _exit(jobs.starts.at("image")(jobs.folder.file("killed")));
    }
    pid_t host = 0, child = 0;
    const bool found = qvtest::within(60, [&] {
        const std::vector<pid_t> hosts = qvtest::hostsOf(caller);
        std::vector<pid_t> children;
        for (const auto& process : qvtest::childrenOf(caller))
            if (process.second == ChildProgram::kChildName) children.push_back(process.first);
        if (hosts.size() != 1 || children.size() != 1) return false;
        host = hosts[0];
        child = children[0];
        return true;
    });
    // Watched from here whatever becomes of their pids.
    const int hostEnd = found ? static_cast<int>(syscall(SYS_pidfd_open, host, 0)) : -1;
    const int childEnd = found ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    const bool hostIsChild = parentIs(host, caller);
    kill(caller, SIGKILL);
    while (waitpid(caller, nullptr, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(found);
    ASSERT_GE(hostEnd, 0);
    ASSERT_GE(childEnd, 0);
    EXPECT_FALSE(hostIsChild);
    const auto ended = [](int end) {
        pollfd p{end, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    EXPECT_TRUE(qvtest::within(15, [&] { return ended(hostEnd) && ended(childEnd); }))
        << "host " << ended(hostEnd) << ", child " << ended(childEnd);
    // Where this process reaps orphans, they are its own.
    for (const pid_t pid : {child, host}) waitpid(pid, nullptr, WNOHANG);
    close(hostEnd);
    close(childEnd);
    EXPECT_FALSE(std::ifstream(jobs.folder.file("killed/photo.png")).good());
}

// A host that dies: a child it was running ends and its start fails, named;
// the next start is not refused (it takes the exec road or a new host), and
// a later one has a host again.
TEST(ChildProgram, AHostThatDiesIsReplaced) {
    const Jobs jobs("host-dies");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = inCaller([&] {
        // The child waits before its batch: the host dies meanwhile.
        RenderProcessSeams::instance().startDelayMicros = 20 * 1000 * 1000;
        pid_t killed = 0;
        // Killed once its child has its handlers (it catches SIGHUP).
        std::thread killer([&] {
            std::vector<pid_t> hosts;
            for (int i = 0; i < 3000; ++i) {
                hosts = qvtest::hostsOf(getpid());
                const auto children = qvtest::childrenOf(getpid());
                if (hosts.size() == 1 && children.size() == 1) {
                    const std::string status = qvtest::readAll("/proc/" + std::to_string(children[0].first) + "/status");
                    const size_t caught = status.find("SigCgt:\t");
                    if (caught != std::string::npos &&
                        std::stoull(status.substr(caught + 8, 16), nullptr, 16) & (1ULL << (SIGHUP - 1)))
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (hosts.size() == 1 && kill(hosts[0], SIGKILL) == 0) killed = hosts[0];
        });
        const auto begin = std::chrono::steady_clock::now();
        const int during = jobs.starts.at("image")(jobs.folder.file("during"));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        killer.join();
        RenderProcessSeams::instance().startDelayMicros = 0;
        const int next = jobs.starts.at("image")(jobs.folder.file("next"));
        const int later = jobs.starts.at("image")(jobs.folder.file("later"));
        const std::vector<pid_t> hosts = qvtest::hostsOf(getpid());
        printf("result killed %d\nresult during %d\nresult took %.1f\nresult next %d\nresult later %d\n"
               "result hosts %zu\nresult new %d\n",
               killed, during, took, next, later, hosts.size(), hosts.size() == 1 && hosts[0] != killed);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto results = qvtest::resultLines(r.output);
    EXPECT_NE(results.at("killed"), "0") << r.output;
    EXPECT_EQ(results.at("during"), "1") << r.output;
    // Not the child's 20 s: it ended with its host.
    EXPECT_LT(std::stod(results.at("took")), 15.0) << r.output;
    EXPECT_NE(r.output.find("ended before child process"), std::string::npos) << r.output;
    EXPECT_EQ(results.at("next"), "0") << r.output;
    EXPECT_EQ(results.at("later"), "0") << r.output;
    EXPECT_EQ(results.at("hosts"), "1") << r.output;
    EXPECT_EQ(results.at("new"), "1") << r.output;
    EXPECT_FALSE(std::ifstream(jobs.folder.file("during/photo.png")).good());
}

// A host that neither greets nor ends (it stops itself before its greeting,
// as one whose dynamic loader waits on a hung file system would hang): the
// start that started it waits for it no longer than a child's start is
// waited for, ends it, and goes on on the program's road, told once with a
// WARNING; a later start waits for no host, and no process is left.
TEST(ChildProgram, AHostThatNeverGreetsIsNotWaitedFor) {
    const Jobs jobs("host-silent");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = inCaller(
        [&] {
            RenderProcessSeams::instance().hostStopsBeforeGreeting = true;
            const int first = jobs.starts.at("image")(jobs.folder.file("first"));
            const int second = jobs.starts.at("image")(jobs.folder.file("second"));
            const int render = jobs.starts.at("render")(jobs.folder.file("render"));
            const bool noneLeft = qvtest::within(10, [] {
                return qvtest::hostsOf(getpid()).empty() && qvtest::childrenOf(getpid()).empty();
            });
            printf("result first %d\nresult second %d\nresult render %d\nresult noneLeft %d\nresult childless %d\n",
                   first, second, render, noneLeft, noChildLeft());
            return 0;
        },
        45);
    ASSERT_TRUE(r.exited) << "the start waited for the silent host\n" << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto results = qvtest::resultLines(r.output);
    EXPECT_EQ(results.at("first"), "0") << r.output;
    EXPECT_EQ(results.at("second"), "0") << r.output;
    EXPECT_EQ(results.at("render"), "0") << r.output;
    EXPECT_EQ(results.at("noneLeft"), "1") << r.output;
    EXPECT_EQ(results.at("childless"), "1") << r.output;
    const std::string told = "[WARNING]";
    const size_t at = r.output.find(told);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Children are started without a host: host process ", at), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("did not greet in", at), std::string::npos) << r.output;
    // Ended by the no-progress window of a child's start, not its start
    // limit: the stopped host makes no progress. The later starts wait for
    // no host (one WARNING).
    EXPECT_NE(r.output.find("(no progress for ", at), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(told, at + 1), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("forked by host process"), std::string::npos) << r.output;
    EXPECT_TRUE(std::ifstream(jobs.folder.file("first/photo.png")).good()) << r.output;
}

// What an exec carries from the caller reaches a child of the host as of
// that child's start, not the host's: the umask, the resource limits, the
// ignored signals, the working folder and the nice value (the environment:
// ASettingMadeAfterTheFirstChildReachesTheNext), each changed after the first
// child, read from /proc while the second child waits before its batch.
TEST(ChildProgram, WhatAnExecCarriesIsTheCallersAtEachStart) {
    const Jobs jobs("carried");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = inCaller([&] {
        if (jobs.starts.at("image")(jobs.folder.file("first")) != 0) return 3;
        umask(027);
        const struct rlimit limit {123456789, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
        signal(SIGUSR2, SIG_IGN);
        if (chdir(jobs.folder.path().c_str()) != 0) return 5;
        errno = 0;
        if (nice(3) == -1 && errno != 0) return 6;
        RenderProcessSeams::instance().startDelayMicros = 3 * 1000 * 1000;
        int second = -1;
        std::thread start([&] { second = jobs.starts.at("image")(jobs.folder.file("second")); });
        std::string proc;
        for (int i = 0; i < 1000 && proc.empty(); ++i) {
            // Once it has taken what it was handed.
            for (const auto& child : qvtest::childrenOf(getpid()))
                if (child.second == "qv-render-child" &&
                    qvtest::readAll("/proc/" + std::to_string(child.first) + "/status").find("Umask:\t0027") !=
                        std::string::npos)
                    proc = "/proc/" + std::to_string(child.first);
            if (proc.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string status = qvtest::readAll(proc + "/status"), limits = qvtest::readAll(proc + "/limits");
        char cwd[4096] = {};
        const ssize_t n = readlink((proc + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
        std::string stat = qvtest::readAll(proc + "/stat");
        start.join();
        auto line = [](const std::string& text, const std::string& key) {
            const size_t at = text.find(key);
            return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
        };
        // The nice value is the 19th field, the 17th after the name.
        std::istringstream fields(stat.empty() ? std::string() : stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 17 && fields >> field; ++i) {
        }
        printf("result found %d\nresult second %d\nresult umask %s\nresult sigign %s\nresult fsize %s\n"
               "result cwd %s\nresult nice %s\n",
               !proc.empty(), second, line(status, "Umask:").c_str(), line(status, "SigIgn:").c_str(),
               line(limits, "Max file size").c_str(), n > 0 ? cwd : "", field.c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto results = qvtest::resultLines(r.output);
    ASSERT_EQ(results.at("found"), "1") << r.output;
    EXPECT_EQ(results.at("second"), "0") << r.output;
    EXPECT_EQ(results.at("umask"), "Umask:\t0027");
    // SIGUSR2 (12) and SIGXFSZ (25), which every child ignores.
    EXPECT_EQ(results.at("sigign"), "SigIgn:\t0000000001000800");
    EXPECT_NE(results.at("fsize").find(" 123456789 "), std::string::npos) << results.at("fsize");
    EXPECT_EQ(results.at("cwd"), jobs.folder.path());
    EXPECT_EQ(results.at("nice"), "3");
}

// A copy of a caller made by a fork without an exec (a pre-forking server's
// worker) has a host of its own: its children are not its parent's host's,
// whose children end with the parent.
TEST(ChildProgram, AForkedCopyOfACallerHasItsOwnHost) {
    const Jobs jobs("copy-host");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = inCaller([&] {
        if (jobs.starts.at("image")(jobs.folder.file("parent")) != 0) return 3;
        const qvtest::ChildResult copy = qvtest::runInChild([&] {
            if (jobs.starts.at("image")(jobs.folder.file("copy")) != 0) return 3;
            return qvtest::hostsOf(getpid()).size() == 1 ? 0 : 4;
        });
        printf("result copy %d\nresult parentHosts %zu\n", copy.exited ? copy.exitCode : -1,
               qvtest::hostsOf(getpid()).size());
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto results = qvtest::resultLines(r.output);
    EXPECT_EQ(results.at("copy"), "0") << r.output;
    EXPECT_EQ(results.at("parentHosts"), "1") << r.output;
}


}  // namespace
