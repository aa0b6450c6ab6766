/*
 * Checks that settings records survive a trip through bytes. A FlatWriter collects the bytes, a
 * FlatReader over the same bytes fills a fresh object, and the test compares the two field by
 * field or by writing the result again and comparing the bytes. The readers are also given records
 * cut at every length and lengths larger than the data, which must fail. The last test passes a
 * record through a file descriptor instead of memory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "foundation/FlatRecord.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderProcessData.h"

using namespace Quorvane::Core;

namespace {

// A record with a value unlike its default in every kind of setting.
void fill(RenderProcessData& d) {
    d.mProjectId = 7;
    // UTF-8 bytes outside ASCII; the escape \xa9 ends before the t because t is no hex digit.
    d.mTemplatePath = "/t/\xc3\xa9t\xc3\xa9";
    // The explicit length of 15 (7 + 1 + 7) keeps the zero byte and what follows; built from the
    // bare literal, the string would stop after "/o/with".
    d.mOutputPath = std::string("/o/with\0nul.mp4", 15);
    // The empty text in the middle shows that an entry of no length neither vanishes nor shifts
    // the one after it.
    d.mReplaceableFiles = {"/a.png", "", "/b.mp4"};
    d.mMusicVolume = 0.1f;
    d.mMusicEnable = false;
    d.mSnapshotFrames = {0, -1, 2147483647};
    // Longer than 65535, so a length held in 16 bits would not do.
    d.mLuaData = std::string(70000, 'x');
    Watermark w;
    w.mFiles = {"/w1.png", "/w2.png"};
    w.mPosition.set(1.5f, -2.25f);
    w.mTime.set(0.001f, 3.0f);
    w.mScale.set(0.5f, 2.0f);
    // A default watermark follows the filled one, so the reader must find where a record of
    // varying length ends.
    d.mWatermarks = {w, Watermark()};
    Quorvane::Public::AudioTrackInfo track;
    track.id = "t1";
    track.filePath = "/s.m4a";
    track.endTime = 9.75f;
    track.loop = true;
    track.repeatToFill = true;
    d.mAudioTracks = {track};
    d.mClipFps = 29.97f;
    // Needs more than 32 bits.
    d.mSourceManagerCacheSize = 1LL << 40;
    d.mLoopAsset = false;
}

TEST(FlatRecord, ARenderRecordReadBackHoldsEverySettingWritten) {
    RenderProcessData written;
    fill(written);
    FlatWriter record;
    written.writeSettings(record);
    FlatReader reader(record.bytes().data(), record.bytes().size());
    RenderProcessData read;
    ASSERT_TRUE(read.readSettings(reader));
    EXPECT_TRUE(reader.whole());
    EXPECT_EQ(read.mProjectId, 7);
    EXPECT_EQ(read.mTemplatePath, written.mTemplatePath);
    EXPECT_EQ(read.mOutputPath, written.mOutputPath);
    EXPECT_EQ(read.mReplaceableFiles, written.mReplaceableFiles);
    // Compared exactly, not nearly: 0.1f has no exact binary form, so a detour through rounded
    // text could show here.
    EXPECT_EQ(read.mMusicVolume, 0.1f);
    EXPECT_FALSE(read.mMusicEnable);
    EXPECT_EQ(read.mSnapshotFrames, written.mSnapshotFrames);
    EXPECT_EQ(read.mLuaData, written.mLuaData);
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_EQ(read.mWatermarks.size(), 2u);
    EXPECT_EQ(read.mWatermarks[0].mFiles, written.mWatermarks[0].mFiles);
    EXPECT_EQ(read.mWatermarks[0].mPosition.y, -2.25f);
    EXPECT_EQ(read.mWatermarks[0].mTime.x, 0.001f);
    EXPECT_EQ(read.mWatermarks[0].mScale.y, 2.0f);
    ASSERT_EQ(read.mAudioTracks.size(), 1u);
    EXPECT_EQ(read.mAudioTracks[0].filePath, "/s.m4a");
    EXPECT_EQ(read.mAudioTracks[0].endTime, 9.75f);
    EXPECT_TRUE(read.mAudioTracks[0].loop);
    EXPECT_TRUE(read.mAudioTracks[0].repeatToFill);
    EXPECT_EQ(read.mClipFps, 29.97f);
    EXPECT_EQ(read.mSourceManagerCacheSize, 1LL << 40);
    EXPECT_FALSE(read.mLoopAsset);

    // The copy a forked child takes is the same list.
    RenderProcessData copy;
    copy.copySettingsFrom(written);
    FlatWriter again;
    copy.writeSettings(again);
    // Comparing bytes also covers what is not checked by name above, such as the track's id and
    // the second watermark.
    EXPECT_EQ(again.bytes(), record.bytes());
}

// Every record cut short, and one whose lengths claim more than is there,
// fails without reading past its end (AddressSanitizer sees the reads).
TEST(FlatRecord, ARecordCutShortOrClaimingMoreIsRefused) {
    RenderProcessData written;
    fill(written);
    // The loop below copies and reads the record once for each of its lengths, so the
    // 70000-character text would make it very slow.
    written.mLuaData = "short";
    FlatWriter record;
    written.writeSettings(record);
    const std::string& bytes = record.bytes();
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A heap copy of exactly this length, so that a read one byte too far leaves the
        // allocation instead of landing in the rest of the record.
        std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        FlatReader reader(cut.data(), cut.size());
        RenderProcessData read;
        EXPECT_FALSE(read.readSettings(reader)) << length;
        EXPECT_FALSE(reader.ok()) << length;
    }
    // A text and a list whose lengths claim far more than the record holds.
    for (const uint64_t claimed : {uint64_t{1} << 62, uint64_t{100}}) {
        FlatWriter lying;
        // Stands where the reader expects a length. 2^62 times an element size of 4 already wraps
        // to 0 in 64 bits, so a check that multiplies first could pass; 100 is a modest claim that
        // still exceeds the data.
        lying.put(claimed);
        lying.put(std::string("abc"));
        std::string text;
        FlatReader asText(lying.bytes().data(), lying.bytes().size());
        EXPECT_FALSE(asText.get(text)) << claimed;
        std::vector<std::string> list;
        FlatReader asList(lying.bytes().data(), lying.bytes().size());
        EXPECT_FALSE(asList.get(list)) << claimed;
    }
}

// The records of an image child's batch and of a cut child's task: read
// back, they hold what was written, and every one cut short is refused.
TEST(FlatRecord, ImageAndCutRecordsReadBackWholeAndRefuseBeingCutShort) {
    RenderImageProcessData images({"/a.png", "/b b.jpg"}, "/out/");
    images.mFilterPaths = {"/f1", "/f2"};
    Watermark w;
    w.mFiles = {"/w.png"};
    w.mScale.set(0.25f, 4.0f);
    images.mWatermarks = {w};
    images.mFileTag = "tag-1";
    FlatWriter imageRecord;
    imageRecord.put(images);

    RenderCutTask cut("/in.gif", "/out.mp4", kRenderCutGif);
    cut.setSize(320, 180);
    cut.setAnchor(1.5f, 2.5f);
    cut.setPosition(-3.0f, 4.0f);
    cut.setScale(0.75f);
    cut.setRotation(90.0f);
    cut.setStartTime(-1.25f);
    cut.setDuration(2.5f);
    cut.setBitrateControl(0.5f);
    cut.setBackgroundColor("#00FF00");
    cut.setRetainAudioOfVideo(false);
    cut.setFillType(kRenderCutFitHeight);
    // Cancelled before writing, so the record carries that state; only the byte comparison further
    // down checks it.
    cut.cancel();
    FlatWriter cutRecord;
    cutRecord.put(cut);

    RenderImageProcessData readImages({}, "");
    FlatReader imageReader(imageRecord.bytes().data(), imageRecord.bytes().size());
    ASSERT_TRUE(imageReader.get(readImages));
    EXPECT_TRUE(imageReader.whole());
    EXPECT_EQ(readImages.mImagePaths, images.mImagePaths);
    EXPECT_EQ(readImages.mOutputPath, "/out/");
    EXPECT_EQ(readImages.mFilterPaths, images.mFilterPaths);
    ASSERT_EQ(readImages.mWatermarks.size(), 1u);
    EXPECT_EQ(readImages.mWatermarks[0].mFiles, w.mFiles);
    EXPECT_EQ(readImages.mWatermarks[0].mScale.y, 4.0f);
    EXPECT_EQ(readImages.mFileTag, "tag-1");

    // Built with other paths and another type than the task written, so a field the reader skipped
    // would not match by chance.
    RenderCutTask readCut("", "", kRenderCutVideo);
    FlatReader cutReader(cutRecord.bytes().data(), cutRecord.bytes().size());
    ASSERT_TRUE(cutReader.get(readCut));
    EXPECT_TRUE(cutReader.whole());
    EXPECT_EQ(readCut.sourceFile(), "/in.gif");
    EXPECT_EQ(readCut.outputFile(), "/out.mp4");
    EXPECT_EQ(readCut.fileTag(), cut.fileTag());
    EXPECT_EQ(readCut.width(), 320);
    EXPECT_EQ(readCut.height(), 180);
    EXPECT_EQ(readCut.anchor().y, 2.5f);
    EXPECT_EQ(readCut.position().x, -3.0f);
    // Has to be checked before applyFit below, which replaces the scale.
    EXPECT_EQ(readCut.scale().x, 0.75f);
    EXPECT_EQ(readCut.startTime(), -1.25f);
    EXPECT_EQ(readCut.duration(), 2.5f);
    EXPECT_EQ(readCut.bitrateControl(), 0.5f);
    // The fill type: the height ratio of a 100 x 90 picture in 180 rows.
    readCut.applyFit(100, 90, 0.0);
    // 180 / 90 = 2; fitting the width would give 320 / 100 = 3.2, so the value tells the fill
    // types apart.
    EXPECT_EQ(readCut.scale().x, 2.0f);
    // The rest (type, rotation, background, sound, the cancel) as written.
    FlatWriter again;
    // Read afresh from the record, because applyFit has changed readCut and its bytes need no
    // longer match.
    RenderCutTask copy("", "", kRenderCutVideo);
    FlatReader copyReader(cutRecord.bytes().data(), cutRecord.bytes().size());
    ASSERT_TRUE(copyReader.get(copy));
    again.put(copy);
    EXPECT_EQ(again.bytes(), cutRecord.bytes());

    for (const std::string* bytes : {&imageRecord.bytes(), &cutRecord.bytes()})
        for (size_t length = 0; length < bytes->size(); ++length) {
            FlatReader reader(bytes->data(), length);
            RenderImageProcessData imageRead({}, "");
            RenderCutTask cutRead("", "", kRenderCutVideo);
            // The address tells which record is being cut and so which type to read; this relies
            // on bytes() returning a reference to the same string on each call.
            EXPECT_FALSE(bytes == &imageRecord.bytes() ? reader.get(imageRead) : reader.get(cutRead)) << length;
        }
}

TEST(FlatRecord, AFileOfTheRecordReadsBackWholeAndCannotBeChanged) {
    FlatWriter record;
    record.put(std::string(200000, 'q'));
    record.put(42);
    const int fd = writeFlatRecordFile(record, "flat-record-test");
    ASSERT_GE(fd, 0) << strerror(errno);
    std::string bytes;
    ASSERT_TRUE(readFlatRecordFile(fd, bytes));
    EXPECT_EQ(bytes, record.bytes());
    EXPECT_LT(write(fd, "x", 1), 0);
    // A descriptor merely opened for reading would give EBADF; EPERM shows that the file itself
    // refuses the write, and that reading it back left the descriptor open.
    EXPECT_EQ(errno, EPERM);
    // The descriptor belongs to the caller, who closes it.
    close(fd);
}

}  // namespace
