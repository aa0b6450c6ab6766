// Confinement of the forked children: what a render child may open, write,
// run and connect to once Landlock holds it, the variable that switches it
// off, the cut child's network, and hostile template scripts (files outside
// the template, endless finalizers, pattern bombs, FIFOs) that end within
// their limits while the legitimate roads (a caller's file named in the Lua
// data, the template's own assets, precompiled modules) still work.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ElfFixtures.h"
#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "ScriptFixture.h"
#include "TemplateFixture.h"
#include "foundation/Confinement.h"
#include "scripting/ScriptContext.h"
#include "scripting/ScriptManager.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessProtocol.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/RenderTask.h"
#include "tasks/TaskResult.h"

extern char** environ;

using namespace Quorvane::Core;

namespace {

const char kSecret[] = "outside-marker-7f3a";

// A TCP listener on a free loopback port; counts the connections it saw.
class LoopbackListener {
public:
    LoopbackListener() {
        mFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (mFd < 0 || bind(mFd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(mFd, 8) != 0 ||
            getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        mPort = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (mFd >= 0) close(mFd);
    }
    int port() const { return mPort; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/x.mp4"; }
    int connections() {
        int count = 0;
        for (int fd; (fd = accept(mFd, nullptr, nullptr)) >= 0; ++count) close(fd);
        return count;
    }

private:
    int mFd = -1;
    int mPort = 0;
};

bool tcpConnects(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

bool opens(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

bool runs(const std::vector<const char*>& program) {
    std::vector<char*> argv;
    for (const char* a : program) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string stopCapture() {
    std::cout.flush();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// What the probing child found, "name=0|1" lines, written into the output folder.
std::string gProbeFile;
std::string gMarker;
std::string gTemplateFile;
std::string gTemplateWrite;
std::string gOtherEmptyFolder;
int gPort = 0;

void probeChild(RenderProcessData* data) {
    RenderProcess::sendMessage(data, "start", true);
    std::map<std::string, bool> found;
    found["read outside marker"] = opens(gMarker, O_RDONLY);
    found["read template file"] = opens(gTemplateFile, O_RDONLY);
    found["write template folder"] = opens(gTemplateWrite, O_WRONLY | O_CREAT);
    found["connect loopback"] = tcpConnects(gPort);
    found["run ffmpeg"] = runs({"ffmpeg", "-version"});
    found["run a shell"] = runs({"/bin/sh", "-c", "true"});
    found["remove an empty folder elsewhere in /tmp"] = rmdir(gOtherEmptyFolder.c_str()) == 0;
    std::string text;
    for (const auto& entry : found) text += entry.first + "=" + (entry.second ? "1" : "0") + "\n";
    if (FILE* out = fopen(gProbeFile.c_str(), "w")) {
        fwrite(text.data(), 1, text.size(), out);
        fclose(out);
    }
    RenderProcess::sendMessage(data, "error:0", true);
    RenderProcess::sendMessage(data, "end", true);
}

class ConfinedChild : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mTemplate.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}})));
        gMarker = mOutside.file("secret.txt");
        std::ofstream(gMarker) << kSecret;
        mOutputDir = mTemplate.path() + "-out";
        ASSERT_EQ(mkdir(mOutputDir.c_str(), 0700), 0);
        ASSERT_GT(mListener.port(), 0);
        gPort = mListener.port();
    }
    void TearDown() override {
        RenderProcessSeams::instance().childBody = nullptr;
        std::system(("rm -rf '" + mOutputDir + "'").c_str());
    }

