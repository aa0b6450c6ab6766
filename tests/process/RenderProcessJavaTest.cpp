// The Java road: the client programs are compiled with javac against the
// build's jar (VideoEngine and the exception classes) and drive the natives of
// the shared library in a Java VM; the library is named by the system
// property the jar documents. The JNI header is generated from the same
// source with `javac -h`.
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
#include "common/QVCommon.h"
#include "TemplateFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = QV_SOURCE_DIR;
const std::string kLibrary = std::string(QV_BINARY_DIR) + "/libquorvane.so";
const std::string kJar = std::string(QV_BINARY_DIR) + "/quorvane.jar";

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

class JavaClient : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = mFolder.path();
        ASSERT_FALSE(mDir.empty());
        ASSERT_TRUE(fileExists(kJar)) << "the build makes " << kJar << " when a JDK is present";
        const qvtest::ChildResult r =
            runProgram({"javac", "-cp", kJar, "-d", mDir + "/classes", kSource + "/tests/java/RenderClient.java",
                        kSource + "/tests/java/ProcessClient.java"});
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
        mClassPath = kJar + ":" + mDir + "/classes";
    }
    qvtest::ChildResult runClient(const std::vector<std::string>& args,
                                  const std::string& client = "RenderClient") {
        std::vector<std::string> argv = {"java", "-Dquorvane.library=" + kLibrary, "-cp", mClassPath, client};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv);
    }

    qvtest::TempFolder mFolder{"java"};
    std::string mDir;
    std::string mClassPath;
};

TEST_F(JavaClient, GeneratedHeaderIsTheOneTheNativesAreCompiledAgainst) {
    const qvtest::ChildResult r = runProgram({"javac", "-h", mDir + "/h", "-d", mDir + "/generated",
                                              kSource + "/src/java/com/brightloom/vidir/VideoEngine.java",
                                              kSource + "/src/java/com/brightloom/vidir/exceptions/NotSupportedTemplateException.java"});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
    const std::string generated = readFile(mDir + "/h/com_brightloom_vidir_VideoEngine.h");
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(generated, readFile(kSource + "/Render/tasks/com_brightloom_vidir_VideoEngine.h"));
}

// The places VideoEngine finds the library: the system property, the
// environment variable, java.library.path, or already loaded by the caller.
TEST_F(JavaClient, LibraryIsFoundByPropertyEnvironmentOrLibraryPath) {
    const std::string version = "result version " + Quorvane::Core::QVVersion();
    const std::string folder = QV_BINARY_DIR;
    const std::vector<std::vector<std::string>> roads = {
        {"java", "-Dquorvane.library=" + kLibrary, "-cp", mClassPath, "RenderClient", "version"},
        {"env", "QUORVANE_LIBRARY=" + kLibrary, "java", "-cp", mClassPath, "RenderClient", "version"},
        {"java", "-Djava.library.path=" + folder, "-cp", mClassPath, "RenderClient", "version"},
        {"java", "-Djava.library.path=/nowhere", "-cp", mClassPath, "RenderClient", "version", kLibrary},
    };
    for (const std::vector<std::string>& argv : roads) {
        SCOPED_TRACE(argv[1]);
        const qvtest::ChildResult r = runProgram(argv);
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(version), std::string::npos) << r.output;
    }
    const qvtest::ChildResult missing = runProgram(
        {"java", "-Dquorvane.library=/no/libquorvane.so", "-cp", mClassPath, "RenderClient", "version"});
    ASSERT_TRUE(missing.exited);
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.output.find("/no/libquorvane.so"), std::string::npos) << missing.output;
}

TEST_F(JavaClient, NativesAnswerBeforeTheStartAndAfterTheRelease) {
    const qvtest::ChildResult r = runClient({"api"});
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::map<std::string, std::string> got = qvtest::resultLines(r.output);
    const std::map<std::string, std::string> want = {
        {"idFormat", "true"},
        {"statusBeforeStart", "[]"},
        {"progressBeforeStart", "0.0"},
        {"errorBeforeStart", "-1"},
        {"infoBeforeStart", "{}"},
        {"settersSum", "0"},
        {"badJson", "20004,20004,20004"},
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
const std::string kSmallTemplate = qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}});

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
    const std::map<std::string, std::string> got = qvtest::resultLines(r.output);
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
                              "\",\"encodeTime\":\"" + number +
                              "\",\"failedReplacements\":\"0\",\"renderTime\":\"" +
                              number + "\",\"scriptErrors\":\"0\",\"totalTime\":\"" + number +
                              "\"\\}$");
        EXPECT_TRUE(std::regex_match(got.at(n + ".info"), info)) << got.at(n + ".info");
        EXPECT_TRUE(orderedStatuses(got.at(n + ".polledStatuses"))) << got.at(n + ".polledStatuses");
        EXPECT_EQ(got.at(n + ".polledMonotonic"), "true") << n;
        EXPECT_EQ(got.at(n + ".errorAfterRelease"), "-1") << n;
    }
    // A missing audio track: the caller's tracks follow the music's rule.
    EXPECT_EQ(got.at("track.status"), "fail");
    EXPECT_EQ(got.at("track.error"), "20006");
    EXPECT_NE(r.output.find("Audio track '" + mDir + "/no-such.wav' cannot be used (missing)"), std::string::npos)
        << r.output;
    EXPECT_FALSE(fileExists(mDir + "/track.mp4"));
    // The template render lasts long enough for the poller to see it running.
    EXPECT_NE(got.at("template.polledStatuses").find("start"), std::string::npos);
    EXPECT_TRUE(fileExists(mDir + "/clip.mp4"));
    EXPECT_TRUE(fileExists(mDir + "/template.mp4"));
    EXPECT_NE(r.output.find("Invalid RenderId"), std::string::npos);
}

