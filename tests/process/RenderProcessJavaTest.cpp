// The Java road: VideoEngine.java and a client program are compiled with
// javac, the JNI header is generated with `javac -h`, and the client drives
// the natives of the shared library in a Java VM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <regex>

#include "ChildProcess.h"
#include "TemplateFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = QV_SOURCE_DIR;
const std::string kLibrary = std::string(QV_BINARY_DIR) + "/libquorvane.so";

// Runs a program (no shell) with its standard error joined to its output.
qvtest::ChildResult runProgram(const std::vector<std::string>& argv, int timeoutSeconds = 300) {
    return qvtest::runInChild(
        [&argv]() {
            dup2(STDOUT_FILENO, STDERR_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            return 127;
        },
        timeoutSeconds);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::file_size(path, ec) > 0 && !ec;
}

// "result <name> <value>" lines of the client.
std::map<std::string, std::string> results(const std::string& output) {
    std::map<std::string, std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("result ", 0) != 0) continue;
        const size_t space = line.find(' ', 7);
        if (space == std::string::npos) continue;
        out[line.substr(7, space - 7)] = line.substr(space + 1);
    }
    return out;
}

class JavaClient : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvjavaXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        const qvtest::ChildResult r = runProgram(
            {"javac", "-h", mDir + "/h", "-d", mDir + "/classes",
             kSource + "/src/java/com/brightloom/vidir/VideoEngine.java",
             kSource + "/tests/java/RenderClient.java"});
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }

    qvtest::ChildResult runClient(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"java", "-cp", mDir + "/classes", "RenderClient",
                                         kLibrary};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv);
    }

    std::string mDir;
};

TEST_F(JavaClient, GeneratedHeaderIsTheOneTheNativesAreCompiledAgainst) {
    const std::string generated = readFile(mDir + "/h/com_brightloom_vidir_VideoEngine.h");
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated, readFile(kSource + "/Render/tasks/com_brightloom_vidir_VideoEngine.h"));
}

TEST_F(JavaClient, NativesAnswerBeforeTheStartAndAfterTheRelease) {
    const qvtest::ChildResult r = runClient({"api"});
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::map<std::string, std::string> got = results(r.output);
    const std::map<std::string, std::string> want = {
        {"idFormat", "true"},
        {"statusBeforeStart", "[]"},
        {"progressBeforeStart", "0.0"},
        {"errorBeforeStart", "-1"},
        {"infoBeforeStart", "{}"},
        {"settersSum", "0"},
        {"trackIdsDiffer", "true"},
        {"nullCreate", "[]"},
        {"nullClipCreate", "[]"},
        {"nullId", "-1"},
        {"nullValue", "-1"},
        {"nullScriptPart", "-1"},
        {"nullArray", "-1"},
        {"nullElement", "-1"},
        {"nullWatermarkFiles", "-1"},
        {"nullWatermarkFile", "-1"},
        {"nullFrames", "-1"},
        {"nullTrackPath", "[]"},
        {"nullStatus", "[]"},
        {"nullProgress", "0.0"},
        {"nullError", "-1"},
        {"nullInfo", "[]"},
        {"nullStart", "-1"},
        {"unknownSetter", "-1"},
        {"unknownStart", "-1"},
        {"unknownTrack", "[]"},
        {"errorAfterRelease", "-1"},
        {"statusAfterRelease", "[]"},
        {"done", "true"},
    };
    for (const auto& w : want) {
        auto it = got.find(w.first);
        ASSERT_NE(it, got.end()) << w.first << "\n" << r.output;
        EXPECT_EQ(it->second, w.second) << w.first;
    }
    const std::string id = got.at("releasedId");
    EXPECT_NE(r.output.find("Invalid RenderId " + id), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Jni get string parameters error"), std::string::npos);
    EXPECT_NE(r.output.find("Jni get array parameters error"), std::string::npos);
    EXPECT_NE(r.output.find("Invalid RenderId no-such-id"), std::string::npos);
    for (const char* frame : {"get snap frame 1", "get snap frame 5"}) {
        EXPECT_NE(r.output.find(frame), std::string::npos) << frame;
    }
    EXPECT_NE(r.output.find("Destroy RenderId " + id), std::string::npos);
    EXPECT_NE(r.output.find("RenderProcessWrapper release"), std::string::npos);
}

// A 64x48 template of 10 frames at 25 fps: one red solid over the frame.
const char kSmallTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [64, 48], "duration": 10, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "red", "type": 1, "source": "red", "range": [0, 0, 10],
        "transform": {"a": [0, 0], "p": [0, 0]}}
     ]}
  ],
  "assets": [
    {"key": "red", "type": 4, "name": "#FF0000", "size": [64, 48]}
  ]
})";

