// Forked renders under the conditions of a real host: limits, a caller that
// ignores SIGCHLD, a caller thread writing to stdout, a full TMPDIR. Each case
// runs in a child of its own (in an IPC namespace of its own when it may make
// one) with a TMPDIR of its own, and is followed by one more plain start:
// nothing of the case may be left after it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <grp.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <clocale>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "SmallDisk.h"
#include "TempFolder.h"
#include "TemplateFixture.h"
#include "log/corelog.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/RenderTask.h"
#include "tasks/TaskResult.h"

namespace {

const std::string kSmallTemplate = qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}});
const std::string kPlaceholders = std::string(QV_SOURCE_DIR) + "/examples/placeholders";
// A filter template: a half-transparent red solid over the photo.
const char kTintFilter[] = R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
  "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
    "layers": [{"uuid": "tint", "type": 1, "source": "tint", "range": [0, 0, 30],
                "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "tint", "type": 4, "name": "#80FF0000", "size": [100, 100]}]})";

// What the case's caller saw of one render.
struct Outcome {
    int start = -2;
    std::string status;
    int error = -2;
    std::string duration;
};

Outcome render(const std::string& templatePath, const std::string& out) {
    unsigned long handle = 0;
    Outcome o;
    if (ve_create_render_process(&handle, templatePath.c_str(), out.c_str(), 0) != 0) return o;
    ve_render_process_set_use_hardware_encoder(&handle, false);
    o.start = ve_render_process_start(&handle, nullptr);
    o.status = ve_render_process_status(&handle);
    o.error = ve_render_process_error(&handle);
    const auto info = ve_render_process_rendered_info(&handle);
    if (info.count("duration")) o.duration = info.at("duration");
    ve_render_process_release(&handle);
    return o;
}

void print(const std::string& name, const Outcome& o) {
    printf("result %s %d,%s,%d,%s\n", name.c_str(), o.start, o.status.c_str(), o.error, o.duration.c_str());
    fflush(stdout);
}

// Names in `folder` other than the record folder and the outputs the case wanted.
std::vector<std::string> leftIn(const std::string& folder, const std::set<std::string>& wanted) {
    std::vector<std::string> left;
    for (const std::string& name : qvtest::namesIn(folder))
        if (!wanted.count(name) && name.rfind("qv-leftovers-", 0) != 0) left.push_back(name);
    return left;
}

struct Case {
    const char* name;
    // Set up in the case's child, before anything starts; false skips
    // the case (with the reason printed as "skip <why>").
    std::function<bool(const std::string& folder)> condition;
    // Runs the renders and prints their results.
    std::function<void(const std::string& folder)> body;
    // Checks the results and the output of the case.
    std::function<void(const std::map<std::string, std::string>& got, const std::string& output,
                       const std::string& folder)>
        check;
    // Outputs in the folder that the case leaves on purpose.
    std::set<std::string> outputs;
};

class HostConditions : public ::testing::TestWithParam<Case> {};

TEST_P(HostConditions, AnswerHoldsAndNothingIsLeftAfterTheNextStart) {
    const Case& c = GetParam();
    qvtest::TemplateFolder tpl("host");
    ASSERT_TRUE(tpl.writeConfig(kSmallTemplate));
    qvtest::TempFolder folder("host");
    const std::string tmp = folder.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::string templatePath = tpl.path();
    const bool root = geteuid() == 0;
    const std::set<int> queuesBefore = qvtest::queueIds();
    const qvtest::ChildResult r = qvtest::runInChild(
        [&] {
            // A namespace of its own: its queues are counted apart from
            // every other test's.
            if (root && unshare(CLONE_NEWIPC) != 0) return 90;
            setenv("TMPDIR", tmp.c_str(), 1);
            if (!c.condition(folder.path())) return 0;
            c.body(folder.path());
            // One more start, as a caller would, with the condition lifted
            // where the process can lift it.
            signal(SIGCHLD, SIG_DFL);
            struct rlimit unlimited {RLIM_INFINITY, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &unlimited);
            struct rlimit files {};
            getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
            setenv("TMPDIR", tmp.c_str(), 1);
            print("next", render(templatePath, folder.file("next.mp4")));
            // Queues of this namespace that outlive the renders.
            printf("result queues %zu\n", root ? qvtest::queueIds().size() : size_t{0});
            fflush(stdout);
            return 0;
        },
        540);
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_NE(r.exitCode, 90) << "no IPC namespace could be made";
    ASSERT_EQ(r.exitCode, 0) << r.output;
    if (r.output.find("skip ") != std::string::npos) GTEST_SKIP() << r.output.substr(r.output.find("skip "));
    const std::map<std::string, std::string> got = qvtest::resultLines(r.output);
    ASSERT_EQ(got.count("next"), 1u) << r.output;
    EXPECT_EQ(got.at("next").substr(0, 8), "0,end,0,") << r.output;
    EXPECT_EQ(got.at("queues"), "0");
    if (!root) {
        EXPECT_EQ(qvtest::queueIds().size(), queuesBefore.size());
    }
    EXPECT_TRUE(leftIn(tmp, {}).empty()) << ::testing::PrintToString(leftIn(tmp, {}));
    std::set<std::string> wanted = c.outputs;
    wanted.insert({"next.mp4", "tmp"});
    EXPECT_TRUE(leftIn(folder.path(), wanted).empty()) << ::testing::PrintToString(leftIn(folder.path(), wanted));
    c.check(got, r.output, folder.path());
}

// Lines holding `text`.
size_t linesWith(const std::string& output, const std::string& text) {
    size_t n = 0;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

std::string placeholdersOut(const std::string& folder) { return folder + "/limited.mp4"; }

// An image batch of `photo` through `folder`/filter into `folder`/images/: its answer.
int imageBatch(const std::string& photo, const std::string& folder) {
    unsigned long image = 0;
    ve_create_render_image_process(&image, {photo}, folder + "/images/");
    ve_render_image_process_add_filter(&image, folder + "/filter");
    const int result = ve_render_image_process_start(&image);
    ve_render_image_process_release(&image);
    return result;
}

// A 1080p template of a 10-frame clip, in `folder`/clip1080.
bool writeClipTemplate(const std::string& folder) {
    const std::string tpl = folder + "/clip1080";
    if (mkdir(tpl.c_str(), 0755) != 0 || mkdir((tpl + "/assets").c_str(), 0755) != 0) return false;
    if (!qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=0.4", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", tpl + "/assets/clip.mp4"}))
        return false;
    std::ofstream(tpl + "/config.json")
        << R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [{"name": "main",
  "size": [1920, 1080], "duration": 10, "fps": 25, "bg": "#000000", "layers": [{"uuid": "clip", "type": 1,
  "source": "clip", "range": [0, 0, 10], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [1920, 1080]}]})";
    return true;
}

// One render of that template, with the caller's default settings, under an
// address-space limit of `kib` KiB over an output of the caller's: its answer,
// its log, the frames of its video and whether the caller's output is kept.
struct LimitedRender {
    Outcome outcome;
    std::string log;
    std::string frames;
    bool kept = false;
};

LimitedRender renderInAddressSpace(const std::string& folder, unsigned long long kib) {
    const std::string out = folder + "/limited.mp4", log = folder + "/limited.log";
    std::ofstream(out) << "the caller's";
    fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(logFd, STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    close(logFd);
    LimitedRender r;
    struct rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(kib) * 1024;
    setrlimit(RLIMIT_AS, &limit);
    unsigned long handle = 0;
    if (ve_create_render_process(&handle, (folder + "/clip1080").c_str(), out.c_str(), 0) == 0) {
        r.outcome.start = ve_render_process_start(&handle, nullptr);
        r.outcome.status = ve_render_process_status(&handle);
        r.outcome.error = ve_render_process_error(&handle);
        ve_render_process_release(&handle);
    }
    limit.rlim_cur = before;
    setrlimit(RLIMIT_AS, &limit);
    fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    r.log = qvtest::readAll(log);
    unlink(log.c_str());
    r.kept = qvtest::readAll(out) == "the caller's";
    if (!r.kept)
        qvtest::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", out},
                           &r.frames);
    while (!r.frames.empty() && r.frames.back() == '\n') r.frames.pop_back();
    unlink(out.c_str());
    return r;
}

// The lowest limit in KiB, to `step`, between `low` (where `past` fails) and
// `high` (where it holds) at which a render is `past` the edge.
unsigned long long bisectAddressSpace(const std::string& folder, unsigned long long low, unsigned long long high,
                                      unsigned long long step,
                                      const std::function<bool(const LimitedRender&)>& past) {
    while (high - low > step) {
        const unsigned long long middle = low + (high - low) / 2;
        (past(renderInAddressSpace(folder, middle)) ? high : low) = middle;
    }
    return high;
}

// Renders at `count` limits from `from` KiB on, `spread` KiB apart at most
// (drawn at random: where each mapping falls changes with every run); prints
// each answer that is neither a whole video nor a failure by name.
void sweepAddressSpace(const std::string& folder, const char* edge, unsigned long long from,
                       unsigned long long spread, int count) {
    std::mt19937_64 draw(std::random_device{}());
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned long long kib = from + draw() % spread;
        const LimitedRender r = renderInAddressSpace(folder, kib);
        const bool whole = r.outcome.status == "end" && r.outcome.error == 0 && r.frames == "10";
        const std::set<int> named{20040, 20020, 20021, 20002};
        const bool failedByName = r.outcome.start == 0 && r.outcome.status == "fail" &&
                                  named.count(r.outcome.error) && r.kept && r.log.find("[ERROR]") != std::string::npos;
        if (whole || failedByName) continue;
        ++wrong;
        printf("%s: at %llu KiB: %d,%s,%d, %s frames, the caller's output %s\n", edge, kib, r.outcome.start,
               r.outcome.status.c_str(), r.outcome.error, r.frames.c_str(), r.kept ? "kept" : "replaced");
    }
    printf("result wrong %d\n", wrong);
    fflush(stdout);
}

