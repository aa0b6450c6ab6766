// Settings, accessors and lifecycle of the render task that need no GL.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "TempFolder.h"
#include "TemplateFixture.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "tasks/RenderCommonTask.h"
#include "tasks/RenderFiles.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

// Reads the task's protected settings.
class InspectTask : public RenderTask {
public:
    using RenderTask::RenderTask;
    using RenderTask::mSettings;
};

}  // namespace

// The constructor with a size makes a blank clip: it builds its own valid project with a
// composition named context and uses a bit-rate factor of 0.1. The one with a template folder uses
// 0.25 and reads its project from there. A folder that does not exist raises no exception; the
// config object is still there, but is marked invalid, and there is no context.
TEST(RenderTaskSettings, ConstructorsDifferInKindAndBitRate) {
    InspectTask clip("o.mp4", 64, 48, 25, 50, nullptr);
    EXPECT_EQ(clip.mSettings.clipMode, 1);
    EXPECT_FLOAT_EQ(clip.mSettings.bitrateControl, 0.1f);
    ASSERT_NE(clip.renderConfig(), nullptr);
    EXPECT_TRUE(clip.renderConfig()->mValid);
    EXPECT_EQ(clip.renderConfig()->templateType(), 32u);
    EXPECT_EQ(clip.renderConfig()->mainCompName(), "context");
    // The error value before a render has run.
    EXPECT_EQ(clip.error(), -1);
    EXPECT_FALSE(clip.isRendering());

    InspectTask tpl("/no/such/template", "o.mp4", nullptr);
    EXPECT_EQ(tpl.mSettings.clipMode, 0);
    EXPECT_FLOAT_EQ(tpl.mSettings.bitrateControl, 0.25f);
    EXPECT_FALSE(tpl.renderConfig()->mValid);
    EXPECT_EQ(tpl.context(), nullptr);
}

// The last call decides. Setting the folder switches the mode from 1 to 0, and an explicit mode
// afterwards wins over the folder.
TEST(RenderTaskSettings, PainterFolderSelectsTheExternalPainterUntilTheModeIsSetAgain) {
    InspectTask task("o.mp4", 64, 48, 25, 50, nullptr);
    EXPECT_EQ(task.mSettings.drawTextMode, 1);
    task.setDrawTextMode(1);
    task.setVuzoVorudivDir("/opt/painter/");
    EXPECT_EQ(task.mSettings.drawTextMode, 0);
    task.setDrawTextMode(1);
    EXPECT_EQ(task.mSettings.drawTextMode, 1);
}

// The second argument says whether a match is used up. Asking for 7 with false finds it and leaves
// the list whole. Asking for 5 with true removes the first 5 alone, so {5, 7, 5} becomes {7, 5}
// and the frame can match once more.
TEST(RenderTaskSettings, SnapFramesAreConsumedOneEntryAtATime) {
    InspectTask task("o.mp4", 64, 48, 25, 50, nullptr);
    task.setSnapFrames({5, 7, 5});
    EXPECT_FALSE(task.shouldSnapThisFrame(6, true));
    EXPECT_TRUE(task.shouldSnapThisFrame(7, false));
    EXPECT_EQ(task.mSettings.snapFrames, (std::vector<int>{5, 7, 5}));
    EXPECT_TRUE(task.shouldSnapThisFrame(5, true));
    EXPECT_EQ(task.mSettings.snapFrames, (std::vector<int>{7, 5}));
}

TEST(RenderTaskSettings, AudioTracksNeedAnExistingFile) {
    qvtest::TempFolder dir;
    const std::string file = dir.file("a.aac");
    // Makes a one-second tone as a real audio file; the test stops here if ffmpeg cannot write it.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", file}));
    RenderTask task("o.mp4", 64, 48, 25, 50, nullptr);
    EXPECT_FALSE(task.addAudioTrack("", 0, 0, 0, 0, false, 1, false));
    EXPECT_FALSE(task.addAudioTrack(dir.file("missing.aac"), 0, 0, 0, 0, false, 1, false));
    // The positional arguments are, in order, in point, duration, start time, end time, loop,
    // volume and repeat to fill. The duration of 2 is longer than the file and is accepted as
    // given.
    EXPECT_TRUE(task.addAudioTrack(file, 1.5f, 2, 0.5f, 3, true, 0.7f, true));
    Quorvane::Public::AudioTrackInfo info;
    // A fresh info has no path, so it is refused just like the empty string above.
    EXPECT_FALSE(task.addAudioTrack(info));
    info.filePath = file;
    info.id = "caller";
    info.fadeInDuration = 0.25f;
    EXPECT_TRUE(task.addAudioTrack(info));

    const auto& tracks = *task.renderConfig()->audioTracks();
    // Five calls were made and three refused; a refused track leaves no entry behind.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].filePath, file);
    // The positional form has no id or fade-in, so these stay at their defaults. The form that
    // takes an AudioTrackInfo carries both over.
    EXPECT_TRUE(tracks[0].id.empty());
    EXPECT_FLOAT_EQ(tracks[0].inPoint, 1.5f);
    EXPECT_FLOAT_EQ(tracks[0].duration, 2.0f);
    EXPECT_FLOAT_EQ(tracks[0].startTime, 0.5f);
    EXPECT_FLOAT_EQ(tracks[0].endTime, 3.0f);
    EXPECT_TRUE(tracks[0].loop);
    EXPECT_FLOAT_EQ(tracks[0].volume, 0.7f);
    EXPECT_TRUE(tracks[0].repeatToFill);
    EXPECT_FLOAT_EQ(tracks[0].fadeInDuration, 0.0f);
    EXPECT_EQ(tracks[1].id, "caller");
    EXPECT_FLOAT_EQ(tracks[1].fadeInDuration, 0.25f);
}

