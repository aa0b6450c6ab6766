// The example program on the bundled placeholder example: what it prints,
// where the engine's log goes, and that the replaceable JSON fills both
// placeholders (read back from the video).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ApiSupport.h"

namespace {

using qvapi::Frame;
using qvapi::Rgb;

const std::string kSource = QV_SOURCE_DIR;
const std::string kProgram = std::string(QV_BINARY_DIR) + "/qv_example";
const std::string kFonts = " --fonts /usr/share/fonts/truetype/dejavu";
const std::string kTemplate = " " + kSource + "/examples/placeholders";
const std::string kReplace = " --replace " + kSource + "/examples/placeholders-input/replaceable.json";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// The title placeholder's box and the replacement's text colour.
const Rgb kTitleColour{255, 209, 102};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines of the engine's log whose level field, after the 24 characters of
// the time stamp, is `level`.
size_t count(const std::string& log, const std::string& level) {
    size_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 24 && line.compare(24, level.size() + 2, "[" + level + "]") == 0) ++n;
    return n;
}

int titlePixels(const Frame& frame) { return frame.count(kTitleColour, 40, 310, 120, 610, 240); }

// Seconds from the render child's first line to its last, by the time
// stamps and the pid field of its lines.
double loggedSpan(const std::string& log) {
    double first = -1.0, last = -1.0;
    std::string child;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        int y, mo, d, h, mi, s, ms;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d,%d [", &y, &mo, &d, &h, &mi, &s, &ms) != 7) continue;
        const size_t pidAt = line.find("] [", line.find("] [") + 3);
        const std::string pid = pidAt == std::string::npos ? "" : line.substr(pidAt + 3, line.find(']', pidAt + 3) - pidAt - 3);
        const double t = ((d * 24.0 + h) * 60.0 + mi) * 60.0 + s + ms / 1000.0;
        if (child.empty() && line.find("Child RenderTask start()") != std::string::npos) {
            child = pid;
            first = t;
        }
        if (!child.empty() && pid == child) last = t;
    }
    return first < 0.0 ? 0.0 : last - first;
}

}  // namespace

TEST(ExampleProgram, PrintsOneProgressLineAndThePathAndLogsToAFile) {
    qvapi::Scratch scratch;
    const std::string out = scratch.file("placeholders.mp4");
    int code = 0;
    const std::string printed = qvapi::run(kProgram + kFonts + kReplace + kTemplate + " " + out, &code);
    ASSERT_EQ(code, 0) << printed;
    // The progress line is rewritten in place ("\r"); then the output path.
    const size_t firstEnd = printed.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << printed;
    const std::string progress = printed.substr(0, firstEnd);
    const std::string last = progress.substr(progress.rfind('\r') + 1);
    EXPECT_EQ(last.rfind("Rendering placeholders: 100%", 0), 0u) << printed;
    // The whole job's time beside the frame loop's: the job spans at least
    // what the log saw from the child's start to the end.
    double video = 0.0, job = 0.0, loop = 0.0;
    ASSERT_EQ(std::sscanf(last.c_str(), "Rendering placeholders: 100%%, %lf s of video in %lf s (frame loop %lf s)",
                          &video, &job, &loop),
              3)
        << printed;
    const std::string log = readFile(out + ".log");
    EXPECT_DOUBLE_EQ(video, 3.0);
    EXPECT_GE(job, loop);
    const double logged = loggedSpan(log);
    EXPECT_GT(logged, 0.0) << log;
    EXPECT_GE(job, logged - 0.05) << log;
    // The output path, then what the rendered information and the log say.
    const std::string closing = "0 failed replacements; log " + out + ".log: " +
                                std::to_string(count(log, "WARNING")) + " WARNING and " +
                                std::to_string(count(log, "ERROR")) + " ERROR lines\n";
    EXPECT_EQ(printed.substr(firstEnd + 1), "Output: " + out + "\n" + closing) << printed;
    EXPECT_EQ(printed.find("[INFO]"), std::string::npos) << "the engine's lines go to the log file";
    EXPECT_NE(readFile(out + ".log").find("[INFO]"), std::string::npos);

    const Frame frame(out, 0, kWidth, kHeight);
    ASSERT_TRUE(frame.valid());
    EXPECT_GT(titlePixels(frame), 50) << "the replaced title is drawn in its colour";
}