// A TMPDIR that takes no folder, of the kind `kind`: "file" (not a folder),
// "readonly" (a read-only file system) or "full". A caller's text is drawn
// while the process works in a read-only folder of its own, which nothing
// may need: the render's own files go to a folder beside the output.
Case unusableTemporaryFolder(const char* name, const std::string& kind) {
    return {name,
            [kind](const std::string&) {
                if (kind == "file" || geteuid() == 0) return true;
                printf("skip a %s TMPDIR needs a tmpfs mounted as root\n", kind.c_str());
                return false;
            },
            [kind](const std::string& folder) {
                const std::string cwd = folder + "/cwd", home = folder + "/home";
                mkdir(cwd.c_str(), 0700);
                mkdir(home.c_str(), 0700);
                setenv("HOME", home.c_str(), 1);
                unsetenv("XDG_RUNTIME_DIR");
                std::unique_ptr<qvtest::SmallDisk> disk;
                std::string tmpdir = folder + "/not-a-folder";
                if (kind == "file") {
                    std::ofstream(tmpdir) << "a file";
                } else {
                    setenv("TMPDIR", folder.c_str(), 1);
                    disk = std::make_unique<qvtest::SmallDisk>("256k");
                    const bool usable = disk->mounted() && (kind == "full" ? disk->fill()
                                                                           : mount(nullptr, disk->path().c_str(), nullptr,
                                                                                   MS_REMOUNT | MS_RDONLY, nullptr) == 0);
                    if (!usable) {
                        printf("skip no tmpfs could be mounted and made %s\n", kind.c_str());
                        return;
                    }
                    tmpdir = disk->path();
                }
                setenv("TMPDIR", tmpdir.c_str(), 1);
                // Read-only for root too: an empty file system of its own.
                const bool mounted = geteuid() == 0 && mount("tmpfs", cwd.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
                if (!mounted) chmod(cwd.c_str(), 0500);
                if (chdir(cwd.c_str()) != 0) return;
                unsigned long handle = 0;
                ve_create_render_process(&handle, kPlaceholders.c_str(), (folder + "/text.mp4").c_str(), 0);
                ve_render_process_set_use_hardware_encoder(&handle, false);
                ve_render_process_set_replaceable_json(
                    &handle,
                    "[{\"type\": 1, \"main_file\": \"" + kPlaceholders +
                        "-input/picture.png\"}, {\"type\": 2, \"attr\": {\"text\": \"Beside\"}}]",
                    false);
                Outcome o;
                o.start = ve_render_process_start(&handle, nullptr);
                o.status = ve_render_process_status(&handle);
                o.error = ve_render_process_error(&handle);
                const auto info = ve_render_process_rendered_info(&handle);
                ve_render_process_release(&handle);
                print("render", o);
                printf("result failed %s\nresult cwd %zu\n",
                       info.count("failedReplacements") ? info.at("failedReplacements").c_str() : "?",
                       qvtest::namesIn(cwd).size());
                fflush(stdout);
                if (chdir(folder.c_str()) != 0) return;
                if (mounted) umount2(cwd.c_str(), MNT_DETACH);
                chmod(cwd.c_str(), 0700);
            },
            [kind](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
                if (!got.count("render")) return;  // no tmpfs: skipped above
                EXPECT_EQ(got.at("render").substr(0, 8), "0,end,0,") << output;
                EXPECT_EQ(got.at("cwd"), "0") << output;
                if (kind == "full") {
                    // A folder is still made there; the text's picture is not.
                    EXPECT_EQ(got.at("failed"), "1") << output;
                    EXPECT_NE(output.find("could not be written: No space left on device"), std::string::npos)
                        << output;
                    return;
                }
                EXPECT_EQ(got.at("failed"), "0") << output;
                EXPECT_NE(output.find("the render's own files go to " + folder + "/qv-render-"), std::string::npos)
                    << output;
            },
            {"text.mp4", "cwd", "home", "not-a-folder"}};
}

// A copy of the file `from` at `to`, with the mode `mode`.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        if (!in || !(out << in.rdbuf())) return false;
    }
    return chmod(to.c_str(), mode) == 0;
}

