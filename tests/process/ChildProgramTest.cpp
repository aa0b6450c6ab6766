// The program a render child executes after its fork: it is found beside the
// library, loads the very library it is handed and refuses anything but a
// record of its own library's build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "common/QVCommon.h"
#include "foundation/FlatRecord.h"
#include "gl/GLTexture.h"
#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "TempFolder.h"
#include "TemplateFixture.h"
#include "log/corelog.h"
#include "tasks/ChildProgram.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderProcessApi.h"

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

// A process-wide setting a caller makes before a start reaches the program its
// child runs: each is set to a value other than its default in a caller of
// its own, which then starts a render, an image batch or a cut; the child's
// own lines show that it used it.
TEST(ChildProgram, TheCallersProcessSettingsReachTheChild) {
    ASSERT_FALSE(ChildProgram::path().empty());
    qvtest::TempFolder folder("settings");
    qvtest::TemplateFolder tpl("settings");
    ASSERT_TRUE(tpl.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}})));
    const std::string clip = folder.file("clip.mp4"), photo = folder.file("photo.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:d=0.4:r=25", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", clip}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1", photo}));
    ASSERT_EQ(mkdir(folder.file("filter").c_str(), 0755), 0);
    std::ofstream(folder.file("filter/config.json"))
        << R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
  "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
    "layers": [{"uuid": "tint", "type": 1, "source": "tint", "range": [0, 0, 30],
                "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "tint", "type": 4, "name": "#80FF0000", "size": [100, 100]}]})";
    // Each start answers 0 when it succeeded.
    const std::map<std::string, std::function<int(const std::string& out)>> starts{
        {"render",
         [&](const std::string& out) {
             unsigned long handle = 0;
             ve_create_render_process(&handle, tpl.path().c_str(), (out + ".mp4").c_str(), 0);
             ve_render_process_set_use_hardware_encoder(&handle, false);
             ve_render_process_start(&handle, nullptr);
             const int error = ve_render_process_error(&handle);
             ve_render_process_release(&handle);
             return error;
         }},
        {"image",
         [&](const std::string& out) {
             mkdir(out.c_str(), 0755);
             unsigned long handle = 0;
             ve_create_render_image_process(&handle, {photo}, out + "/");
             ve_render_image_process_add_filter(&handle, folder.file("filter"));
             const int result = ve_render_image_process_start(&handle);
             ve_render_image_process_release(&handle);
             return result;
         }},
        {"cut",
         [&](const std::string& out) {
             unsigned long handle = 0;
             ve_create_render_cut_process(&handle, clip, out + ".mp4", Quorvane::Core::kRenderCutVideo);
             const int result = ve_render_cut_process_start(&handle);
             ve_render_cut_process_release(&handle);
             return result;
         }},
    };
    struct Case {
        const char* setting;
        std::vector<std::string> kinds;
        std::function<void()> set;
        // The output holds `text` with the setting only (`withSetting`) or
        // without it only.
        const char* text;
        bool withSetting;
        // The start fails with the setting.
        bool setFails;
    };
    const Case cases[] = {
        // Warnings and errors only: no INFO line of the child's.
        {"the engine's log level", {"render", "image", "cut"}, [] { setLoggerLevel(4); }, "[INFO]", false, false},
        // The encoder's banner is FFmpeg's info.
        {"FFmpeg's log level", {"render", "cut"}, [] { av_log_set_level(AV_LOG_WARNING); }, "[libx264 @", false,
         false},
        // Smaller than any of the pictures: each is refused by name.
        {"the picture budget", {"image", "cut"}, [] { Quorvane::Core::setPictureMemoryBudget(512); }, "[ERROR]",
         true, true},
    };
    for (const Case& c : cases) {
        for (const std::string& kind : c.kinds) {
            SCOPED_TRACE(std::string(c.setting) + ", " + kind);
            for (const bool set : {false, true}) {
                const std::string out = folder.file(kind + (set ? "-set" : "-default"));
                const qvtest::ChildResult r = qvtest::runInChild([&] {
                    dup2(STDOUT_FILENO, STDERR_FILENO);
                    if (set) c.set();
                    initLogger();
                    return starts.at(kind)(out);
                });
                ASSERT_TRUE(r.exited) << r.output;
                EXPECT_EQ(r.exitCode != 0, set && c.setFails) << set << "\n" << r.output;
                // The caller's logger announces itself whatever its level.
                std::string lines;
                std::istringstream in(r.output);
                for (std::string line; std::getline(in, line);)
                    if (line.find("Logger init") == std::string::npos) lines += line + "\n";
                EXPECT_EQ(lines.find(c.text) != std::string::npos, set == c.withSetting) << set << "\n" << r.output;
            }
        }
    }
}

}  // namespace
