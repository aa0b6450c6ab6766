// What a template or a caller names is read only when it is a regular file
// inside the template (for the template's own names): links out of the
// template, FIFOs and devices are refused with a warning naming the file, and
// no reader ever blocks on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "FontFixtures.h"
#include "ManagerFixture.h"
#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "audio/AudioFFmpegReader.h"
#include "media/FFAudioReader.h"
#include "media/GifSourceProvider.h"
#include "media/ImageLoader.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "project/FileCodec.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "text/FontFace.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;
using qvtest::TemplateFolder;

namespace {

// Collects what is written to standard output during one call, so other results have to leave body
// through captured variables. Captures cannot be nested. An EXPECT that fails inside body still
// fails the test, but its message ends up in the returned text.
std::string captured(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

bool makePng(const std::string& path, const char* color) {
    return qvtest::runFfmpeg({"-f", "lavfi", "-i", std::string("color=c=") + color + ":s=8x6", "-frames:v", "1",
                              path});
}

// The empty placeholder comes first because ffmpeg makes no folders: the picture's folder has to
// be there before it runs.
bool makePng(TemplateFolder& tpl, const std::string& relative, const char* color) {
    return tpl.writeFile(relative, "") && makePng(tpl.file(relative), color);
}

// The text in extra goes in unchanged before the closing brace, so it must bring its own leading
// comma. The "slot" asset below becomes {"key":"slot","type":1,"name":"pic.png","ui":{}}.
std::string asset(const std::string& key, const std::string& name, const std::string& extra = "") {
    return R"({"key":")" + key + R"(","type":1,"name":")" + name + "\"" + extra + "}";
}

// Every reader of media, fonts and template files, given a FIFO without a
// writer: each fails at once (a plain open would wait for a writer for ever).
TEST(FileRules, ReadersRefuseAFifoWithoutBlocking) {
    TempFolder dir("fifo");
    // The name ends like a picture's, so a refusal has to come from the kind of file, not from its
    // extension.
    const std::string fifo = dir.file("pic.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* reader;
        // True means that the reader accepted the FIFO, which is the wrong outcome here.
        std::function<bool()> loads;
    };
    const Case cases[] = {
        {"image type", [&] { return ImageLoader::instance()->getImageType(fifo) != ImageLoader::kImageTypeNone; }},
        {"image size", [&] { int w = 0, h = 0; return ImageLoader::instance()->getImageInfo(fifo, w, h); }},
        {"image pixels", [&] {
             int w = 0, h = 0;
             ColorFormat format;
             bool bottomUp = false;
             return ImageLoader::instance()->load(fifo, w, h, format, bottomUp) != nullptr;
         }},
        {"gif", [&] { return GifSourceProvider(fifo, true).isValid(); }},
        {"video", [&] { return VideoSourceProvider(fifo, nullptr).isValid(); }},
        {"audio", [&] { return FFAudioReader(fifo.c_str()).hasAudio(); }},
        {"audio engine", [&] { return Quorvane::Audio::AudioFFmpegReader(fifo.c_str()).isValid(); }},
        {"template file", [&] {
             // Both steps are given the FIFO, so finding the version must not block either.
             FileCodec codec(FileCodec::getFileCodecVersion(fifo));
             return codec.decodePack(fifo);
         }},
        {"font registry", [&] { return RenderSettings::loadFontFile(fifo); }},
        {"text font", [&] {
             long count = 0;
             unsigned error = 0;
             return FontFace::countFaces(fifo, count, error);
         }},
    };
    for (const Case& c : cases) {
        // Starts as true, so only a reader's own answer can turn it false.
        bool loaded = true;
        const std::string log = captured([&] { loaded = c.loads(); });
        EXPECT_FALSE(loaded) << c.reader;
        EXPECT_NE(log.find(fifo), std::string::npos) << c.reader << ": " << log;
    }
}

// A name swapped between a file and a FIFO while readers open it, as
// someone who may write the upload folder could: no reader waits on the
// FIFO, each reads the file or refuses it. Run in a child that an alarm ends
// should a reader block.
TEST(FileRules, ANameSwappedForAFifoNeverBlocksAReader) {
    TempFolder dir("swap");
    ASSERT_TRUE(makePng(dir.file("pic.png"), "red"));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:r=25:d=0.2", dir.file("clip.mp4")}));
    for (const char* name : {"pic.fifo", "clip.fifo"}) ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
    const auto readers = [&] {
        // If a reader blocks, SIGALRM ends the child, and the exit check below fails instead of
        // the whole run hanging.
        alarm(60);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                // The exchange is one atomic step, so pic.png exists at each moment, either as the
                // picture or as the FIFO. A reader that checked the kind by name and then opened
                // the name again could be caught between the two.
                renameat2(AT_FDCWD, dir.file("pic.png").c_str(), AT_FDCWD, dir.file("pic.fifo").c_str(),
                          RENAME_EXCHANGE);
                renameat2(AT_FDCWD, dir.file("clip.mp4").c_str(), AT_FDCWD, dir.file("clip.fifo").c_str(),
                          RENAME_EXCHANGE);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        int pictures = 0, videos = 0;
        for (int i = 0; i < 300; ++i) {
            int w = 0, h = 0;
            ColorFormat format;
            bool bottomUp = false;
            unsigned char* pixels = ImageLoader::instance()->load(dir.file("pic.png"), w, h, format, bottomUp);
            if (pixels) ++pictures;
            // The pixels belong to the caller. free does nothing on null, so a refused round needs
            // no case of its own.
            std::free(pixels);
            if (VideoSourceProvider(dir.file("clip.mp4"), nullptr).isValid()) ++videos;
        }
        // The swapper is joined before std::exit runs the static destructors. Exit code 0 needs at
        // least one picture and one clip loaded in the 300 rounds, so readers that refused every
        // time would end with 3.
        stop = true;
        swapper.join();
        // Both kinds of answer were met.
        std::exit(pictures > 0 && videos > 0 ? 0 : 3);
    };
    // The "threadsafe" style starts the test program anew for the child, which goes through this
    // test's set-up again before it reaches the readers. The flag is global, hence saved here and
    // put back afterwards.
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(readers(), ::testing::ExitedWithCode(0), "");
    ::testing::FLAGS_gtest_death_test_style = style;
}

TEST(FileRules, ConfigJsonAndCallerFileAsFifo) {
    TemplateFolder tpl;
    ASSERT_EQ(mkfifo(tpl.file("config.json").c_str(), 0600), 0);
    std::string log = captured([&] { EXPECT_FALSE(Config(tpl.path()).mValid); });
    EXPECT_NE(log.find("Template file " + tpl.file("config.json") + " refused"), std::string::npos) << log;

    // The caller's main file in place of a template picture.
    TemplateFolder other;
    ASSERT_TRUE(other.writeConfig(R"({"type":1,"fps":25,"main":"m","assets":[)" +
                                  asset("slot", "pic.png", R"(,"ui":{})") +
                                  R"(],"comps":[{"name":"m","size":[8,6],"duration":10,"layers":[]}]})"));
    // The template's own picture is good, so quietly falling back to it would give a valid source
    // and fail the check below.
    ASSERT_TRUE(makePng(other, "assets/pic.png", "red"));
    Config config(other.path());
    const std::string fifo = other.file("main_file.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    config.setReplaceableFilePaths({fifo}, false);
    qvtest::TestManager manager(100, 8, 6, 25.0f, 10);
    log = captured([&] { RenderManager::loadTemplateAsset(&manager, &config); });
    AVSource* source = manager.source(config.assets()[0]->key);
    // Having no source and having an invalid one both count as a refusal.
    EXPECT_TRUE(source == nullptr || !source->isValid());
    EXPECT_NE(log.find(fifo + " refused"), std::string::npos) << log;
}

// A template's own names resolve in the template folder after links: links
// inside the template work, links out of it are refused, and "preset" names
// are relative to the template folder.
TEST(FileRules, TemplateNamesStayInsideTheTemplate) {
    TempFolder outside("outside");
    ASSERT_TRUE(makePng(outside.file("secret.png"), "blue"));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=d=1", outside.file("secret.aac")}));
    TemplateFolder tpl;
    ASSERT_TRUE(tpl.writeFile("datas/rows.json", "{}"));
    ASSERT_TRUE(makePng(tpl, "assets/pic.png", "red"));
    ASSERT_TRUE(makePng(tpl, "media/p.png", "green"));
    ASSERT_TRUE(makePng(tpl, "assets/f_0.png", "red"));
    // A relative target counts from the link's own folder, so this leads from assets to
    // media/p.png, still inside the template.
    ASSERT_EQ(symlink("../media/p.png", tpl.file("assets/alias.png").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("secret.png").c_str(), tpl.file("assets/out.png").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("secret.png").c_str(), tpl.file("assets/f_1.png").c_str()), 0);
    // Here a folder in the middle of the path is the link, so "ext/secret.png" leads outside
    // although its last part is an ordinary file.
    ASSERT_EQ(symlink(outside.path().c_str(), tpl.file("assets/ext").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("secret.png").c_str(), tpl.file("datas/out.json").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("secret.aac").c_str(), tpl.file("music.aac").c_str()), 0);
    // x.png is not created, so the two preset assets depend on their preset path alone. For seq,
    // num 2 takes in f_0.png and f_1.png; the second leads outside, and that costs the whole
    // sequence despite its good first picture.
    const std::string assets = asset("own", "pic.png") + "," + asset("alias", "alias.png") + "," +
                               asset("out", "out.png") + "," + asset("outdir", "ext/secret.png") + "," +
                               asset("preset", "x.png", R"(,"preset":["media/p.png"])") + "," +
                               asset("presetout", "x.png", R"(,"preset":["assets/out.png"])") + "," +
                               asset("seq", "f.png", R"(,"num":2)");
    ASSERT_TRUE(tpl.writeConfig(R"({"type":1,"fps":25,"main":"m","assets":[)" + assets +
                                R"(],"comps":[{"name":"m","size":[8,6],"duration":10,"layers":[]}]})"));
    // Warnings are added up over loading the config, looking up data files and making the sources,
    // since names are refused at different stages.
    std::string log;
    Config* config = nullptr;
    log += captured([&] { config = new Config(tpl.path()); });
    ASSERT_TRUE(config->mValid) << log;
    EXPECT_EQ(config->musicFile(), "");
    log += captured([&] {
        // A good name gives the full path under datas. For a refused one dataFile gives an empty
        // string and loadDataFile gives null.
        EXPECT_EQ(config->dataFile("rows.json"), tpl.file("datas/rows.json"));
        EXPECT_EQ(config->dataFile("out.json"), "");
        EXPECT_EQ(config->loadDataFile("out.json"), nullptr);
    });
    qvtest::TestManager manager(100, 8, 6, 25.0f, 10);
    log += captured([&] { RenderManager::loadTemplateAsset(&manager, config); });
    struct Expect {
        const char* key;
        std::string file;  // empty: no source made
    };
    const Expect expected[] = {
        {"own", tpl.file("assets/pic.png")}, {"alias", tpl.file("assets/alias.png")},
        {"out", ""},                         {"outdir", ""},
        {"preset", tpl.file("media/p.png")}, {"presetout", ""},
        {"seq", ""},
    };
    for (const Expect& e : expected) {
        // Sources are stored under the config's prefix followed by the asset's key, so the bare
        // key would not find them.
        const std::string key = config->prefix() + e.key;
        AVSource* source = manager.source(key);
        if (e.file.empty()) {
            EXPECT_EQ(source, nullptr) << e.key;
            continue;
        }
        ASSERT_NE(source, nullptr) << e.key << ": " << log;
        EXPECT_TRUE(source->isValid()) << e.key << ": " << log;
        // For alias this is the path of the link in assets, not media/p.png: the link is resolved
        // to judge it, but the source keeps the name it was given.
        EXPECT_EQ(source->mainFile(), e.file) << e.key;
        EXPECT_EQ(source->width(false), 8) << e.key;
    }
    for (const char* refused : {"assets/out.png", "assets/ext/secret.png", "assets/f_1.png", "datas/out.json",
                                "music.aac"})
        EXPECT_NE(log.find(std::string(refused) + " refused: it leads out of"), std::string::npos)
            << refused << ": " << log;
    // A warning names the file by its place in the template and must not reveal where the link
    // points.
    EXPECT_EQ(log.find(outside.path()), std::string::npos) << log;
    delete config;
}

}  // namespace