    std::map<std::string, std::string> probe() {
        gProbeFile = mOutputDir + "/probe.txt";
        gTemplateFile = mTemplate.file("config.json");
        gTemplateWrite = mTemplate.file("written.txt");
        // Another job's folder in /tmp, as a render folder's neighbour.
        char other[] = "/tmp/qv-other-job-XXXXXX";
        EXPECT_NE(mkdtemp(other), nullptr);
        gOtherEmptyFolder = std::string(other) + "/cache";
        EXPECT_EQ(mkdir(gOtherEmptyFolder.c_str(), 0700), 0);
        gOtherEmptyFolder += "/empty";
        EXPECT_EQ(mkdir(gOtherEmptyFolder.c_str(), 0700), 0);
        RenderProcessSeams::instance().childBody = probeChild;
        unsigned long handle = 0;
        EXPECT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), (mOutputDir + "/o.mp4").c_str(), 0), 0);
        EXPECT_EQ(ve_render_process_start(&handle, nullptr), 0);
        ve_render_process_release(&handle);
        std::map<std::string, std::string> found;
        std::istringstream lines(readAll(gProbeFile));
        for (std::string line; std::getline(lines, line);)
            found[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        unlink(gProbeFile.c_str());
        unlink(gTemplateWrite.c_str());
        std::system(("rm -rf '" + std::string(other) + "'").c_str());
        return found;
    }

    // Renders the template with a main script (and modules in its folder),
    // the Lua data and the replaceable JSON given; returns the log.
    std::string renderScript(const std::string& data, const std::string& output, unsigned long* handle,
                             const std::string& replaceable = "") {
        EXPECT_EQ(ve_create_render_process(handle, mTemplate.path().c_str(), output.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(handle, false);
        if (!replaceable.empty()) ve_render_process_set_replaceable_json(handle, replaceable, false);
        ve_render_process_set_lua_main_file(handle, mTemplate.file("lua/main.lua"));
        ve_render_process_set_lua_dir(handle, mTemplate.file("lua"));
        ve_render_process_set_lua_data(handle, data);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ve_render_process_start(handle, nullptr), 0);
        return stopCapture();
    }

    // Writes `script` as the main file and renders it confined and not, each
    // time handing `check` the log and the rendered information.
    void renderConfinedAndNot(const std::string& script, const std::string& data, const std::string& replaceable,
                              const std::function<void(const std::string& log,
                                                       std::map<std::string, std::string>& info)>& check) {
        ASSERT_TRUE(mTemplate.writeFile("lua/main.lua", script));
        for (const char* confine : {"on", "off"}) {
            SCOPED_TRACE(confine);
            setenv(Confinement::kSwitchVariable, confine, 1);
            unsigned long handle = 0;
            const std::string log = renderScript(data, mOutputDir + "/script.mp4", &handle, replaceable);
            EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
            std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
            ve_render_process_release(&handle);
            check(log, info);
        }
        unsetenv(Confinement::kSwitchVariable);
    }

    qvtest::TemplateFolder mTemplate{"confine"};
    qvtest::TempFolder mOutside{"outside"};
    std::string mOutputDir;
    LoopbackListener mListener;
};

TEST_F(ConfinedChild, RenderChildOpensRunsAndConnectsOnlyWhatItIsGranted) {
    ASSERT_GT(Confinement::abiVersion(), 0) << "this kernel offers Landlock";
    unsetenv(Confinement::kSwitchVariable);
    const std::map<std::string, std::string> confined = probe();
    const std::map<std::string, std::string> want = {
        {"read outside marker", "0"}, {"read template file", "1"}, {"write template folder", "0"},
        {"connect loopback", "0"},    {"run ffmpeg", "1"},         {"run a shell", "0"},
        {"remove an empty folder elsewhere in /tmp", "0"}};
    EXPECT_EQ(confined, want);
    EXPECT_EQ(mListener.connections(), 0);

    // Switched off, the same child reaches all of it.
    setenv(Confinement::kSwitchVariable, "off", 1);
    const std::map<std::string, std::string> open = probe();
    unsetenv(Confinement::kSwitchVariable);
    EXPECT_EQ(open.at("read outside marker"), "1");
    EXPECT_EQ(open.at("write template folder"), "1");
    EXPECT_EQ(open.at("connect loopback"), "1");
    EXPECT_EQ(mListener.connections(), 1);
}