// The caller's own descriptors, open across exec as a careless caller's are:
// 200 to 209, on /dev/null.
constexpr int kMarkers[] = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209};

// A host without /proc (a mount namespace of its own with an empty file
// system over it) and one whose kernel refuses close_range (as before 5.11,
// or a seccomp filter does): the children run the program, and only the
// standard descriptors and the render's own reach it.
bool hideProc() {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
        printf("skip no mount namespace with /proc hidden can be made here\n");
        return false;
    }
    return access("/proc/self", F_OK) != 0;
}

// A seccomp filter that refuses `calls` with `error`, as an old kernel (ENOSYS)
// or a container's policy (EPERM) does.
bool refuse(std::initializer_list<int> calls, int error) {
    std::vector<struct sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    for (const int call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program {static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        printf("skip no seccomp filter can be installed here\n");
        return false;
    }
    return true;
}

bool refuseCloseRange() { return refuse({__NR_close_range}, ENOSYS) && syscall(__NR_close_range, 3, 3, 0) != 0; }

void renderWithMarkers(const std::string& folder) {
    // The program's lines on stderr are the case's output too.
    dup2(STDOUT_FILENO, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    for (const int fd : kMarkers) dup2(null, fd);
    close(null);
    RenderProcessSeams::instance().listDescriptors = true;
    print("render", render(kPlaceholders, folder + "/descriptors.mp4"));
    RenderProcessSeams::instance().listDescriptors = false;
}

void checkProgramDescriptors(const std::map<std::string, std::string>& got, const std::string& output,
                             const std::string&) {
    EXPECT_EQ(got.at("render").substr(0, 8), "0,end,0,") << output;
    EXPECT_EQ(output.find("in a fork"), std::string::npos) << output;
    const size_t at = output.find("qv-render-child holds descriptors:");
    ASSERT_NE(at, std::string::npos) << output;
    std::istringstream held(output.substr(at + 34, output.find('\n', at) - at - 34));
    std::set<int> fds;
    for (int fd; held >> fd;) fds.insert(fd);
    EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << output.substr(at, 200);
    for (const int fd : kMarkers) EXPECT_EQ(fds.count(fd), 0u) << fd << ": " << output.substr(at, 200);
}

const Case kCases[] = {
    {"NoProc", [](const std::string&) { return hideProc(); }, renderWithMarkers, checkProgramDescriptors,
     {"descriptors.mp4"}},
    {"CloseRangeRefused", [](const std::string&) { return refuseCloseRange(); }, renderWithMarkers,
     checkProgramDescriptors, {"descriptors.mp4"}},
    {"NoProcAndCloseRangeRefused", [](const std::string&) { return hideProc() && refuseCloseRange(); },
     renderWithMarkers, checkProgramDescriptors, {"descriptors.mp4"}},
    // Where the program cannot be run, the child renders in the fork, with
    // one WARNING for each start.
    {"ExecRefused", [](const std::string&) { return refuse({__NR_execve, __NR_execveat}, EPERM); },
     [](const std::string& folder) { print("render", render(kPlaceholders, folder + "/refused.mp4")); },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
         EXPECT_EQ(got.at("render").substr(0, 8), "0,end,0,") << output;
         EXPECT_EQ(linesWith(output, "The render of " + folder + "/refused.mp4 goes on in a fork of its caller: "),
                   1u)
             << output;
         EXPECT_EQ(linesWith(output, "could not be run (Operation not permitted)"), 2u) << output;
     },
     {"refused.mp4"}},
    // A caller that points LD_LIBRARY_PATH elsewhere once the library is
    // loaded, to a folder where one of its libraries is another one: the
    // program cannot load the library, and the start names why.
    {"ItsDependencyShadowedAfterTheLoad",
     [](const std::string& folder) {
         return mkdir((folder + "/shadow").c_str(), 0755) == 0 &&
                copyFile(QV_STUB_ENGINE, folder + "/shadow/libsonic.so.0", 0755);
     },
     [](const std::string& folder) {
         setenv("LD_LIBRARY_PATH", (folder + "/shadow").c_str(), 1);
         print("render", render(kPlaceholders, folder + "/shadowed.mp4"));
         unsetenv("LD_LIBRARY_PATH");
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         EXPECT_EQ(got.at("render").substr(0, 11), "-1,crash,-1") << output;
         EXPECT_EQ(linesWith(output, "[ERROR]"), 1u) << output;
         EXPECT_EQ(linesWith(output, "exited with 126 without its report: its program could not take it over: "),
                   1u)
             << output;
         EXPECT_NE(output.find(" cannot be loaded: "), std::string::npos) << output;
     },
     {"shadow"}},
    {"InMemoryFilesRefused", [](const std::string&) { return refuse({__NR_memfd_create}, EPERM); },
     [](const std::string& folder) { print("render", render(kPlaceholders, folder + "/nomemfd.mp4")); },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
         EXPECT_EQ(got.at("render").substr(0, 8), "0,end,0,") << output;
         EXPECT_EQ(linesWith(output, "The render of " + folder + "/nomemfd.mp4 goes on in a fork of its caller: no "
                                     "file for its child's record (Operation not permitted)"),
                   1u)
             << output;
     },
     {"nomemfd.mp4"}},
    {"FileSizeLimit",
     [](const std::string&) {
         // The caller's own files stay below it; the render's video does not.
         struct rlimit limit {64 * 1024, 64 * 1024};
         return setrlimit(RLIMIT_FSIZE, &limit) == 0;
     },
     [](const std::string& folder) { print("render", render(kPlaceholders, placeholdersOut(folder))); },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         EXPECT_EQ(got.at("render").substr(0, 13), "0,fail,20007,") << output;
         const std::regex named("Writing '[^']*' failed: File too large");
         EXPECT_TRUE(std::regex_search(output, named)) << output;
         EXPECT_EQ(output.find("killed by"), std::string::npos) << output;
     },
     {}},
    {"FewDescriptorsWithSeveralStarts",
     [](const std::string&) {
         struct rlimit limit {64, 64};
         return setrlimit(RLIMIT_NOFILE, &limit) == 0;
     },
     [](const std::string& folder) {
         std::vector<std::thread> starts;
         std::vector<Outcome> outcomes(16);
         for (size_t i = 0; i < outcomes.size(); ++i)
             starts.emplace_back([&, i] {
                 outcomes[i] = render(kPlaceholders, folder + "/few" + std::to_string(i) + ".mp4");
             });
         for (std::thread& t : starts) t.join();
         size_t whole = 0, failed = 0;
         for (const Outcome& o : outcomes) {
             if (o.status == "end" && o.error == 0) ++whole;
             else ++failed;
         }
         printf("result whole %zu\nresult failed %zu\n", whole, failed);
         for (const Outcome& o : outcomes)
             if (o.status != "end") print("failure", o);
         fflush(stdout);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         // However many end whole, none fails under a false name.
         EXPECT_EQ(std::stoul(got.at("whole")) + std::stoul(got.at("failed")), 16u);
         EXPECT_EQ(output.find(": Success"), std::string::npos) << output;
         EXPECT_EQ(output.find("GLDevice not supported"), std::string::npos) << output;
         EXPECT_EQ(output.find("parse error"), std::string::npos) << output;
         EXPECT_EQ(output.find("with 0 paths"), std::string::npos) << output;
         if (got.at("failed") != "0") {
             EXPECT_NE(output.find("Too many open files"), std::string::npos) << output;
         }
     },
     {"few0.mp4", "few1.mp4", "few2.mp4", "few3.mp4", "few4.mp4", "few5.mp4", "few6.mp4", "few7.mp4", "few8.mp4",
      "few9.mp4", "few10.mp4", "few11.mp4", "few12.mp4", "few13.mp4", "few14.mp4", "few15.mp4"}},
    {"SigchldIgnored",
     [](const std::string& folder) {
         if (!qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1:r=25", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", folder + "/clip.mp4"}) ||
             !qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1",
                                 folder + "/photo.png"}) ||
             mkdir((folder + "/filter").c_str(), 0755) != 0 || mkdir((folder + "/images").c_str(), 0755) != 0)
             return false;
         std::ofstream(folder + "/filter/config.json") << kTintFilter;
         signal(SIGCHLD, SIG_IGN);
         return true;
     },
     [](const std::string& folder) {
         print("render", render(kPlaceholders, folder + "/ignored.mp4"));
         unsigned long cut = 0;
         ve_create_render_cut_process(&cut, folder + "/clip.mp4", folder + "/cut.mp4",
                                      Quorvane::Core::kRenderCutVideo);
         printf("result cut %d\n", ve_render_cut_process_start(&cut));
         ve_render_cut_process_release(&cut);
         printf("result image %d\n", imageBatch(folder + "/photo.png", folder));
         fflush(stdout);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
         EXPECT_EQ(got.at("render"), "0,end,0,3.000000") << output;
         EXPECT_EQ(got.at("cut"), "0") << output;
         EXPECT_EQ(got.at("image"), "0") << output;
         struct stat info {};
         EXPECT_EQ(stat((folder + "/ignored.mp4").c_str(), &info), 0);
         EXPECT_GT(info.st_size, 0);
         EXPECT_EQ(stat((folder + "/cut.mp4").c_str(), &info), 0);
         EXPECT_EQ(stat((folder + "/images/photo.png").c_str(), &info), 0);
         EXPECT_GT(info.st_size, 0);
         EXPECT_EQ(output.find("cannot be waited for"), std::string::npos) << output;
     },
     {"clip.mp4", "ignored.mp4", "cut.mp4", "photo.png", "filter", "images"}},
    {"CallerThreadWritesBufferedStdout",
     [](const std::string&) {
         // Warnings and errors only: the renders' own lines stay out of the
         // caller's stdout, as a service's usually do.
         setLoggerLevel(4);
         return true;
     },
     [](const std::string& folder) {
         // The case's stdout is a pipe: fully buffered, as a service's log file.
         std::atomic<bool> rendering{true};
         std::thread writer([&] {
             for (int i = 0; i < 2000; ++i) {
                 printf("TICK %d\n", i);
                 if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rendering ? 5 : 0));
             }
         });
         std::vector<std::thread> starts;
         std::vector<Outcome> outcomes(4);
         for (size_t i = 0; i < outcomes.size(); ++i)
             starts.emplace_back([&, i] { outcomes[i] = render(kPlaceholders, folder + "/tick" + std::to_string(i) + ".mp4"); });
         for (std::thread& t : starts) t.join();
         rendering = false;
         writer.join();
         for (size_t i = 0; i < outcomes.size(); ++i) print("tick" + std::to_string(i), outcomes[i]);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         for (int i = 0; i < 4; ++i) EXPECT_EQ(got.at("tick" + std::to_string(i)), "0,end,0,3.000000") << output;
         // Every line of the writer once and whole, and nothing else with its word.
         std::vector<int> seen(2000, 0);
         std::istringstream in(output);
         std::string line;
         const std::regex whole("^TICK ([0-9]+)$");
         size_t damaged = 0;
         while (std::getline(in, line)) {
             std::smatch m;
             if (std::regex_match(line, m, whole) && std::stoi(m[1]) < 2000)
                 ++seen[std::stoi(m[1])];
             else if (line.find("TI") != std::string::npos || line.find("CK") != std::string::npos)
                 ++damaged;
         }
         for (int i = 0; i < 2000; ++i) EXPECT_EQ(seen[i], 1) << "TICK " << i;
         EXPECT_EQ(damaged, 0u);
     },
     {"tick0.mp4", "tick1.mp4", "tick2.mp4", "tick3.mp4"}},
    {"FullTemporaryFolder",
     [](const std::string&) {
         if (geteuid() == 0) return true;
         printf("skip a full TMPDIR needs a tmpfs mounted as root\n");
         return false;
     },
     [](const std::string& folder) {
         setenv("TMPDIR", folder.c_str(), 1);
         const qvtest::SmallDisk disk("256k");
         if (!disk.mounted() || !disk.fill()) {
             printf("skip no tmpfs could be mounted and filled\n");
             return;
         }
         // The records' folder exists: the record itself cannot be written.
         mkdir((disk.path() + "/qv-leftovers-0").c_str(), 0700);
         setenv("TMPDIR", disk.path().c_str(), 1);
         const std::string home = folder + "/home";
         mkdir(home.c_str(), 0700);
         setenv("HOME", home.c_str(), 1);
         unsetenv("XDG_RUNTIME_DIR");
         print("render", render(kPlaceholders, folder + "/full.mp4"));
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
         EXPECT_EQ(got.at("render").substr(0, 6), "0,end,") << output;
         EXPECT_EQ(linesWith(output, "Records of renders cannot be kept in "), 1u) << output;
         EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
         EXPECT_NE(output.find("records are kept in " + folder + "/home/.cache/qv-leftovers-"), std::string::npos)
             << output;
     },
     {"full.mp4", "home"}},
    {"OutputFolderRenamedWhileRendering",
     [](const std::string& folder) { return mkdir((folder + "/out").c_str(), 0700) == 0; },
     [](const std::string& folder) {
         unsigned long handle = 0;
         const std::string out = folder + "/out/renamed.mp4";
         ve_create_render_process(&handle, kPlaceholders.c_str(), out.c_str(), 0);
         ve_render_process_set_use_hardware_encoder(&handle, false);
         Outcome o;
         std::thread start([&] { o.start = ve_render_process_start(&handle, nullptr); });
         // Renamed once the intermediates are being written.
         while (ve_render_process_progress(&handle) < 0.2f && std::string(ve_render_process_status(&handle)) != "end")
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
         rename((folder + "/out").c_str(), (folder + "/moved").c_str());
         start.join();
         o.status = ve_render_process_status(&handle);
         o.error = ve_render_process_error(&handle);
         ve_render_process_release(&handle);
         print("render", o);
         printf("result moved %zu\n", qvtest::namesIn(folder + "/moved").size());
         fflush(stdout);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         // The video cannot be finished where it was asked for: the writer's
         // closing (-1) or, renamed after it, the join (20002) fails.
         const std::string render = got.at("render");
         EXPECT_TRUE(render == "0,fail,20002," || render == "0,fail,-1,") << output;
         // The failing render removed what it wrote in the moved folder.
         EXPECT_EQ(got.at("moved"), "0") << output;
     },
     {"moved"}},
    {"CommaDecimalLocale",
     [](const std::string& folder) {
         const std::string locales = folder + "/locales";
         mkdir(locales.c_str(), 0700);
         if (!qvtest::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"})) {
             printf("skip localedef could not make de_DE.UTF-8\n");
             return false;
         }
         setenv("LOCPATH", locales.c_str(), 1);
         char text[16];
         if (!setlocale(LC_ALL, "de_DE.UTF-8") || snprintf(text, sizeof(text), "%.1f", 1.5) <= 0 ||
             std::string(text) != "1,5") {
             printf("skip de_DE.UTF-8 writes no decimal comma here\n");
             return false;
         }
         return true;
     },
     [](const std::string& folder) { print("render", render(kPlaceholders, folder + "/locale.mp4")); },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         EXPECT_EQ(got.at("render"), "0,end,0,3.000000") << output;
     },
     {"locale.mp4", "locales"}},
    {"AddressSpaceAtTheEncodersEdge",
     [](const std::string& folder) { return writeClipTemplate(folder); },
     [](const std::string& folder) {
         // Below the lowest limit that renders the encoder starts but cannot go on.
         const unsigned long long edge = bisectAddressSpace(
             folder, 256 << 10, 8ULL << 20, 1 << 10, [](const LimitedRender& r) { return r.outcome.status == "end"; });
         printf("the lowest limit that renders: %llu KiB\n", edge);
         sweepAddressSpace(folder, "the encoder's edge", edge - (6 << 10), 8 << 10, 20);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         EXPECT_EQ(got.at("wrong"), "0") << output;
     },
     {"clip1080"}},
    {"AddressSpaceAtTheGLContextsEdge",
     [](const std::string& folder) { return writeClipTemplate(folder); },
     [](const std::string& folder) {
         // The writer opens once the GL context is made.
         const unsigned long long edge = bisectAddressSpace(
             folder, 128 << 10, 8ULL << 20, 1 << 10,
             [](const LimitedRender& r) { return r.log.find("MediaWriter(): ") != std::string::npos; });
         printf("the lowest limit past the GL context: %llu KiB\n", edge);
         sweepAddressSpace(folder, "the GL context's edge", edge - (32 << 10), 512 << 10, 16);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string&) {
         ASSERT_EQ(got.count("wrong"), 1u) << output;
         EXPECT_EQ(got.at("wrong"), "0") << output;
     },
     {"clip1080"}},
    {"SigpipeHandledAndStderrUnread",
     [](const std::string& folder) {
         if (mkdir((folder + "/filter").c_str(), 0755) != 0 || mkdir((folder + "/images").c_str(), 0755) != 0)
             return false;
         std::ofstream(folder + "/filter/config.json") << kTintFilter;
         // A Java VM handles SIGPIPE; its stderr may be a pipe no one reads any more.
         struct sigaction handled {};
         handled.sa_handler = [](int) {};
         sigemptyset(&handled.sa_mask);
         int ends[2];
         if (sigaction(SIGPIPE, &handled, nullptr) != 0 || pipe(ends) != 0) return false;
         close(ends[0]);
         dup2(ends[1], STDERR_FILENO);
         close(ends[1]);
         return true;
     },
     [](const std::string& folder) {
         print("render", render(kPlaceholders, folder + "/unread.mp4"));
         printf("result image %d\n", imageBatch(kPlaceholders + "-input/picture.png", folder));
         fflush(stdout);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
         EXPECT_EQ(got.at("render"), "0,end,0,3.000000") << output;
         EXPECT_EQ(got.at("image"), "0") << output;
         EXPECT_GT(qvtest::readAll(folder + "/images/picture.png").size(), 0u);
     },
     {"unread.mp4", "filter", "images"}},
    {"InProcessRenderWithTemporaryFolderAFile",
     [](const std::string& folder) {
         std::ofstream(folder + "/in-process.mp4") << "the caller's";
         std::ofstream(folder + "/not-a-folder") << "a file";
         setenv("TMPDIR", (folder + "/not-a-folder").c_str(), 1);
         return true;
     },
     [](const std::string& folder) {
         Quorvane::Core::RenderTask task(kPlaceholders.c_str(), (folder + "/in-process.mp4").c_str(), nullptr);
         const bool rendered = task.start();
         printf("result in-process %d,%d\n", rendered ? 1 : 0, task.error());
         fflush(stdout);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
         // Its own files go beside the output, as a forked render's do.
         EXPECT_EQ(got.at("in-process"), "1,0") << output;
         EXPECT_NE(qvtest::readAll(folder + "/in-process.mp4"), "the caller's");
         EXPECT_EQ(linesWith(output, "[ERROR]"), 0u) << output;
     },
     {"in-process.mp4", "not-a-folder"}},
    {"CancelledTaskWithoutDelegate",
     [](const std::string& folder) {
         std::ofstream(folder + "/cancel.mp4") << "the caller's";
         return true;
     },
     [](const std::string& folder) {
         Quorvane::Core::RenderTask task(kPlaceholders.c_str(), (folder + "/cancel.mp4").c_str(), nullptr);
         // A cancel before the task renders does nothing, so it waits for the
         // render to be under way; a slow start (many fonts) must not outrun it.
         std::atomic<bool> ended{false};
         std::thread cancel([&] {
             while (!task.isRendering() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             task.cancel();
         });
         const bool started = task.start();
         ended = true;
         cancel.join();
         printf("result cancel %d,%d\n", started ? 1 : 0, task.error());
         fflush(stdout);
     },
     [](const std::map<std::string, std::string>& got, const std::string& output, const std::string& folder) {
         EXPECT_EQ(got.at("cancel"), "0,20009") << output;
         EXPECT_EQ(qvtest::readAll(folder + "/cancel.mp4"), "the caller's");
     },
     {"cancel.mp4"}},
};