// The setters write through to the project config without waiting for a render: 200 x 100 at 50
// percent reads back as 100 x 50 straight away.
TEST(RenderTaskSettings, ProjectSettersActAtOnce) {
    RenderTask task("o.mp4", 200, 100, 25, 50, nullptr);
    task.setOutputRatio(50);
    EXPECT_EQ(task.renderConfig()->outputWidth(), 100);
    EXPECT_EQ(task.renderConfig()->outputHeight(), 50);
    task.enableSourceManager(1234);
    EXPECT_TRUE(task.renderConfig()->getSettings()->mSourceCacheEnabled);
    EXPECT_EQ(task.renderConfig()->getSettings()->mSourceCacheSize, 1234);
    EXPECT_TRUE(task.setReplaceableConfigJson("[]", true));
    EXPECT_EQ(task.renderConfig()->replaceJson(), "[]");
}

// Cancelling a task that is not rendering leaves no trace and sends no event. The single event
// comes from the destructor, which reports full progress.
TEST(RenderTaskSettings, CancelOutsideTheLoopDoesNothingAndDestructionReportsOne) {
    // Declared outside the inner block because the task calls it while being destroyed, and the
    // events are read after that.
    qvtest::RecordingDelegate delegate;
    {
        RenderTask task("o.mp4", 64, 48, 25, 50, &delegate);
        task.cancel();
        EXPECT_FALSE(task.isRendering());
    }
    EXPECT_EQ(delegate.events(), std::vector<std::string>{"update 1.00"});
}

// status simply reflects the latest start, end or cancel callback, with no check of their order,
// so the test can fire them in a row on a task that never rendered. renderInfo and renderError
// leave it as it was. The flag of renderEnd chooses between end and crash.
TEST(RenderCommonTaskTest, StatusFollowsTheCallbacks) {
    RenderCommonTask common("/no/such/template", "o.mp4");
    EXPECT_EQ(common.status(), "");
    EXPECT_EQ(common.error(), -1);
    common.renderStarted();
    EXPECT_EQ(common.status(), "start");
    common.renderUpdate(0.25f);
    EXPECT_FLOAT_EQ(common.progress(), 0.25f);
    common.renderInfo();
    common.renderError(0);
    EXPECT_EQ(common.status(), "start");
    common.renderEnd(false);
    EXPECT_EQ(common.status(), "crash");
    common.renderEnd(true);
    EXPECT_EQ(common.status(), "end");
    common.renderCancelled();
    EXPECT_EQ(common.status(), "cancel");
}

// Another user's link in a shared sticky folder is not followed, and only a
// process with CAP_FOWNER may put the video in its place: without it the
// output is refused by name before anything is drawn, as the kernel would
// refuse the rename at the end. Needs root (lchown, chown).
TEST(RenderTaskSettings, AnotherUsersLinkInAStickyFolderIsRefusedWithoutTheRightToReplaceIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    qvtest::TempFolder root("sticky");
    const std::string shared = root.file("shared"), link = shared + "/out.mp4";
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    // mkdir applies the umask to its mode, so the full 01777 with the sticky bit has to be set
    // separately.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    // The folder and the link get two different owners, neither of them root. Under the sticky
    // rule the owner of either one may replace the entry, so the capability is all that decides
    // here.
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("notes.mp4", link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65533, 65533), 0);
    for (const bool fowner : {true, false}) {
        SCOPED_TRACE(fowner ? "with CAP_FOWNER" : "without CAP_FOWNER");
        // Runs in a child process, because giving up a capability would also affect the tests that
        // follow.
        const qvtest::ChildResult result = qvtest::runInChild([&] {
            if (!fowner) {
                __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
                // A pid of 0 in the header means the caller itself. The codes 10 and 11 cannot be
                // confused with the results 0 to 3 below.
                if (syscall(SYS_capget, &header, data) != 0) return 10;
                // Capabilities are spread over 32-bit words. CAP_FOWNER is 3, so this clears bit 3
                // of word 0 and leaves the others in force.
                data[CAP_FOWNER / 32].effective &= ~(1u << (CAP_FOWNER % 32));
                if (syscall(SYS_capset, &header, data) != 0) return 11;
            }
            const bool usable = RenderFiles::checkOutputPath(link);
            // What the kernel says of putting a file in the link's place.
            const std::string part = shared + "/part-" + std::to_string(getpid());
            // Created in the shared folder itself, since rename does not work across file systems.
            std::ofstream(part) << "x";
            // rename replaces the link and does not follow it to its target.
            const bool renamed = rename(part.c_str(), link.c_str()) == 0;
            // Clears up after a refused rename. After a successful one the name no longer exists
            // and the call fails harmlessly.
            unlink(part.c_str());
            // Packs both answers into the exit code: 1 for usable, 2 for renamed. The test accepts
            // 3 or 0, so the path check and the kernel have to agree.
            return (usable ? 1 : 0) + (renamed ? 2 : 0);
        });
        ASSERT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitCode, fowner ? 3 : 0) << result.output;
        const bool named = result.output.find("Output '" + link + "' unusable: another user's link in a sticky "
                                              "folder, which this process may neither follow nor replace") !=
                           std::string::npos;
        // The refusal must name the path and the reason, and must not be printed when the output
        // is usable.
        EXPECT_EQ(named, !fowner) << result.output;
        if (fowner) {
            // The link was replaced by the rename: plant it again.
            unlink(link.c_str());
            // symlink fails on an existing name, so the file that the rename left there had to go
            // first. The second round needs the same starting point as the first.
            ASSERT_EQ(symlink("notes.mp4", link.c_str()), 0);
            ASSERT_EQ(lchown(link.c_str(), 65533, 65533), 0);
        }
    }
}
