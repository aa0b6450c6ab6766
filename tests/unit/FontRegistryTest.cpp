/*
 * Tests the font registry that RenderSettings keeps for the whole process: a list of file paths,
 * with maps from family, style and PostScript name to positions in that list. Fonts come in as
 * single files, lists, folders or collections, and are found again by file name, by font name or
 * as the default. Because the registry is shared, the fixture empties it around each test and
 * works on copies of the DejaVu fonts in a folder of its own. Several calls report only on stdout,
 * so the tests capture that and compare the text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "FontFixtures.h"
#include "ScriptFixture.h"
#include "project/FontFaceNames.h"
#include "project/RenderSettings.h"

using namespace Quorvane::Core;
namespace fs = std::filesystem;

using qvtest::countOf;

namespace {

// Working on copies lets a test give one font two paths, or put it in a subfolder, and compare the
// exact path a lookup returns.
class FontRegistryTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so a missing font package shows up as
    // one clear message and not as a string of failed lookups.
    void SetUp() override {
        mDir = mFolder.path();
        ASSERT_FALSE(mDir.empty());
        ASSERT_TRUE(fs::exists(qvtest::dejaVuFolder() + "/DejaVuSans.ttf")) << "fonts-dejavu-core is missing";
        RenderSettings::clearFonts();
    }
    // Keeps paths into this test's folder from reaching the next test. A default font that was set
    // explicitly survives this call, as the DefaultFont test shows.
    void TearDown() override {
        RenderSettings::clearFonts();
    }

    // Copies a DejaVu font into the test folder, under its own name unless another is given, and
    // returns the new path for later comparison. A name with a subfolder needs that folder to
    // exist already, since copy_file does not create it and throws.
    std::string copyFont(const std::string& name, const std::string& as = "") {
        const std::string to = mDir + "/" + (as.empty() ? name : as);
        fs::copy_file(qvtest::dejaVuFolder() + "/" + name, to, fs::copy_options::overwrite_existing);
        return to;
    }

    qvtest::TempFolder mFolder{"fonts"};
    std::string mDir;
};

TEST(FontFaceNames, ReadsNamesOfDejaVuFaces) {
    struct Case {
        const char* file;
        const char* family;
        const char* style;
        const char* postScript;
    } cases[] = {
        {"DejaVuSans.ttf", "DejaVu Sans", "Book", "DejaVuSans"},
        {"DejaVuSans-Bold.ttf", "DejaVu Sans", "Bold", "DejaVuSans-Bold"},
        {"DejaVuSansCondensed-Bold.ttf", "DejaVu Sans", "Condensed Bold", "DejaVuSansCondensed-Bold"},  // typographic names
        {"DejaVuSerif-Italic.ttf", "DejaVu Serif", "Italic", "DejaVuSerif-Italic"},
    };
    for (const Case& c : cases) {
        const std::string path = qvtest::dejaVuFolder() + "/" + c.file;
        ASSERT_EQ(FontFaceNames::faceCount(path), 1) << c.file;
        FontFaceNames names;
        ASSERT_TRUE(FontFaceNames::read(path, 0, names));
        EXPECT_EQ(names.mFamily, c.family);
        EXPECT_EQ(names.mStyle, c.style);
        EXPECT_EQ(names.mPostScriptName, c.postScript);
    }
    FontFaceNames names;
    // A file that is no font counts as -1 faces, not 0.
    EXPECT_EQ(FontFaceNames::faceCount("/etc/hostname"), -1);
    // Faces count from 0, so index 1 is already past the end of a file with one face.
    EXPECT_FALSE(FontFaceNames::read(qvtest::dejaVuFolder() + "/DejaVuSans.ttf", 1, names));
}

TEST_F(FontRegistryTest, FolderLoadRegistersFontsAndWarnsForEverythingElse) {
    copyFont("DejaVuSans.ttf");
    copyFont("DejaVuSans-Bold.ttf");
    copyFont("DejaVuSerif.ttf");
    qvtest::writeBinaryFile(mDir + "/notes.txt", "not a font");
    // The subfolder gets a warning as if it were a bad font, yet its contents are still
    // registered: three fonts at the top and one in here make the four expected below.
    fs::create_directory(mDir + "/sub");
    copyFont("DejaVuSansMono.ttf", "sub/DejaVuSansMono.ttf");
    qvtest::writeBinaryFile(mDir + "/.hidden.ttf", "never listed");

    ::testing::internal::CaptureStdout();
    RenderSettings::loadFontFromFolder(mDir);
    // The capture redirects the file descriptor, so text still waiting in cout's own buffer has to
    // be pushed out before it is read.
    std::cout.flush();
    const std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(RenderSettings::getFontLength(), 4);
    // Exactly two, for notes.txt and sub: the hidden file is skipped without a warning.
    EXPECT_EQ(countOf(log, "RenderSettings: Failed to load font:"), 2) << log;
    EXPECT_EQ(countOf(log, "RenderSettings: Failed to load font:" + mDir + "/notes.txt"), 1) << log;
    // The space after "sub" ends the match at the folder itself, so a warning about a file inside
    // it would not count.
    EXPECT_EQ(countOf(log, "RenderSettings: Failed to load font:" + mDir + "/sub "), 1) << log;
    EXPECT_EQ(RenderSettings::findFontByFileName("DejaVuSansMono.ttf"), mDir + "/sub/DejaVuSansMono.ttf");
    EXPECT_EQ(RenderSettings::findFontByFileName("notes.txt"), "");
    // Sans and Sans Bold share one family, which leaves three families for four PostScript names.
    EXPECT_EQ(RenderSettings::mFontFileFamilyMap.size(), 3u);
    EXPECT_EQ(RenderSettings::mFontFilePostScriptMap.size(), 4u);
}

TEST_F(FontRegistryTest, LookupsByFamilyStyleAndPostScriptName) {
    const std::string oblique = copyFont("DejaVuSans-Oblique.ttf");
    const std::string light = copyFont("DejaVuSans-ExtraLight.ttf");
    const std::string book = copyFont("DejaVuSans.ttf");
    const std::string serif = copyFont("DejaVuSerif.ttf");
    // Registered in this order; "Book" sorts first among the styles.
    RenderSettings::loadFontFiles({oblique, light, book, serif});
    ASSERT_EQ(RenderSettings::getFontLength(), 4);

    // An unknown style still finds its family: of Book, ExtraLight and Oblique, Book comes first
    // in byte order. An unknown family gives an empty string and not the default font. The row
    // without a family stays empty even though DejaVuSerif is a registered PostScript name.
    struct Case {
        const char* family;
        const char* style;
        const char* postScript;
        std::string expected;
    } cases[] = {
        {"DejaVu Sans", "Oblique", "", oblique},
        {"DejaVu Sans", "ExtraLight", "", light},
        {"DejaVu Sans", "Heavy", "", book},           // unknown style: first in byte order
        {"DejaVu Sans", "oblique", "", book},         // styles are case-sensitive
        {"DejaVu Sans", "Book", "NoSuchName", book},  // unknown PostScript name: by family
        {"DejaVu Mono", "Book", "", ""},
        {"", "Book", "DejaVuSerif", ""},              // no family, nothing found
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << "/" << c.style << "/" << c.postScript);
        EXPECT_EQ(RenderSettings::findFontByFontName(c.family, c.style, c.postScript), c.expected);
    }

    // A registered PostScript name wins over family and style and prints its index.
    ::testing::internal::CaptureStdout();
    // Family and style alone would give the oblique font here. The serif font was registered
    // fourth, hence the printed index 3.
    const std::string found = RenderSettings::findFontByFontName("DejaVu Sans", "Oblique", "DejaVuSerif");
    std::cout.flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "3");
    EXPECT_EQ(found, serif);
}

TEST_F(FontRegistryTest, NothingRegisteredLogsFontNotSet) {
    // Both calls must return an empty string and log the error when the registry is empty; the
    // lookup by file name further down is checked for its result only.
    struct Call {
        const char* what;
        std::string (*run)();
    } calls[] = {
        {"getDefaultFont", [] { return RenderSettings::getDefaultFont(); }},
        {"findFontByFontName", [] { return RenderSettings::findFontByFontName("DejaVu Sans", "Book", "DejaVuSans"); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(c.run(), "");
        std::cout.flush();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find("RenderSettings: Font not set "), std::string::npos) << log;
    }
    EXPECT_EQ(RenderSettings::findFontByFileName("DejaVuSans.ttf"), "");
    EXPECT_EQ(RenderSettings::getFontLength(), 0);
}

TEST_F(FontRegistryTest, DefaultFont) {
    const std::string book = copyFont("DejaVuSans.ttf");
    const std::string bold = copyFont("DejaVuSans-Bold.ttf");
    RenderSettings::loadFontFile(book);
    EXPECT_EQ(RenderSettings::getDefaultFont(), book);  // first registered
    // A path that does not exist is ignored, and the default stays as it was.
    RenderSettings::setDefaultFont(mDir + "/missing.ttf");
    EXPECT_EQ(RenderSettings::getDefaultFont(), book);
    RenderSettings::setDefaultFont(bold);
    EXPECT_EQ(RenderSettings::getDefaultFont(), bold);
    // Only the regular font was loaded by hand; setting the bold one as default registered it as
    // well.
    EXPECT_EQ(RenderSettings::getFontLength(), 2);
    RenderSettings::clearFonts();
    EXPECT_EQ(RenderSettings::getFontLength(), 0);
    EXPECT_EQ(RenderSettings::getDefaultFont(), bold);  // kept by clearFonts
    // The lookup by name does not fall back on the default font, even though one is still set.
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Bold", ""), "");
}

// Only faces the text engine draws are registered, and the default face is
// a regular upright one among them, wherever the others sort.
TEST_F(FontRegistryTest, OnlyDrawableFacesRegisterAndTheDefaultIsUpright) {
    // SetUp does not do this, because clearFonts leaves a set default alone; one left from another
    // test could otherwise decide the outcome.
    RenderSettings::mDefaultFont.clear();  // none set: the registry chooses
    const std::string bitmap = qvtest::writeBitmapFont(mDir + "/0-bitmap.bdf");
    FontFaceNames names;
    // The bitmap font opens and its names can be read, so it is turned away for mDrawable being
    // false and not as an unreadable file.
    ASSERT_EQ(FontFaceNames::faceCount(bitmap), 1);
    ASSERT_TRUE(FontFaceNames::read(bitmap, 0, names));
    EXPECT_FALSE(names.mDrawable);
    const std::string oblique = copyFont("DejaVuSans-Oblique.ttf");
    const std::string bold = copyFont("DejaVuSans-Bold.ttf");
    const std::string book = copyFont("DejaVuSans.ttf");
    // With no upright face to choose, the first registered one becomes the default. That row
    // follows one where the regular font was chosen, so it also shows that an automatic choice
    // does not outlast clearFonts.
    struct Case {
        const char* name;
        std::vector<std::string> files;  // in registration order
        int registered;
        std::string defaultFont;
    } cases[] = {
        {"bitmap first", {bitmap, book}, 1, book},
        {"bitmap only", {bitmap}, 0, ""},
        {"slanted and bold first", {oblique, bold, book}, 3, book},
        {"no upright face", {oblique, bold}, 2, oblique},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSettings::clearFonts();
        ::testing::internal::CaptureStdout();
        RenderSettings::loadFontFiles(c.files);
        // The length is checked first because asking an empty registry for its default logs an
        // error.
        const std::string defaultFont = RenderSettings::getFontLength() > 0 ? RenderSettings::getDefaultFont() : "";
        std::cout.flush();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(RenderSettings::getFontLength(), c.registered);
        EXPECT_EQ(defaultFont, c.defaultFont);
        EXPECT_EQ(RenderSettings::findFontByFileName("0-bitmap.bdf"), "");
        // The expected count looks only at the first file of the row, so a new row with the bitmap
        // font further back would need another condition.
        EXPECT_EQ(countOf(log, bitmap + " holds no TrueType or OpenType face; not registered"),
                  c.files.front() == bitmap ? 1 : 0)
            << log;
    }
    EXPECT_FALSE(RenderSettings::loadFontFile(bitmap));
}

TEST_F(FontRegistryTest, LaterFilesTakeOverTheIndexOfKnownNames) {
    const std::string book = copyFont("DejaVuSans.ttf");
    const std::string bold = copyFont("DejaVuSans-Bold.ttf");
    EXPECT_TRUE(RenderSettings::loadFontFile(book));
    EXPECT_TRUE(RenderSettings::loadFontFile(bold));
    EXPECT_TRUE(RenderSettings::loadFontFile(book));  // same file again: nothing new
    ASSERT_EQ(RenderSettings::getFontLength(), 2);

    // Same names under a new path: the copy takes over index 0 from the original, the bold font
    // keeps index 1, and the length stays 2.
    const std::string copy = copyFont("DejaVuSans.ttf", "copy.ttf");
    EXPECT_TRUE(RenderSettings::loadFontFile(copy));
    ASSERT_EQ(RenderSettings::getFontLength(), 2);
    EXPECT_EQ(RenderSettings::mFontFilePaths[0], copy);
    EXPECT_EQ(RenderSettings::mFontFilePaths[1], bold);
    // A match by PostScript name prints its index; capturing and dropping it just keeps the test
    // output tidy.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Book", "DejaVuSans"), copy);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Book", ""), copy);
    // The original is still on disk, but its path was replaced in the list, so its file name is no
    // longer known.
    EXPECT_EQ(RenderSettings::findFontByFileName("DejaVuSans.ttf"), "");
    EXPECT_EQ(RenderSettings::findFontByFileName("copy.ttf"), copy);

    EXPECT_FALSE(RenderSettings::loadFontFile(mDir + "/missing.ttf"));
    EXPECT_EQ(RenderSettings::getFontLength(), 2);
}

TEST_F(FontRegistryTest, CollectionsRegisterOnePathForAllTheirFaces) {
    const std::string dir = qvtest::dejaVuFolder();
    const std::string pair = mDir + "/pair.ttc";
    qvtest::writeBinaryFile(pair, qvtest::makeFontCollection({dir + "/DejaVuSans.ttf", dir + "/DejaVuSans-Bold.ttf"}));
    ASSERT_EQ(FontFaceNames::faceCount(pair), 2);
    EXPECT_TRUE(RenderSettings::loadFontFile(pair));
    // The length counts paths, not faces: both faces of the pair lead to the same entry, so the
    // Bold and the Book lookup return one path.
    ASSERT_EQ(RenderSettings::getFontLength(), 1);
    EXPECT_EQ(RenderSettings::mFontFileFamilyMap["DejaVu Sans"].size(), 2u);
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Bold", ""), pair);
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Book", ""), pair);

    // Two faces with the same names in one new file: the second finds the
    // index the first just took, before the path is appended.
    const std::string twins = mDir + "/twins.ttc";
    qvtest::writeBinaryFile(twins, qvtest::makeFontCollection({dir + "/DejaVuSerif.ttf", dir + "/DejaVuSerif.ttf"}));
    ASSERT_EQ(FontFaceNames::faceCount(twins), 2);
    EXPECT_TRUE(RenderSettings::loadFontFile(twins));
    // The pair took index 0 and the twins take index 1. Appending the path once for each twin
    // would make the length 3.
    ASSERT_EQ(RenderSettings::getFontLength(), 2);
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Serif", "Book", ""), twins);
    EXPECT_EQ(RenderSettings::mFontFilePostScriptMap["DejaVuSerif"], 1);
}

}  // namespace