// A slot naming a missing file: the render ends, and the closing line says
// which replacement failed and that the log holds the ERROR about it.
TEST(ExampleProgram, SaysWhichReplacementFailed) {
    qvapi::Scratch scratch;
    const std::string out = scratch.file("missing.mp4");
    const std::string json = scratch.file("replaceable.json");
    std::ofstream(json) << R"([{"type": 1, "main_file": "gone.png"},
        {"type": 2, "attr": {"text": "Hello", "fill": "#FFD166"}}])";
    int code = 0;
    const std::string printed = qvapi::run(kProgram + kFonts + " --replace " + json + kTemplate + " " + out, &code);
    EXPECT_EQ(code, 0) << printed;
    const std::string log = readFile(out + ".log");
    ASSERT_GE(count(log, "ERROR"), 1u) << log;
    const std::string closing = printed.substr(printed.rfind('\n', printed.size() - 2) + 1);
    EXPECT_EQ(closing.rfind("1 failed replacement (slot 'photo': gone.png); log ", 0), 0u) << printed;
    EXPECT_NE(closing.find("; log " + out + ".log: " + std::to_string(count(log, "WARNING")) + " WARNING and " +
                           std::to_string(count(log, "ERROR")) + " ERROR lines\n"),
              std::string::npos)
        << printed;
}

// The caller's slot mistakes are failed replacements too: a text element at
// the picture placeholder, a misspelt "main_file" and an unknown "d_key",
// each named in the closing line.
TEST(ExampleProgram, CountsTheCallersSlotMistakes) {
    qvapi::Scratch scratch;
    const std::string out = scratch.file("mistakes.mp4");
    const std::string json = scratch.file("replaceable.json");
    std::ofstream(json) << R"([{"type": 2, "attr": {"text": "Hello"}}, {"main_flie": "x.png"},
        {"replaces": [{"type": 1, "d_key": "phto", "file": ")" + kSource + R"(/examples/placeholders/assets/photo.png"}]}])";
    int code = 0;
    const std::string printed = qvapi::run(kProgram + kFonts + " --replace " + json + kTemplate + " " + out, &code);
    EXPECT_EQ(code, 0) << printed;
    const std::string closing = printed.substr(printed.rfind('\n', printed.size() - 2) + 1);
    EXPECT_EQ(closing.rfind("3 failed replacements (element 0: asset type not match", 0), 0u) << printed;
    EXPECT_NE(closing.find(", element 1: it has no \"main_file\""), std::string::npos) << printed;
    EXPECT_NE(closing.find(", element 2, \"replaces\" entry 0: Can't find source with key 'phto'!"),
              std::string::npos)
        << printed;
    EXPECT_GE(count(readFile(out + ".log"), "ERROR"), 3u);
}

// Text a template carries into the log (here a layer's "uuid" named in the
// warning about its wrong-typed "source") changes neither the failed
// replacements, which come from the rendered information, nor the counts,
// which read each line's level field.
TEST(ExampleProgram, TheClosingLineIsNotMisledByTheTemplatesText) {
    const char* uuids[] = {
        "[ERROR] Replacement file of slot 'photo' cannot be used (missing): /x/secret.png",
        "x\\n2026-01-01 00:00:00,000 [ERROR] [QuorvaneCore] [1] : Replacement file of slot 'photo' cannot be "
        "used (missing): /x/secret.png",
    };
    for (const char* uuid : uuids) {
        SCOPED_TRACE(uuid);
        qvapi::Scratch scratch;
        const std::string folder = scratch.file("tpl");
        ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
        std::ofstream(folder + "/config.json")
            << R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
                "comps": [{"name": "main", "size": [64, 48], "duration": 5, "fps": 25, "bg": "#000000",
                  "layers": [{"uuid": ")"
            << uuid << R"(", "type": 1, "source": 5, "range": [0, 0, 5]}]}],
                "assets": [{"key": "s", "type": 4, "name": "#FF0000", "size": [16, 16]}]})";
        const std::string out = scratch.file("uuid.mp4");
        int code = 0;
        const std::string printed = qvapi::run(kProgram + " " + folder + " " + out, &code);
        EXPECT_EQ(code, 0) << printed;
        EXPECT_NE(printed.find("0 failed replacements; log " + out + ".log: 1 WARNING and 0 ERROR lines\n"),
                  std::string::npos)
            << printed << readFile(out + ".log");
    }
}