// The Java example of the README, compiled against the jar and run on a
// small template: it polls, then prints the final status and error.
TEST_F(JavaClient, ReadmeExampleRendersATemplate) {
    const std::string readme = readFile(kSource + "/README.md");
    const size_t begin = readme.find("```java\n");
    ASSERT_NE(begin, std::string::npos);
    const size_t end = readme.find("```", begin + 8);
    ASSERT_NE(end, std::string::npos);
    const std::string example = mDir + "/example";
    fs::create_directories(example);
    std::ofstream(example + "/Render.java") << readme.substr(begin + 8, end - begin - 8);
    qvtest::ChildResult r =
        runProgram({"javac", "-cp", kJar, "-d", example, example + "/Render.java"});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
    qvtest::TemplateFolder tpl("javareadme");
    ASSERT_TRUE(tpl.writeConfig(kSmallTemplate));
    const std::string out = mDir + "/readme.mp4";
    r = runProgram({"java", "-Dquorvane.library=" + kLibrary, "-cp", kJar + ":" + example, "Render",
                    tpl.path(), out});
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("end error 0 {\"duration\":\"0.400000\""), std::string::npos) << r.output;
    // Level 4 keeps info lines out, but for the logger's own first line.
    size_t infoLines = 0;
    for (size_t at = r.output.find("[INFO]"); at != std::string::npos; at = r.output.find("[INFO]", at + 1))
        ++infoLines;
    EXPECT_EQ(infoLines, 1u) << r.output;
    EXPECT_NE(r.output.find("Logger init"), std::string::npos);
    EXPECT_TRUE(fileExists(out));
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
    const std::map<std::string, std::string> got = qvtest::resultLines(r.output);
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

// Renders of eight Java threads, each with its own title and the photo, in
// three bursts: started together from threads made beforehand, and from a new
// pool each burst whose first workers fork while it still starts the others.
// All end whole and nothing is left beside the outputs.
TEST_F(JavaClient, BurstsOfEightFromJavaThreadsAllEndWhole) {
    const std::string tpl = kSource + "/examples/placeholders";
    const std::string picture = kSource + "/examples/placeholders-input/picture.png";
    for (const std::string mode : {"burst", "pool"}) {
        const std::string out = mDir + "/" + mode;
        fs::create_directories(out);
        // With every thread start of the VM and the engine watched
        // (tests/hosts/fork_window.c): a child forked while one of them frees
        // a reused stack's blocks would break its heap at its first thread
        // start, and ends at once instead.
        std::vector<std::string> command = {"env"};
#ifdef QV_FORK_WINDOW
        command.push_back(std::string("LD_PRELOAD=") + QV_FORK_WINDOW);
        command.push_back("QV_FORK_WINDOW_ALL=1");
#endif
        for (const std::string& word : {std::string("java"), "-Dquorvane.library=" + kLibrary, std::string("-cp"),
                                        mClassPath, std::string("RenderClient"), mode, tpl, out, picture,
                                        std::string("3")})
            command.push_back(word);
        const qvtest::ChildResult r = runProgram(command);
        ASSERT_TRUE(r.exited) << mode << "\n" << r.output;
        ASSERT_EQ(r.exitCode, 0) << mode << "\n" << r.output;
        EXPECT_EQ(qvtest::resultLines(r.output)[mode + ".whole"], "24/24") << mode << "\n" << r.output;
        for (const char* damage : {"double free", "corrupted", "malloc", "free()", "a thread started in a child forked"})
            EXPECT_EQ(r.output.find(damage), std::string::npos) << mode << ": " << damage << "\n" << r.output;
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            ++files;
            EXPECT_EQ(entry.path().extension(), ".mp4") << entry.path();
            EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
        }
        EXPECT_EQ(files, 24u) << mode;
    }
}