// Statuses a poller may see, in this order, each at most once.
bool orderedStatuses(const std::string& polled) {
    const std::vector<std::string> order = {"", "init", "start", "end"};
    size_t next = 0;
    std::istringstream in(polled);
    std::string s;
    while (std::getline(in, s, ',')) {
        while (next < order.size() && order[next] != s) ++next;
        if (next == order.size()) return false;
        ++next;
    }
    return true;
}

TEST_F(JavaClient, BlankClipAndTemplateRenderArePolledWhileTheyRun) {
    qvtest::TemplateFolder tpl("javarender");
    ASSERT_TRUE(tpl.writeConfig(kSmallTemplate));
    const qvtest::ChildResult r = runClient({"render", tpl.path(), mDir});
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::map<std::string, std::string> got = results(r.output);
    ASSERT_EQ(got.count("template.errorAfterRelease"), 1u) << r.output;
    EXPECT_EQ(got.at("clip.params"), "0");

    const std::string number = "[0-9]+\\.[0-9]{6}";
    // The blank clip is one frame at 25 fps, the template 10 frames.
    const struct {
        const char* name;
        const char* duration;
    } renders[] = {{"clip", "0\\.040000"}, {"template", "0\\.400000"}};
    for (const auto& c : renders) {
        const std::string n = c.name;
        EXPECT_EQ(got.at(n + ".start"), "0") << n;
        EXPECT_EQ(got.at(n + ".status"), "end") << n;
        EXPECT_EQ(got.at(n + ".progress"), "1.0") << n;
        EXPECT_EQ(got.at(n + ".error"), "0") << n;
        const std::regex info("^\\{\"duration\":\"" + std::string(c.duration) +
                              "\",\"encodeTime\":\"" + number + "\",\"renderTime\":\"" +
                              number + "\",\"totalTime\":\"" + number + "\"\\}$");
        EXPECT_TRUE(std::regex_match(got.at(n + ".info"), info)) << got.at(n + ".info");
        EXPECT_TRUE(orderedStatuses(got.at(n + ".polledStatuses"))) << got.at(n + ".polledStatuses");
        EXPECT_EQ(got.at(n + ".polledMonotonic"), "true") << n;
        EXPECT_EQ(got.at(n + ".errorAfterRelease"), "-1") << n;
    }
    // The template render lasts long enough for the poller to see it running.
    EXPECT_NE(got.at("template.polledStatuses").find("start"), std::string::npos);
    EXPECT_TRUE(fileExists(mDir + "/clip.mp4"));
    EXPECT_TRUE(fileExists(mDir + "/template.mp4"));
    EXPECT_NE(r.output.find("Invalid RenderId"), std::string::npos);
}

TEST_F(JavaClient, ASecondStartAndAReleaseDuringTheRenderAreSafe) {
    qvtest::TemplateFolder tpl("javarace");
    // Long enough to be running while the other threads act.
    std::string config = kSmallTemplate;
    for (const char* from : {"\"duration\": 10", "[0, 0, 10]"}) {
        std::string to = from;
        to.replace(to.find("10"), 2, "250");
        config.replace(config.find(from), strlen(from), to);
    }
    ASSERT_TRUE(tpl.writeConfig(config));
    const qvtest::ChildResult r = runClient({"race", tpl.path(), mDir});
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::map<std::string, std::string> got = results(r.output);
    const std::map<std::string, std::string> want = {
        {"race.sawStart", "true"},         {"race.second", "-1"},
        {"race.statusAfterRelease", "[]"}, {"race.errorAfterRelease", "-1"},
        {"race.first", "0"},               {"done", "true"},
    };
    for (const auto& w : want) {
        auto it = got.find(w.first);
        ASSERT_NE(it, got.end()) << w.first << "\n" << r.output;
        EXPECT_EQ(it->second, w.second) << w.first;
    }
    EXPECT_NE(r.output.find("is already running"), std::string::npos);
    EXPECT_TRUE(fileExists(mDir + "/race.mp4"));
    EXPECT_NE(r.output.find("RenderProcessWrapper release"), std::string::npos);
}

}  // namespace
