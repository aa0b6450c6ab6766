// The program a render child executes after its fork: it is found beside the
// library, loads the very library it is handed and refuses anything but a
// record of its own library's build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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
#include "tasks/RenderProcessSeams.h"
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

// A process-wide setting a caller makes before a start reaches the program its
// child runs: each is set to a value other than its default in a caller of
// its own, which then starts a render, an image batch or a cut; the child's
// own lines show that it used it.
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

TEST(ChildProgram, TheCallersProcessSettingsReachTheChild) {
    ASSERT_FALSE(ChildProgram::path().empty());
    const Jobs jobs("settings");
    ASSERT_TRUE(jobs.ok);
    const auto& starts = jobs.starts;
    const qvtest::TempFolder& folder = jobs.folder;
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
        const qvtest::ChildResult r = qvtest::runInChild([&] {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            initLogger();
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

// The host that forks a caller's children: one for all of them, a child of
// the caller with one thread.
TEST(ChildProgram, OneHostWithoutThreadsForksTheChildren) {
    const Jobs jobs("one-host");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = qvtest::runInChild([&] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        initLogger();
        for (const char* kind : {"render", "image", "cut", "image"})
            if (jobs.starts.at(kind)(jobs.folder.file(std::string("one-host-") + kind)) != 0) return 3;
        const std::vector<pid_t> hosts = qvtest::hostsOf(getpid());
        if (hosts.size() != 1) return 4;
        const std::string proc = "/proc/" + std::to_string(hosts[0]);
        printf("result threads %zu\nresult host %d\n", qvtest::namesIn(proc + "/task").size(), hosts[0]);
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto results = qvtest::resultLines(r.output);
    EXPECT_EQ(results.at("threads"), "1");
    const std::string host = results.at("host");
    // Every child was the host's.
    size_t forkedBy = 0;
    for (size_t at = 0; (at = r.output.find("forked by host process " + host, at)) != std::string::npos; ++at)
        ++forkedBy;
    EXPECT_EQ(forkedBy, 1u) << r.output;
    EXPECT_EQ(r.output.find("goes on in a fork"), std::string::npos) << r.output;
}

// A host that dies: a child it was running ends and its start fails, named;
// the next start is not refused (it takes the exec road or a new host), and
// a later one has a host again.
TEST(ChildProgram, AHostThatDiesIsReplaced) {
    const Jobs jobs("host-dies");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = qvtest::runInChild([&] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        initLogger();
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
        fflush(stdout);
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

// What an exec carries from the caller reaches a child of the host as of
// that child's start, not the host's: the umask, the resource limits, the
// ignored signals, the working folder and the nice value (the environment:
// ASettingMadeAfterTheFirstChildReachesTheNext), each changed after the first
// child, read from /proc while the second child waits before its batch.
TEST(ChildProgram, WhatAnExecCarriesIsTheCallersAtEachStart) {
    const Jobs jobs("carried");
    ASSERT_TRUE(jobs.ok);
    const qvtest::ChildResult r = qvtest::runInChild([&] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        initLogger();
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
        fflush(stdout);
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
    const qvtest::ChildResult r = qvtest::runInChild([&] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        initLogger();
        if (jobs.starts.at("image")(jobs.folder.file("parent")) != 0) return 3;
        const qvtest::ChildResult copy = qvtest::runInChild([&] {
            if (jobs.starts.at("image")(jobs.folder.file("copy")) != 0) return 3;
            return qvtest::hostsOf(getpid()).size() == 1 ? 0 : 4;
        });
        printf("result copy %d\nresult parentHosts %zu\n", copy.exited ? copy.exitCode : -1,
               qvtest::hostsOf(getpid()).size());
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto results = qvtest::resultLines(r.output);
    EXPECT_EQ(results.at("copy"), "0") << r.output;
    EXPECT_EQ(results.at("parentHosts"), "1") << r.output;
}

}  // namespace