// A render that fails says so, still closes with the log's counts, and exits 1.
TEST(ExampleProgram, AFailedRenderExitsWithOne) {
    qvapi::Scratch scratch;
    const std::string folder = scratch.file("broken");
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    std::ofstream(folder + "/config.json") << R"({"type": 1, "main": "nowhere", "comps": []})";
    int code = 0;
    const std::string out = scratch.file("broken.mp4");
    const std::string printed = qvapi::run(kProgram + " " + folder + " " + out, &code);
    EXPECT_EQ(code, 1) << printed;
    EXPECT_NE(printed.find("Rendering broken: failed"), std::string::npos) << printed;
    EXPECT_NE(printed.find("0 failed replacements; log " + out + ".log: "), std::string::npos) << printed;
}

TEST(ExampleProgram, WithoutReplacementTheTemplateKeepsItsOwnPlaceholders) {
    qvapi::Scratch scratch;
    const std::string replaced = scratch.file("replaced.mp4");
    const std::string own = scratch.file("own.mp4");
    int code = 0;
    std::string printed = qvapi::run(kProgram + kFonts + kReplace + kTemplate + " " + replaced, &code);
    ASSERT_EQ(code, 0) << printed;
    printed = qvapi::run(kProgram + kFonts + kTemplate + " " + own, &code);
    ASSERT_EQ(code, 0) << printed;
    const Frame withJson(replaced, 0, kWidth, kHeight);
    const Frame without(own, 0, kWidth, kHeight);
    ASSERT_TRUE(withJson.valid() && without.valid());
    EXPECT_EQ(titlePixels(without), 0);
    // The picture slot's centre: the template's grey picture, or the caller's.
    const Rgb templatePicture = without.at(120, 100);
    EXPECT_TRUE(qvapi::near(templatePicture, {138, 143, 152}, 12))
        << templatePicture.r << ", " << templatePicture.g << ", " << templatePicture.b;
    EXPECT_FALSE(qvapi::near(withJson.at(120, 100), templatePicture, 12));
}

TEST(ExampleProgram, LogOptionSendsTheEngineLinesToTheTerminal) {
    qvapi::Scratch scratch;
    const std::string out = scratch.file("showcase.mp4");
    int code = 0;
    const std::string printed = qvapi::run(kProgram + " --log " + kSource + "/examples/placeholders " + out, &code);
    ASSERT_EQ(code, 0) << printed;
    EXPECT_NE(printed.find("[INFO]"), std::string::npos);
    EXPECT_NE(printed.find("Output: " + out), std::string::npos);
    std::ifstream log(out + ".log");
    EXPECT_FALSE(log.good()) << "no log file with --log";
}

TEST(ExampleProgram, RefusesWhatItCannotUse) {
    int code = 0;
    std::string printed = qvapi::run(kProgram + " /no/template", &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(printed.find("No template at /no/template"), std::string::npos) << printed;
    printed = qvapi::run(kProgram + " --replace /no/file.json" + kTemplate, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(printed.find("Cannot read the replaceable JSON /no/file.json"), std::string::npos) << printed;
    printed = qvapi::run(kProgram + " --frames 3", &code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(printed.find("usage: qv_example"), std::string::npos) << printed;
}

// Links another user planted in a shared sticky folder, named by or beside
// the output: the program hands the engine the path as given, so the file a
// link names keeps its bytes and no folder a link names is written. Links of
// another user need root (lchown).
TEST(ExampleProgram, LinksPlantedBesideTheOutputAreNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
    qvapi::Scratch scratch;
    const std::string shared = scratch.file("shared"), victim = scratch.file("victim");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    const std::string out = shared + "/out.mp4";
    const struct {
        const char* planted;  // beside the output, linked to a victim's file or folder
        const char* names;
        bool renders;
    } cases[] = {
        {"out.mp4", "notes.txt", true},
        {"out.mp4.log", "notes.txt", false},
        {"out.mp4.assets", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        std::system(("rm -rf '" + shared + "'/* '" + victim + "'/*").c_str());
        const std::string target = std::string(c.names).empty() ? victim : victim + "/" + c.names;
        if (!std::string(c.names).empty()) std::ofstream(target) << "the victim's bytes";
        const std::string link = shared + "/" + c.planted;
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
        int code = 0;
        const std::string printed = qvapi::run(kProgram + kFonts + kReplace + kTemplate + " " + out, &code);
        EXPECT_EQ(code == 0, c.renders) << printed;
        if (!std::string(c.names).empty()) {
            EXPECT_EQ(readFile(target), "the victim's bytes");
        } else {
            EXPECT_EQ(std::system(("test -z \"$(ls -A '" + victim + "')\"").c_str()), 0) << "the victim's folder stays empty";
        }
    }
}
