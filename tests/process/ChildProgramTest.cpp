// The program a render child executes after its fork: it is found beside the
// library, refuses anything but a record of its own library, and a library
// without it renders in the fork.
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

// Run by hand, or handed a record that is not its own library's whole render,
// image or cut record, the program says so and ends with 2, rendering
// nothing.
TEST(ChildProgram, RefusesWhatNoStartOfItsLibraryHandedIt) {
    const std::string program = ChildProgram::path();
    ASSERT_FALSE(program.empty());
    struct Case {
        const char* name;
        std::function<int()> record;  // a descriptor, or -1 for none
        const char* argument;         // when no record is made
        const char* says;
    };
    const Case cases[] = {
        {"no argument", [] { return -1; }, nullptr, "run only by the Quorvane library"},
        {"not a number", [] { return -1; }, "abc", "run only by the Quorvane library"},
        {"standard output", [] { return -1; }, "1", "run only by the Quorvane library"},
        {"a closed descriptor", [] { return -1; }, "987", "cannot be read"},
        {"not a record", [] { return recordFile([](FlatWriter& r) { r.put(std::string("hello")); }); }, nullptr,
         "is not one of this library"},
        {"another library's record",
         [] {
             return recordFile([](FlatWriter& r) {
                 r.put(std::string("quorvane child record"));
                 r.put(std::string("0.0.1-elsewhere"));
                 r.put(std::string("render"));
             });
         },
         nullptr, "is not one of this library"},
        {"a render record cut short",
         [] {
             return recordFile([](FlatWriter& r) {
                 r.put(std::string("quorvane child record"));
                 r.put(Quorvane::Core::QVVersion());
                 r.put(std::string("render"));
             });
         },
         nullptr, "cut short"},
        {"a whole header of another role",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::begin("painting"); }); }, nullptr,
         "unknown role painting"},
        {"a render record without the render",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::begin("render"); }); }, nullptr,
         "is not whole"},
        {"an image record without its fork",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::begin("image"); }); }, nullptr,
         "is not whole"},
        {"an image record without the batch",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::beginForked("image", -1, -1); }); },
         nullptr, "is not whole"},
        {"a cut record without the cut",
         [] { return recordFile([](FlatWriter& r) { r = ChildProgram::beginForked("cut", -1, -1); }); }, nullptr,
         "is not whole"},
    };
    for (const Case& c : cases) {
        const int fd = c.record();
        const std::string argument = fd >= 0 ? std::to_string(fd) : c.argument ? c.argument : "";
        const qvtest::ChildResult r = qvtest::runInChild([&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            if (argument.empty())
                execl(program.c_str(), "qv-render-child", static_cast<char*>(nullptr));
            else
                execl(program.c_str(), "qv-render-child", argument.c_str(), static_cast<char*>(nullptr));
            return 91;
        });
        if (fd >= 0) close(fd);
        EXPECT_TRUE(r.exited) << c.name << "\n" << r.output;
        EXPECT_EQ(r.exitCode, 2) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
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
