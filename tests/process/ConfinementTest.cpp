// Confinement of the forked children: what a render child may open, write,
// run and connect to once Landlock holds it, the variable that switches it
// off, the cut child's network, and hostile template scripts (files outside
// the template, endless finalizers, pattern bombs, FIFOs) that end within
// their limits while the legitimate roads (a caller's file named in the Lua
// data, the template's own assets, precompiled modules) still work.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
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
        return found;
    }

    // Renders the template with a main script (and modules in its folder),
    // the Lua data given; returns the log.
    std::string renderScript(const std::string& data, const std::string& output, unsigned long* handle) {
        EXPECT_EQ(ve_create_render_process(handle, mTemplate.path().c_str(), output.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(handle, false);
        ve_render_process_set_lua_main_file(handle, mTemplate.file("lua/main.lua"));
        ve_render_process_set_lua_dir(handle, mTemplate.file("lua"));
        ve_render_process_set_lua_data(handle, data);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ve_render_process_start(handle, nullptr), 0);
        return stopCapture();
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
        {"connect loopback", "0"},    {"run ffmpeg", "1"},         {"run a shell", "0"}};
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
    ScriptManager::setTimeLimit(1.0);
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