const Case kTemporaryFolderCases[] = {
    unusableTemporaryFolder("TemporaryFolderIsAFile", "file"),
    unusableTemporaryFolder("TemporaryFolderIsReadOnly", "readonly"),
    unusableTemporaryFolder("TemporaryFolderIsFull", "full"),
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, HostConditions, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Unusable, HostConditions, ::testing::ValuesIn(kTemporaryFolderCases), caseName);

// A folder of its own in the pids controller's hierarchy (cgroup v1 or v2),
// removed with it; "" where the system lets none be made.
class PidsGroup {
public:
    PidsGroup() {
        for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            std::string path = std::string(root) + "/qv-test-pids-" + std::to_string(getpid());
            if (mkdir(path.c_str(), 0755) != 0) continue;
            if (access((path + "/pids.max").c_str(), W_OK) == 0) {
                mPath = path;
                return;
            }
            rmdir(path.c_str());
        }
    }
    ~PidsGroup() {
        // Its last processes may take a moment to leave it.
        for (int i = 0; !mPath.empty() && i < 200 && rmdir(mPath.c_str()) != 0 && errno == EBUSY; ++i) usleep(10000);
    }
    const std::string& path() const { return mPath; }
    // In a process of its own: moves it into the group, at most `limit`
    // processes and threads.
    bool enter(int limit) const {
        return writeText(mPath + "/pids.max", std::to_string(limit)) &&
               writeText(mPath + "/cgroup.procs", std::to_string(getpid()));
    }