TEST_F(ConfinedChild, CutChildMakesNoConnection) {
    auto* task = new RenderCutTask(mListener.url(), mOutputDir + "/cut.mp4", kRenderCutVideo);
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_cut_process_from_cut_task(&handle, task), 0);
    const qvtest::ChildResult result = qvtest::runInChild([&] { return ve_render_cut_process_start(&handle); }, 90);
    ve_render_cut_process_release(&handle);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Child confined by Landlock"), std::string::npos) << result.output;
    EXPECT_EQ(mListener.connections(), 0);
}

TEST_F(ConfinedChild, ImageChildIsConfinedBeforeItReadsAnything) {
    const std::string picture = mTemplate.file("in.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", picture}));
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_image_process(&handle, {picture}, mOutputDir + "/out.png"), 0);
    ve_render_image_process_add_filter(&handle, mTemplate.path());
    const qvtest::ChildResult result = qvtest::runInChild([&] { return ve_render_image_process_start(&handle); }, 90);
    ve_render_image_process_release(&handle);
    const std::string& log = result.output;
    const size_t confined = log.find("Child confined by Landlock");
    ASSERT_NE(confined, std::string::npos) << log;
    EXPECT_LT(confined, log.find("Child RenderImageProcessTask simple start")) << log;
}

// Every hostile script ends the render within its limits: refused reads
// return one nil and are logged, runaway steps end with the script time
// limit's code, and nothing of the marker reaches the log.
TEST_F(ConfinedChild, HostileScriptsEndWithinTheirLimits) {
    ASSERT_TRUE(mTemplate.writeFile("lua/in.lua", "return 'inside'"));
    ASSERT_EQ(mkfifo(mTemplate.file("lua/pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink(gMarker.c_str(), mTemplate.file("lua/link.txt").c_str()), 0);
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1",
                                   mOutside.file("secret.png")}));
    std::ofstream(mOutside.file("secret.lua")) << "print('" << kSecret << "')";
    const std::string marker = gMarker;
    const struct {
        const char* label;
        std::string script;
        const char* status;
        int error;
        std::vector<std::string> logged;
    } cases[] = {
        {"reads outside the template",
         "function main(ctx)\n"
         "  print('open n=' .. select('#', io.open(MARKER)))\n"
         "  print('link=' .. tostring(io.open(LINK)))\n"
         "  print('fifo=' .. tostring(io.open(FIFO)))\n"
         "  print('source=[' .. ctx:createAVFileSource(PNG) .. ']')\n"
         "  print('url=[' .. ctx:createAVFileSource('http://127.0.0.1:1/x.mp4') .. ']')\n"
         "  print('dofile=' .. tostring(dofile(MARKER)))\n"
         "  package.path = OUTSIDE .. '/?.lua'\n"
         "  print('require=' .. tostring(pcall(require, 'secret')))\n"
         "  print('binary=' .. tostring(load(string.dump(function() end), 'x', 'b')))\n"
         "  print('in=' .. require('in'))\n"
         "end",
         "end", 0,
         {"open n=1\n", "link=nil\n", "fifo=nil\n", "source=[]\n", "url=[]\n", "dofile=nil\n", "require=false\n",
          "binary=nil\n", "in=inside\n", "Script io.open path refused: " + marker,
          "Script media path refused: " + mOutside.file("secret.png"),
          "Script media path refused: http://127.0.0.1:1/x.mp4", "refused (no regular file)"}},
        {"endless finalizer",
         "setmetatable({}, {__gc = function() while true do end end}) function main() end", "fail",
         kTaskScriptTimeLimit, {"script time limit"}},
        {"pattern-matching bomb",
         "function main() string.find(('a'):rep(40), ('a*'):rep(40) .. 'b') end", "fail",
         kTaskScriptTimeLimit, {"script time limit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the runaway scripts wait for the short limit; the others get
        // room for a busy machine.
        ScriptManager::setTimeLimit(c.error == kTaskScriptTimeLimit ? 1.0 : ScriptManager::kDefaultTimeLimitSeconds);
        const std::string prelude = "MARKER = '" + marker + "' LINK = '" + mTemplate.file("lua/link.txt") +
                                    "' FIFO = '" + mTemplate.file("lua/pipe.txt") + "' PNG = '" +
                                    mOutside.file("secret.png") + "' OUTSIDE = '" + mOutside.path() + "'\n";
        ASSERT_TRUE(mTemplate.writeFile("lua/main.lua", prelude + c.script));
        unsigned long handle = 0;
        const auto begin = std::chrono::steady_clock::now();
        const std::string log = renderScript("", mOutputDir + "/hostile.mp4", &handle);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_STREQ(ve_render_process_status(&handle), c.status) << log;
        EXPECT_EQ(ve_render_process_error(&handle), c.error);
        EXPECT_LT(seconds, 30.0);
        for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
        ve_render_process_release(&handle);
    }
    ScriptManager::setTimeLimit(ScriptManager::kDefaultTimeLimitSeconds);
    EXPECT_EQ(mListener.connections(), 0);
}

// A shell painter that needs no other program: it writes `png` to every
// "output" of the text list with the shell's own printf.
std::string shellPainter(const std::string& firstLine, const std::string& png) {
    std::string bytes;
    for (unsigned char c : png) {
        char octal[8];
        snprintf(octal, sizeof(octal), "\\%03o", c);
        bytes += octal;
    }
    return firstLine + "\n"
           "list=\n"
           "while IFS= read -r line || [ -n \"$line\" ]; do list=\"$list$line\"; done < \"$2\"\n"
           "while :; do\n"
           "  case $list in *'\"output\":\"'*) ;; *) break ;; esac\n"
           "  list=${list#*\\\"output\\\":\\\"}\n"
           "  out=${list%%\\\"*}\n"
           "  printf '" + bytes + "' > \"$out\"\n"
           "done\n";
}

// A painter that is a script starts under confinement, from a folder whose
// name holds a space, and draws the dynamic sub-text and the Lua data's text;
// one that fails is named in one ERROR line and its texts are counted. So is
// a malformed ELF painter (a loader entry whose offset and size wrap past
// 2^64, a loader entry naming the painter itself), and the render ends.
TEST_F(ConfinedChild, ScriptPainterDrawsEveryTextAndAFailedOneIsCounted) {
    ASSERT_GT(Confinement::abiVersion(), 0) << "this kernel offers Landlock";
    unsetenv(Confinement::kSwitchVariable);
    ASSERT_TRUE(mTemplate.writeConfig(qvtest::segmentTemplate()));
    ASSERT_TRUE(mTemplate.writeFile("assets/.made", ""));
    for (const auto& picture : std::vector<std::pair<std::string, std::string>>{
             {"assets/ph.png", "black:s=8x8"}, {"assets/grey.png", "gray:s=32x32"}, {"user.png", "green:s=32x32"}})
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=" + picture.second, "-frames:v", "1",
                                       mTemplate.file(picture.first)}));
    const std::string red = mOutside.file("red.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", red}));
    ASSERT_TRUE(mTemplate.writeFile("lua/main.lua",
                                    "function main(ctx, data)\n"
                                    "  local f = io.open(data:match('\"p\":\"([^\"]*)\"'), 'rb')\n"
                                    "  print('lua text drawn=' .. tostring(f ~= nil and f:read(4) == '\\137PNG'))\n"
                                    "end\n"));
    const std::string folder = mOutside.file("text painter") + "/";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string program = folder + "VuzoVorudiv";
    const std::string self = program + std::string(1, '\0');
    const struct {
        const char* firstLine;
        const char* tail;
        bool drawn;
        const char* cause;  // in the ERROR line of a failed painter
        std::string elf;    // the painter's bytes instead of a shell script
    } cases[] = {
        {"#!/bin/sh", "", true, "", ""},
        {"#!/usr/bin/env sh", "", true, "", ""},
        {"#!/bin/sh", "exit 1", false, "ended with exit code 1", ""},
        {"#!/bin/sh", "while :; do :; done", false, "did not end within 1000 ms, killed", ""},
        {"", "", false, "not run: its ELF loader entry lies outside the first 121 bytes",
         qvtest::elfProgram({{PT_INTERP, 0xffffffffffffff00ull, 0x200}}, "x")},
        // Run as named: the kernel ends it while it loads itself as its loader.
        {"", "", false, "failed: it was ended by signal 11",
         qvtest::elfProgram({{PT_INTERP, qvtest::elfTailOffset(1), self.size()}}, self)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.firstLine) + " " + c.tail + (c.elf.empty() ? "" : " ELF ") + c.cause);
        // Only the painter that never ends waits for the time limit; the
        // others get room for a loaded machine.
        const bool stuck = std::string(c.cause).find("did not end") != std::string::npos;
        RenderTask::sPainterTimeoutMs = stuck ? 1000 : 30000;
        if (c.elf.empty())
            std::ofstream(program) << shellPainter(c.firstLine, readAll(red)) << c.tail << "\n";
        else
            std::ofstream(program, std::ios::binary) << c.elf;
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        const std::string out = mOutputDir + "/painted.mp4", snap = mOutputDir + "/snap_";
        unsigned long handle = 0;
        ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        ve_render_process_set_vuzovorudiv_path(&handle, folder);
        ve_render_process_set_replaceable_files(&handle, {mTemplate.file("user.png")}, false);
        ve_render_process_set_dynamic_sub_texts(&handle, R"([{"d_key_prefix":"dtext1.1","d_texts":["A"]}])");
        ve_render_process_set_lua_main_file(&handle, mTemplate.file("lua/main.lua"));
        ve_render_process_set_lua_dir(&handle, mTemplate.file("lua"));
        ve_render_process_set_lua_data(
            &handle, R"({"ve_sub_texts":[{"replace_key":"t","d_key_prefix":"dtext1.1","d_texts":["B"]}],"p":"<%t%>"})");
        ve_render_process_set_snapshot_dir(&handle, snap);
        ve_render_process_set_snapshot_frames(&handle, {0});
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
        const std::string log = stopCapture();
        EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
        EXPECT_EQ(ve_render_process_error(&handle), 0);
        std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
        EXPECT_EQ(info["failedReplacements"], c.drawn ? "0" : "2") << log;
        // Each undrawn text listed by its picture and why the painter drew none.
        for (const char* key : {"failedReplacement1", "failedReplacement2"}) {
            if (c.drawn) {
                EXPECT_EQ(info.count(key), 0u) << key;
            } else {
                EXPECT_EQ(info[key].rfind("text picture '", 0), 0u) << info[key];
                EXPECT_NE(info[key].find(".png': the painter "), std::string::npos) << info[key];
            }
        }
        ve_render_process_release(&handle);
        EXPECT_NE(log.find("Child confined by Landlock"), std::string::npos) << log;
        EXPECT_NE(log.find(c.drawn ? "lua text drawn=true" : "lua text drawn=false"), std::string::npos) << log;
        std::vector<std::string> errors;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find("[ERROR]") != std::string::npos && line.find(program) != std::string::npos)
                errors.push_back(line);
        ASSERT_EQ(errors.size(), c.drawn ? 0u : 1u) << log;
        if (!c.drawn) {
            EXPECT_NE(errors[0].find(c.cause), std::string::npos) << errors[0];
        }
        // The dynamic sub-text's layer shows the painted red, or keeps its grey.
        const std::vector<uint8_t> rgba = qvtest::decodeVideoFrame(snap + "0.png", 0, "rgba");
        ASSERT_EQ(rgba.size(), 64u * 32u * 4u);
        const uint8_t* p = &rgba[(16 * 64 + 48) * 4];
        const std::vector<int> want = c.drawn ? std::vector<int>{255, 0, 0} : std::vector<int>{128, 128, 128};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], want[size_t(i)], 4) << i << "\n" << log;
        unlink(out.c_str());
        unlink((snap + "0.png").c_str());
    }
    RenderTask::sPainterTimeoutMs = 120000;
}