// A picture path holding U+1F600 and a title of U+1D400..U+1D402 reach the
// engine as standard UTF-8: the picture is used and no surrogate half is
// named. The checked exception is declared (the client compiles its catch).
TEST_F(JavaClient, TextBeyondTheBasicPlaneIsPassedWhole) {
    const std::string picture = mDir + "/photo-\xF0\x9F\x98\x80.png";
    fs::copy_file(kSource + "/examples/placeholders-input/picture.png", picture);
    const qvtest::ChildResult r =
        runClient({"unicode", kSource + "/examples/placeholders", mDir, picture});
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::map<std::string, std::string> got = qvtest::resultLines(r.output);
    EXPECT_EQ(got.at("unicode.status"), "end");
    EXPECT_NE(got.at("unicode.info").find("\"failedReplacements\":\"0\""), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("U+D835"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\xED\xA0"), std::string::npos) << r.output;
    EXPECT_EQ(got.at("unicode.declared"), "template not supported");
}

// Lines of the log written by one process.
size_t countLines(const std::string& output, const std::string& text, const std::string& pid) {
    size_t count = 0;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos && line.find("[" + pid + "]") != std::string::npos) ++count;
    return count;
}

TEST_F(JavaClient, ImageCutAndProcessWideNatives) {
    qvtest::TemplateFolder filter("javafilter");
    ASSERT_TRUE(filter.writeConfig(R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
      "comps": [{"name": "main", "size": [16, 16], "duration": 30, "fps": 30,
        "layers": [{"uuid": "t", "type": 1, "source": "t", "range": [0, 0, 30],
                    "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "t", "type": 4, "name": "#80FF0000", "size": [16, 16]}]})"));
    const std::string image = mDir + "/in.png";
    const std::string clip = mDir + "/clip.mp4";
    ASSERT_EQ(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                          "color=c=blue:s=16x16:d=1", "-frames:v", "1", image})
                  .exitCode,
              0);
    ASSERT_EQ(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                          "color=c=red:s=32x32:d=1:r=25", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip})
                  .exitCode,
              0);
    const std::string out = mDir + "/out";
    fs::create_directories(out);

    struct Run {
        bool withExceptionClass;
        const char* exception;
    };
    const char* thrown = "com.brightloom.vidir.exceptions.NotSupportedTemplateException:template not supported";
    for (const Run& run : {Run{true, thrown}, Run{false, "java.lang.Exception:template not supported"}}) {
        if (!run.withExceptionClass) {
            // The jar's classes without the exception class.
            const std::string unpacked = mDir + "/unpacked";
            fs::create_directories(unpacked);
            const std::string jar = fs::absolute(kJar).string();
            ASSERT_EQ(runProgram({"sh", "-c", "cd '" + unpacked + "' && jar xf '" + jar + "'"}).exitCode, 0);
            fs::remove(unpacked + "/com/brightloom/vidir/exceptions/NotSupportedTemplateException.class");
            mClassPath = unpacked + ":" + mDir + "/classes";
        }
        const qvtest::ChildResult r = runClient({filter.path(), image, out, clip}, "ProcessClient");
        ASSERT_TRUE(r.exited) << r.output;
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::map<std::string, std::string> got = qvtest::resultLines(r.output);
        ASSERT_EQ(got.count("done"), 1u) << r.output;
        EXPECT_EQ(got.at("exception"), run.exception);
        if (!run.withExceptionClass) continue;

        const std::map<std::string, std::string> want = {
            {"imageIdDecimal", "true"},  {"imageNoFilter", "2"},    {"imageAddFilter", "0"},
            {"imageAddWatermark", "0"},  {"imageStart", "0"},       {"imageAfterRelease", "1"},
            {"imageBadIds", "1,1,1"},    {"cutBadType", "[]"},      {"cutIdDecimal", "true"},
            {"cutSetters", "0,0,0,0,0,0,0"},
            {"cutBad_0", "-1,1,1,-1,-1,-1,-1,-1"},
            {"cutBad_abc", "-1,1,1,-1,-1,-1,-1,-1"},
            {"cutAfterRelease", "-1"},   {"cutStart", "0"},         {"nulls", "[][][]11-1"},
            {"version", Quorvane::Core::QVVersion()},
        };
        for (const auto& w : want) {
            auto it = got.find(w.first);
            ASSERT_NE(it, got.end()) << w.first << "\n" << r.output;
            EXPECT_EQ(it->second, w.second) << w.first;
        }
        EXPECT_NE(r.output.find("Empty filter paths"), std::string::npos);
        EXPECT_TRUE(fileExists(out + "/in.png"));
        EXPECT_TRUE(fileExists(out + "/cut.mp4"));
        const std::string pid = got.at("pid");
        // Threshold 6 drops the second refusal's error line, threshold 1 keeps the third.
        EXPECT_EQ(countLines(r.output, "Invalid render cut task type", pid), 2u) << r.output;
        // Each cut task is freed once in the Java process: the two refused at
        // creation while lines pass, the never-started one and the started one.
        EXPECT_EQ(countLines(r.output, "RenderCutTask release", pid), 4u) << r.output;
    }
}

}  // namespace