private:
    static bool writeText(const std::string& file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        out.flush();
        return static_cast<bool>(out);
    }
    std::string mPath;
};

// A limit on processes and threads at every value from 2 up to what a render
// needs: a service user's RLIMIT_NPROC (which counts threads too; root is not
// held to it, so the renders run as a user of their own) and a cgroup's
// pids.max. Each start renders, or fails with 20040 and the cause named; no
// child that a signal did not end is reported "crash".
TEST(ProcessLimit, EveryValueRendersOrFailsByNameNeverCrashes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to render as a user of its own and to make a cgroup";
    const PidsGroup group;
    for (const std::string kind : {"user's processes", "cgroup's pids"}) {
        const bool cgroup = kind == "cgroup's pids";
        if (cgroup && group.path().empty()) {
            // Containers often give no cgroup of their own to write.
            std::cout << "no pids cgroup can be made here: pids.max is not tried\n";
            continue;
        }
        qvtest::TempFolder folder("nproc");
        const uid_t user = 61234;
        const std::string tmp = folder.file("tmp");
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(chown(tmp.c_str(), user, user), 0);
        ASSERT_EQ(chown(folder.path().c_str(), user, user), 0);
        std::string output;
        bool rendered = false;
        for (int limit = 2; limit <= 64 && !rendered; ++limit) {
            // A process of its own for each value: the user cannot raise its
            // hard limit again.
            const qvtest::ChildResult r = qvtest::runInChild(
                [&] {
                    if (unshare(CLONE_NEWIPC) != 0) return 90;
                    setenv("TMPDIR", tmp.c_str(), 1);
                    if (cgroup) {
                        if (!group.enter(limit)) return 94;
                    } else {
                        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) return 92;
                        struct rlimit nproc {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                        if (setrlimit(RLIMIT_NPROC, &nproc) != 0) return 93;
                    }
                    print("limit", render(kPlaceholders, folder.file("limit" + std::to_string(limit) + ".mp4")));
                    return 0;
                },
                300);
            ASSERT_TRUE(r.exited) << kind << " " << limit << "\n" << r.output;
            ASSERT_EQ(r.exitCode, 0) << kind << " " << limit << "\n" << r.output;
            output += r.output;
            const std::string answer = qvtest::resultLines(r.output)["limit"];
            if (answer.substr(0, 8) == "0,end,0,") {
                rendered = true;
                std::cout << kind << ": the first render at a limit of " << limit << "\n";
                continue;
            }
            // Refused a process or a thread: 20040, the cause named; never a crash.
            EXPECT_TRUE(answer.substr(0, 12) == "20040,fail,2" || answer.substr(0, 13) == "0,fail,20040,")
                << kind << " " << limit << ": " << answer << "\n" << r.output;
            EXPECT_TRUE(r.output.find("Resource temporarily unavailable") != std::string::npos)
                << kind << " " << limit << "\n" << r.output;
            EXPECT_EQ(r.output.find("crash"), std::string::npos) << kind << " " << limit << "\n" << r.output;
        }
        EXPECT_TRUE(rendered) << kind << "\n" << output;
        EXPECT_TRUE(leftIn(tmp, {}).empty()) << kind << " " << ::testing::PrintToString(leftIn(tmp, {}));
    }
}