// The Lua data carries end users' texts: a file it names is opened to the
// script only when its content is media, whether the child is confined or
// not; text that only starts like media (an MPEG-TS sync byte at 0 and 188,
// "true", "ID3 ", an ISO box type at byte 4) is not.
TEST_F(ConfinedChild, LuaDataOpensMediaFilesOnly) {
    const std::string png = mOutside.file("user.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", png}));
    const std::string mp3 = mOutside.file("user.mp3");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=d=0.2", "-c:a", "libmp3lame", mp3}));
    ASSERT_EQ(qvtest::readBinaryFile(mp3).substr(0, 3), "ID3");
    const std::string ts = mOutside.file("user.ts");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32:d=0.2", "-c:v", "mpeg2video", ts}));
    std::string text(400, 'x');
    text[0] = text[188] = 'G';
    const struct {
        const char* key;
        std::string path;
        std::string content;  // written when not empty
        bool opens;
    } files[] = {
        {"passwd", "/etc/passwd", "", false},
        {"png", png, "", true},
        {"mp3", mp3, "", true},
        {"ts", ts, "", true},
        {"named", mOutside.file("named.png"), "not a picture\n", false},
        {"tstext", mOutside.file("text.ts"), text, false},
        {"truetext", mOutside.file("text.ttf"), "true type\n", false},
        {"id3text", mOutside.file("text.mp3"), "ID3 tag text\n", false},
        {"isotext", mOutside.file("text.mp4"), "1234mdat text\n", false},
    };
    std::string data = "{", keys;
    for (const auto& f : files) {
        if (!f.content.empty()) std::ofstream(f.path, std::ios::binary) << f.content;
        data += std::string(data.size() > 1 ? "," : "") + "\"" + f.key + "\":\"" + f.path + "\"";
        keys += std::string(keys.empty() ? "" : ", ") + "'" + f.key + "'";
    }
    data += "}";
    const std::string script =
        "function main(ctx, data)\n"
        "  for _, key in ipairs({" + keys + "}) do\n"
        "    print(key .. '=' .. tostring(io.open(data:match('\"' .. key .. '\":\"([^\"]*)\"')) ~= nil))\n"
        "  end\n"
        "end\n";
    renderConfinedAndNot(script, data, "", [&](const std::string& log, std::map<std::string, std::string>&) {
        for (const auto& f : files) {
            const std::string line = std::string(f.key) + "=" + (f.opens ? "true" : "false") + "\n";
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        EXPECT_NE(log.find("Lua data: 6 named file(s) not opened"), std::string::npos) << log;
        EXPECT_EQ(log.find("root:x:0:0"), std::string::npos) << log;
    });
}