#ifdef QV_DLOPEN_HOST
// dlopen_host on `library`, starting `kind` ("render": the small template;
// "image": a picture through the tint filter; "cut": a small video) in
// `bursts` bursts of `starts` from as many threads; `window` preloads
// fork_window, `host` also holds the host's own thread starts, which churn
// meanwhile.
qvtest::ChildResult runDlopenHost(const std::string& library, const std::string& outputs, int bursts, int starts,
                                  bool window, bool host, const std::string& kind = "render",
                                  const std::function<void()>& setup = nullptr) {
    qvtest::TemplateFolder tpl("dlopen-host");
    std::string input = tpl.path();
    if (kind == "render") {
        if (!tpl.writeConfig(kSmallTemplate)) return {};
    } else if (kind == "image") {
        input = outputs;
        if (!qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1", input + "/photo.png"}) ||
            mkdir((input + "/filter").c_str(), 0755) != 0)
            return {};
        std::ofstream(input + "/filter/config.json") << kTintFilter;
    } else {
        input = outputs + "/clip.mp4";
        if (!qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1:r=25", "-c:v", "libx264", "-pix_fmt",
                                "yuv420p", input}))
            return {};
    }
    const std::string tmp = outputs + "/tmp";
    if (mkdir(tmp.c_str(), 0700) != 0) return {};
    return qvtest::runInChild(
        [&] {
            setenv("TMPDIR", tmp.c_str(), 1);
            if (window) setenv("LD_PRELOAD", QV_FORK_WINDOW, 1);
            if (host) setenv("QV_FORK_WINDOW_ALL", "1", 1);
            if (setup) setup();
            dup2(STDOUT_FILENO, STDERR_FILENO);
            const std::string b = std::to_string(bursts), s = std::to_string(starts);
            std::vector<const char*> argv{"dlopen_host", library.c_str(), input.c_str(), outputs.c_str(),
                                          QV_HOST_TLS_MODULE, b.c_str(), s.c_str(), kind.c_str()};
            if (host) argv.push_back("churn");
            argv.push_back(nullptr);
            execv(QV_DLOPEN_HOST, const_cast<char* const*>(argv.data()));
            return 91;
        },
        300);
}