// A title typed by an end user names no file: a script that opens the paths
// the titles hold (a mode-0600 file of the service, the process environment,
// the shadow file) is refused them, confined or not, and names them refused
// in its error; the picture named under a file key still opens.
TEST_F(ConfinedChild, TypedTitlesOpenNoFile) {
    const std::string secret = mOutside.file("secret-0600.txt");
    std::ofstream(secret) << kSecret;
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string picture = mOutside.file("photo.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", picture}));
    const std::vector<std::string> titles = {secret, "/proc/self/environ", "/etc/shadow"};
    const std::string replaceable =
        "[{\"type\":1,\"main_file\":\"" + picture + "\"},"
        " {\"type\":2,\"attr\":{\"text\":\"" + titles[0] + "\",\"fill\":\"#FFFFFF\"}},"
        " {\"type\":3,\"power_text\":{\"text\":\"" + titles[1] + "\"}},"
        " {\"replaces\":[{\"type\":3,\"d_key\":\"title\",\"attr\":{\"text\":\"" + titles[2] + "\"}}]}]";
    std::string paths;
    for (const std::string& p : std::vector<std::string>{titles[0], titles[1], titles[2], picture})
        paths += "'" + p + "', ";
    const std::string script = "function main(ctx, data)\n"
                               "  local report = {}\n"
                               "  for _, p in ipairs({" + paths + "}) do\n"
                               "    local f = io.open(p, 'rb')\n"
                               "    report[#report + 1] = p .. (f and (' opened: ' .. f:read(16)) or ' refused')\n"
                               "  end\n"
                               "  error(table.concat(report, '; '))\n"
                               "end\n";
    renderConfinedAndNot(script, "", replaceable, [&](const std::string& log, std::map<std::string, std::string>& info) {
        // The rendered information holds the error's start; the log all of it.
        const std::string& error = info["scriptError1"];
        EXPECT_NE(error.find(titles[0] + " refused"), std::string::npos) << error;
        for (const std::string& title : titles)
            EXPECT_NE(log.find(title + " refused"), std::string::npos) << title << "\n" << log;
        EXPECT_NE(log.find(picture + " opened"), std::string::npos) << log;
        for (const char* leaked : {kSecret, "root:", "PATH="}) {
            EXPECT_EQ(error.find(leaked), std::string::npos) << leaked << "\n" << error;
            EXPECT_EQ(log.find(std::string("opened: ") + leaked), std::string::npos) << leaked;
        }
    });
}