// A host that loads the engine with dlopen (a Java VM, for one) and starts
// renders, image batches or cuts from eight threads at once. A thread start
// on a reused stack frees that stack's blocks of dlopened modules outside the
// C library's lock: a child forked then breaks its heap at its first thread
// start. The engine never forks while one of its own threads starts; the
// host's own starts (a Java VM's pools start threads while renders start) it
// cannot keep from its forks, so each child, of every kind, is forked by a
// clean process (the caller's host, which executed the program) or executes
// one before it starts any thread. hosts/fork_window.c holds every such
// start until another thread forks and ends a broken child at its first
// thread start.
TEST(DlopenedHost, NoChildBreaksWhenForkedAsAThreadStartFreesItsStack) {
    enum class Window { kNever, kAtMostOnce, kMet };
    struct Case {
        const char* name;
        const char* kind;  // what the host starts
        bool host;         // the host's own starts are held, and churn
        // Whether the caller forked in that moment: never for the engine's
        // own starts; for the host's, the test met the fault's condition with
        // a render's watchers, while image batches and cuts fork only the
        // caller's host, once.
        Window forkedInWindow;
    };
    for (const Case& c : {Case{"the engine's starts", "render", false, Window::kNever},
                          Case{"the host's starts", "render", true, Window::kMet},
                          Case{"the host's starts, image batches", "image", true, Window::kAtMostOnce},
                          Case{"the host's starts, cuts", "cut", true, Window::kAtMostOnce}}) {
        qvtest::TempFolder folder("dlopen-host");
        const qvtest::ChildResult r = runDlopenHost(QV_ENGINE_LIBRARY, folder.path(), 2, 8, true, c.host, c.kind);
        ASSERT_TRUE(r.exited) << c.name << "\n" << r.output;
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_EQ(linesWith(r.output, "a thread started in a child forked"), 0u) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("\nrenders 16/16\n"), std::string::npos) << c.name << "\n" << r.output;
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(r.output, counts,
                                      std::regex("fork-window: windows ([0-9]+), forked-in-window ([0-9]+)")))
            << r.output;
        // Thread starts did reuse stacks with blocks: the moment was there.
        EXPECT_GT(std::stoi(counts[1]), 0) << c.name << "\n" << r.output;
        const int forked = std::stoi(counts[2]);
        if (c.forkedInWindow == Window::kAtMostOnce) {
            EXPECT_LE(forked, 1) << c.name << "\n" << r.output;
        } else {
            EXPECT_EQ(forked > 0, c.forkedInWindow == Window::kMet) << c.name << "\n" << r.output;
        }
        EXPECT_TRUE(leftIn(folder.path() + "/tmp", {}).empty()) << c.name;
    }
}

// A library copied without its program renders its children in the fork, as
// it did before there was one, and says so once.
TEST(DlopenedHost, ALibraryWithoutItsProgramRendersInTheFork) {
    qvtest::TempFolder folder("dlopen-alone");
    const std::string library = folder.file("libquorvane.so");
    std::ifstream from(QV_ENGINE_LIBRARY, std::ios::binary);
    std::ofstream(library, std::ios::binary) << from.rdbuf();
    const qvtest::ChildResult r = runDlopenHost(library, folder.path(), 1, 2, false, false);
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nrenders 2/2\n"), std::string::npos) << r.output;
    EXPECT_EQ(linesWith(r.output, "Render children render in a fork of this process: " + folder.path() +
                                      "/quorvane/qv-render-child cannot be run (No such file or directory)"),
              1u)
        << r.output;
}

// An installed release in `folder`: the library `library` as libquorvane.so.2
// and the program `program` in quorvane/ beside it.
bool release(const std::string& folder, const std::string& library, const std::string& program) {
    return mkdir(folder.c_str(), 0755) == 0 && mkdir((folder + "/quorvane").c_str(), 0755) == 0 &&
           copyFile(library, folder + "/libquorvane.so.2", 0755) &&
           copyFile(program, folder + "/quorvane/qv-render-child", 0755);
}