// Files of Mesa's shader cache folder besides its index, counted beneath `folder`.
int shaderCacheEntries(const std::string& folder) {
    std::string listing;
    qvtest::runProgram({"find", folder, "-type", "f", "!", "-name", "index"}, &listing);
    return int(std::count(listing.begin(), listing.end(), '\n'));
}

// What a confined child finds of the shader cache: the folder handed to Mesa
// and whether it may write beneath the folder named by gMarker.
void shaderCacheProbeChild(RenderProcessData* data) {
    RenderProcess::sendMessage(data, "start", true);
    const char* handed = getenv("MESA_SHADER_CACHE_DIR");
    const std::string probe = gMarker + "/qv-probe-" + std::to_string(getpid());
    const bool writes = opens(probe, O_WRONLY | O_CREAT);
    unlink(probe.c_str());
    const std::string text = std::string("handed=") + (handed ? handed : "") + "\nwrites=" + (writes ? "1" : "0") + "\n";
    if (FILE* out = fopen(gProbeFile.c_str(), "w")) {
        fwrite(text.data(), 1, text.size(), out);
        fclose(out);
    }
    RenderProcess::sendMessage(data, "error:0", true);
    RenderProcess::sendMessage(data, "end", true);
}

// The confined child keeps Mesa's shader cache where Mesa itself looks for
// it: beneath XDG_CACHE_HOME, and without either variable beneath the home
// folder of the user's password entry, never $HOME.
TEST_F(ConfinedChild, ShaderCacheIsKeptWhereMesaLooksForIt) {
    ASSERT_GT(Confinement::abiVersion(), 0) << "this kernel offers Landlock";
    unsetenv(Confinement::kSwitchVariable);
    std::map<std::string, std::string> saved;
    for (const char* name : {"MESA_SHADER_CACHE_DIR", "XDG_CACHE_HOME", "HOME"})
        if (const char* value = getenv(name)) saved[name] = value;
    const struct passwd* user = getpwuid(getuid());
    ASSERT_TRUE(user && user->pw_dir && *user->pw_dir);
    const std::string passwdCache = std::string(user->pw_dir) + "/.cache";
    const std::string xdg = mOutside.file("xdg"), home = mOutside.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    unsetenv("MESA_SHADER_CACHE_DIR");
    setenv("HOME", home.c_str(), 1);
    // A solid that leaves part of the frame bare, so the frame is laid over
    // the background by a shader (a covering solid is copied out as drawn).
    ASSERT_TRUE(mTemplate.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 32, 24}})));
    const struct {
        const char* label;
        const char* xdgCacheHome;
        std::string handed;  // MESA_SHADER_CACHE_DIR in the child; Mesa adds "mesa_shader_cache"
    } cases[] = {
        {"XDG_CACHE_HOME", xdg.c_str(), xdg},
        {"neither variable", nullptr, passwdCache},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.xdgCacheHome)
            setenv("XDG_CACHE_HOME", c.xdgCacheHome, 1);
        else
            unsetenv("XDG_CACHE_HOME");
        // A whole render: Mesa writes its programs into the folder.
        unsigned long handle = 0;
        const std::string out = mOutputDir + "/cached.mp4";
        ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
        const std::string log = stopCapture();
        EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
        ve_render_process_release(&handle);
        unlink(out.c_str());
        EXPECT_NE(log.find("Child confined by Landlock"), std::string::npos) << log;
        EXPECT_GT(shaderCacheEntries(c.handed + "/mesa_shader_cache"), 0) << log;
        EXPECT_NE(access((home + "/.cache").c_str(), F_OK), 0) << "nothing beneath $HOME";
        // The confined child is handed the folder and may write in it (an
        // earlier run's programs would hide a cache that is never used).
        gProbeFile = mOutputDir + "/probe.txt";
        gMarker = c.handed + "/mesa_shader_cache";
        RenderProcessSeams::instance().childBody = shaderCacheProbeChild;
        ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
        EXPECT_EQ(ve_render_process_start(&handle, nullptr), 0);
        ve_render_process_release(&handle);
        RenderProcessSeams::instance().childBody = nullptr;
        EXPECT_EQ(readAll(gProbeFile), "handed=" + c.handed + "\nwrites=1\n");
        unlink(gProbeFile.c_str());
    }
    for (const char* name : {"MESA_SHADER_CACHE_DIR", "XDG_CACHE_HOME", "HOME"})
        if (saved.count(name))
            setenv(name, saved[name].c_str(), 1);
        else
            unsetenv(name);
}

// The roads a template legitimately takes still work under confinement: a
// caller's file named in the Lua data becomes an audio track, the template's
// own asset becomes a source, a precompiled module of the script folder loads.
TEST_F(ConfinedChild, LegitimateScriptRoadsStillWork) {
    const std::string tone = mOutside.file("tone.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a",
                                   "aac", tone}));
    ASSERT_TRUE(mTemplate.writeFile("assets/.made", ""));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1",
                                   mTemplate.file("assets/own.png")}));
    ASSERT_TRUE(mTemplate.writeFile("lua/m.luac", qvtest::compileLua("return 'compiled'", "m")));
    ASSERT_TRUE(mTemplate.writeFile("lua/main.lua",
                                    "function main(ctx, data)\n"
                                    "  local file = data:match('\"music\":\"([^\"]+)\"')\n"
                                    "  print('track=' .. tostring(AudioManager.addTrack(ctx, file) ~= nil))\n"
                                    "  print('asset=' .. tostring(ctx:createAVFileSource(ASSET) ~= nil))\n"
                                    "  print('module=' .. require('m'))\n"
                                    "end\n"
                                    "ASSET = '" + mTemplate.file("assets/own.png") + "'\n"));
    unsigned long handle = 0;
    const std::string out = mOutputDir + "/legit.mp4";
    const std::string log = renderScript("{\"music\":\"" + tone + "\"}", out, &handle);
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    ve_render_process_release(&handle);
    for (const char* line : {"track=true\n", "asset=true\n", "module=compiled\n", "Child confined by Landlock"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    std::string streams;
    ASSERT_TRUE(qvtest::runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                    "default=nw=1", out},
                                   &streams));
    EXPECT_NE(streams.find("codec_type=audio"), std::string::npos) << streams;
}

}  // namespace