// A host that loaded the library by its full path or a relative one, where
// another copy of libquorvane.so.2 (here one without the engine) is found
// first along LD_LIBRARY_PATH, where the link it was loaded through is
// pointed to another release, or where it changes its working folder before
// its first start: every child runs the program beside the library loaded
// and that very library, never the fork's road, never another copy.
TEST(DlopenedHost, ChildrenRunTheVeryLibraryTheHostLoaded) {
    struct Case {
        const char* name;
        const char* kind;
        // The library the host loads, its working folder, and its setup;
        // `folder` holds the release "loaded" and the other one "other".
        std::function<std::string(const std::string& folder)> library;
        std::function<void(const std::string& folder)> setup;
    };
    const auto loaded = [](const std::string& folder) { return folder + "/loaded/libquorvane.so.2"; };
    const auto stubFirst = [](const std::string& folder) { setenv("LD_LIBRARY_PATH", (folder + "/stub").c_str(), 1); };
    const Case cases[] = {
        {"another copy on LD_LIBRARY_PATH, renders", "render", loaded, stubFirst},
        {"another copy on LD_LIBRARY_PATH, image batches", "image", loaded, stubFirst},
        {"another copy on LD_LIBRARY_PATH, cuts", "cut", loaded, stubFirst},
        {"its link switched after the load", "render",
         [](const std::string& folder) { return folder + "/current/libquorvane.so.2"; },
         [](const std::string& folder) {
             setenv("DLOPEN_HOST_THEN_LINK", (folder + "/current=" + folder + "/other").c_str(), 1);
         }},
        {"a relative name, then another working folder", "render",
         [](const std::string&) { return std::string("./libquorvane.so.2"); },
         [](const std::string& folder) {
             if (chdir((folder + "/loaded").c_str()) != 0) _exit(95);
             setenv("DLOPEN_HOST_THEN_CHDIR", (folder + "/other").c_str(), 1);
         }},
    };
    for (const Case& c : cases) {
        qvtest::TempFolder folder("dlopen-exact");
        const std::string f = folder.path();
        ASSERT_TRUE(release(f + "/loaded", QV_ENGINE_LIBRARY, QV_CHILD_PROGRAM)) << c.name;
        // The other release: the program beside a library without the engine.
        ASSERT_TRUE(release(f + "/other", QV_STUB_ENGINE, QV_CHILD_PROGRAM)) << c.name;
        ASSERT_EQ(mkdir((f + "/stub").c_str(), 0755), 0);
        ASSERT_TRUE(copyFile(QV_STUB_ENGINE, f + "/stub/libquorvane.so.2", 0755));
        ASSERT_EQ(symlink((f + "/loaded").c_str(), (f + "/current").c_str()), 0);
        ASSERT_EQ(mkdir((f + "/out").c_str(), 0755), 0);
        const qvtest::ChildResult r =
            runDlopenHost(c.library(f), f + "/out", 1, 2, false, false, c.kind, [&] { c.setup(f); });
        ASSERT_TRUE(r.exited) << c.name << "\n" << r.output;
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("\nrenders 2/2\n"), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find("in a fork"), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find("qv-render-child:"), std::string::npos) << c.name << "\n" << r.output;
    }
}

// A library replaced on disk after the host loaded it (an upgrade under a
// running service, here by a library without the engine): its children
// render in the fork, with one WARNING each, and never load the new file.
TEST(DlopenedHost, ALibraryReplacedAfterItsLoadRendersInTheFork) {
    qvtest::TempFolder folder("dlopen-replaced");
    const std::string f = folder.path(), library = f + "/release/libquorvane.so.2";
    ASSERT_TRUE(release(f + "/release", QV_ENGINE_LIBRARY, QV_CHILD_PROGRAM));
    ASSERT_TRUE(copyFile(QV_STUB_ENGINE, f + "/stub.so", 0755));
    ASSERT_EQ(mkdir((f + "/out").c_str(), 0755), 0);
    const qvtest::ChildResult r = runDlopenHost(library, f + "/out", 1, 2, false, false, "render",
                                                [&] { setenv("DLOPEN_HOST_THEN_LINK", (library + "=" + f + "/stub.so").c_str(), 1); });
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("\nrenders 2/2\n"), std::string::npos) << r.output;
    EXPECT_EQ(linesWith(r.output, "goes on in a fork of its caller: " + f + "/release/quorvane/qv-render-child could "
                                  "not be run (" + library + " is no longer the library this process loaded)"),
              2u)
        << r.output;
}

// A program that exits 0 without taking the child over (here one that does
// nothing at all) renders nothing: the render ends "crash" and its start
// answers -1, the image batch and the cut answer 1, each with one ERROR.
TEST(DlopenedHost, AChildThatEndsWithoutItsReportFails) {
    const struct {
        const char* kind;
        const char* answer;
        const char* error;
    } cases[] = {
        {"render", "ended crash, -1, its start -1", "exited with 0 without its report and without its output"},
        {"image", "ended 1", "The image batch of "},
        {"cut", "ended 1", "The cut of "},
    };
    for (const auto& c : cases) {
        qvtest::TempFolder folder("dlopen-true");
        const std::string f = folder.path();
        ASSERT_TRUE(release(f + "/release", QV_ENGINE_LIBRARY, "/bin/true")) << c.kind;
        ASSERT_EQ(mkdir((f + "/out").c_str(), 0755), 0);
        const qvtest::ChildResult r =
            runDlopenHost(f + "/release/libquorvane.so.2", f + "/out", 1, 1, false, false, c.kind);
        ASSERT_TRUE(r.exited) << c.kind << "\n" << r.output;
        ASSERT_EQ(r.exitCode, 0) << c.kind << "\n" << r.output;
        EXPECT_NE(r.output.find("\nrenders 0/1\n"), std::string::npos) << c.kind << "\n" << r.output;
        EXPECT_NE(r.output.find(c.answer), std::string::npos) << c.kind << "\n" << r.output;
        EXPECT_EQ(linesWith(r.output, "[ERROR]"), 1u) << c.kind << "\n" << r.output;
        EXPECT_EQ(linesWith(r.output, c.error), 1u) << c.kind << "\n" << r.output;
        EXPECT_EQ(linesWith(r.output, "exited with 0 without its report"), 1u) << c.kind << "\n" << r.output;
    }
}
#endif

}  // namespace
