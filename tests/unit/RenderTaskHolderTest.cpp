// Render ids and the registry that maps them to the Java-side wrappers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessWrapper.h"
#include "tasks/RenderTaskHolder.h"

using Quorvane::Core::Server::RenderProcessWrapper;
using Quorvane::Core::Server::RenderTaskHolder;

namespace {

// Sixty-two characters, so rand() % 62 reaches each of them and not the terminator. The order
// matters: the tests below rebuild expected ids from it.
const char kAlphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Runs body and returns what it printed. The flush comes before the capture ends, since text still
// in the cout buffer would otherwise be missing from the result. Captures of stdout cannot be
// nested.
std::string captured(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    std::cout.flush();
    return ::testing::internal::GetCapturedStdout();
}

// The clock is read before and after each id, so the seconds in front of the dash have a lower and
// an upper bound even if the second changes in between.
TEST(RenderTaskHolder, IdsHaveTheRenderIdFormat) {
    const std::regex format("^([0-9]+)-[0-9A-Za-z]{23}$");
    for (int i = 0; i < 50; ++i) {
        const time_t before = time(nullptr);
        const std::string id = RenderTaskHolder::generateID();
        const time_t after = time(nullptr);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, format)) << id;
        const long seconds = std::stol(m[1].str());
        EXPECT_GE(seconds, static_cast<long>(before));
        EXPECT_LE(seconds, static_cast<long>(after));
    }
}

// Needs a process that has made no id yet, because each id moves the generator on; the format test
// above alone makes 50. The expected text is drawn from rand after srand(1), so the id's generator
// has to give the same sequence as the C library does from seed 1.
TEST(RenderTaskHolder, FirstIdOfAProcessComesFromSeedOne) {
    const std::string id = RenderTaskHolder::generateID();
    srand(1);
    std::string want;
    for (int i = 0; i < 23; ++i) want += kAlphanum[rand() % 62];
    // Room for 23 characters and the dash. Without it, the subtraction below could wrap around on
    // a short id.
    ASSERT_GE(id.size(), 24u);
    EXPECT_EQ(id.substr(id.size() - 23), want);
    EXPECT_EQ(id[id.size() - 24], '-');
}

// Learns the first two numbers of seed 77, starts again and makes an id between them. If the id
// had drawn from or reseeded the shared rand state, the second number would differ.
TEST(RenderTaskHolder, IdsLeaveTheProcessRandStateAlone) {
    srand(77);
    const int firstOf77 = rand();
    const int secondOf77 = rand();
    srand(77);
    EXPECT_EQ(rand(), firstOf77);
    RenderTaskHolder::generateID();
    EXPECT_EQ(rand(), secondOf77);
}

// Covers a release that arrives while another native still uses the wrapper. acquire and retire
// each give their caller a use that must be paired with unuse. Retiring takes the id out of the
// registry at once, but the wrapper is deleted by the last unuse: here the second of two. That is
// why it is made with new.
TEST(RenderTaskHolder, ARetiredWrapperLivesUntilItsLastUse) {
    // The wrapper frees its native record when it is freed: the record's
    // slot value tells whether the wrapper is still alive.
    auto* wrapper = new RenderProcessWrapper();
    ASSERT_EQ(ve_create_render_process(&wrapper->mHandle, "/t", "/o.mp4", 0), 0);
    // A copy of the handle, because the field inside the wrapper cannot be read once the wrapper
    // is deleted.
    unsigned long record = wrapper->mHandle;
    const std::string id = RenderTaskHolder::addRender(wrapper);

    ASSERT_EQ(RenderTaskHolder::acquire(id), wrapper);  // a running native
    ASSERT_EQ(RenderTaskHolder::retire(id), wrapper);   // the release
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid(id), nullptr);
    EXPECT_EQ(RenderTaskHolder::acquire(id), nullptr);
    EXPECT_EQ(RenderTaskHolder::retire(id), nullptr);  // a second release
    RenderTaskHolder::unuse(wrapper);                  // the release is done
    EXPECT_STREQ(ve_render_process_status(&record), "init");
    RenderTaskHolder::unuse(wrapper);                  // the native is done
    // The status call answers null for a handle whose record is gone, so the old value can still
    // be asked about.
    EXPECT_EQ(ve_render_process_status(&record), nullptr);
}

// Most of these ids share their seconds, so the random part has to keep them apart, also when four
// threads draw at once.
TEST(RenderTaskHolder, IdsDifferWithinOneSecondAndAcrossThreads) {
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    // Each thread writes to its own list, and the outer vector already has its final size, so the
    // references stay good and need no lock.
    for (auto& list : perThread) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 200; ++i) list.push_back(RenderTaskHolder::generateID());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : perThread) all.insert(list.begin(), list.end());
    // A set drops duplicates, so 4 * 200 = 800 entries mean that no id came twice.
    EXPECT_EQ(all.size(), 800u);
}

// The length counts the terminator: 24 gives 23 characters, and 1 gives an empty string and
// overwrites the x.
TEST(RenderTaskHolder, RandomStringLengths) {
    char one[1] = {'x'};
    RenderTaskHolder::randomString(one, 1);
    EXPECT_EQ(one[0], '\0');
    char buffer[24];
    RenderTaskHolder::randomString(buffer, 24);
    const std::string text = buffer;
    EXPECT_EQ(text.size(), 23u);
    EXPECT_EQ(text.find_first_not_of(kAlphanum), std::string::npos) << text;
}

// The logged sizes count the whole registry after the change, so this test needs it to be empty at
// the start. The wrappers live on the stack, which works because removeRenderId forgets the
// pointer without deleting it.
TEST(RenderTaskHolder, AddFindRemove) {
    RenderProcessWrapper a, b;
    std::string idA, idB;
    const std::string addLog = captured([&] {
        idA = RenderTaskHolder::addRender(&a);
        idB = RenderTaskHolder::addRender(&b);
    });
    EXPECT_NE(idA, idB);
    EXPECT_NE(addLog.find("RenderTaskHolders add renderId " + idA + ", size : 1"), std::string::npos)
        << addLog;
    EXPECT_NE(addLog.find("RenderTaskHolders add renderId " + idB + ", size : 2"), std::string::npos)
        << addLog;
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid(idA), &a);
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid(idB), &b);

    const std::string missLog =
        captured([&] { EXPECT_EQ(RenderTaskHolder::checkRenderIdValid("nope"), nullptr); });
    EXPECT_NE(missLog.find("RenderTaskHolders found invalid renderId nope, size : 2"),
              std::string::npos)
        << missLog;

    const std::string removeLog = captured([&] {
        RenderTaskHolder::removeRenderId(idA);
        // Removing an unknown id changes nothing but is still logged, with the size as it was.
        RenderTaskHolder::removeRenderId("absent");
    });
    EXPECT_NE(removeLog.find("RenderTaskHolders remove renderId " + idA + ", size: 1"),
              std::string::npos)
        << removeLog;
    EXPECT_NE(removeLog.find("RenderTaskHolders remove renderId absent, size: 1"), std::string::npos)
        << removeLog;
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid(idA), nullptr);
    // The registry outlives this test, so it must not keep a pointer to b.
    RenderTaskHolder::removeRenderId(idB);
}

// Adding under a taken id is ignored and does not replace the entry, so a caller that holds the id
// keeps reaching its own wrapper.
TEST(RenderTaskHolder, ATakenIdKeepsItsFirstWrapper) {
    RenderProcessWrapper first, second;
    RenderTaskHolder::addRenderId("same", &first);
    RenderTaskHolder::addRenderId("same", &second);
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid("same"), &first);
    RenderTaskHolder::removeRenderId("same");
}

TEST(RenderTaskHolder, AddRenderNeverHandsOutARegisteredId) {
    // Register, under the id that the next generation would give, another
    // wrapper: the new render must get a different id.
    RenderProcessWrapper squatter, fresh;
    // The same sequence that the id generator starts with, so this too needs a process that has
    // made no id yet.
    srand(1);
    std::string chars;
    for (int i = 0; i < 23; ++i) chars += kAlphanum[rand() % 62];
    std::vector<std::string> taken;
    const time_t now = time(nullptr);
    // Three consecutive seconds are taken, in case the clock moves on before addRender reads it.
    for (time_t t = now; t <= now + 2; ++t) {
        taken.push_back(std::to_string(static_cast<long>(t)) + "-" + chars);
        RenderTaskHolder::addRenderId(taken.back(), &squatter);
    }
    const std::string id = RenderTaskHolder::addRender(&fresh);
    for (const std::string& t : taken) EXPECT_NE(id, t);
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid(id), &fresh);
}

TEST(RenderTaskHolder, NewWrapperDefaults) {
    RenderProcessWrapper w;
    // Zero means that there is no native record yet.
    EXPECT_EQ(w.mHandle, 0u);
    EXPECT_FALSE(w.mReleased);
    EXPECT_EQ(w.mOutputRatio, 100);
    EXPECT_EQ(w.mMusicVolume, 1.0f);
    EXPECT_EQ(w.mDrawTextMode, 1);
    EXPECT_TRUE(w.mMusicEnable);
    EXPECT_TRUE(w.mLoopAsset);
    EXPECT_EQ(w.mSourceManagerCacheSize, 314572800);
    EXPECT_FALSE(w.mEnableSourceManager);
    // Not a real rate: zero leaves the native default in force, as the wrapper tests show.
    EXPECT_EQ(w.mBitrateControl, 0.0f);
    EXPECT_EQ(w.mClipProcess, 0);
    EXPECT_FALSE(w.mMusicLoop);
    EXPECT_TRUE(w.mReplaceableFiles.empty());
    EXPECT_TRUE(w.mMusicPath.empty());
    EXPECT_TRUE(w.mReplaceableJson.empty());
    EXPECT_TRUE(w.mSnapshotFrames.empty());
    EXPECT_TRUE(w.mAudioTracks.empty());
}

time_t gNow = 0;
// A plain function over a global, so the test can move time forward without waiting.
time_t fakeClock() { return gNow; }

// refreshHolder does nothing until 20 s have passed since mLastRefresh. A pass then drops entries
// whose age is above 40 s, so one of exactly 40 s survives. The clock and the time of the last
// pass are static and shared by the whole process.
TEST(RenderTaskHolder, RefreshDropsEntriesOlderThanFortySecondsAtMostEveryTwenty) {
    RenderTaskHolder::mClock = fakeClock;
    gNow = 1000000;
    RenderTaskHolder::mLastRefresh = gNow;

    RenderProcessWrapper old, edge;
    old.mCreatedTime = gNow - 1;  // 41 s old at the pass below
    edge.mCreatedTime = gNow;     // exactly 40 s old
    // Gives the old entry a real native record, so that its release can be seen in the handle.
    ASSERT_EQ(ve_create_render_process(&old.mHandle, "/t", "/o.mp4", 0), 0);
    RenderTaskHolder::addRenderId("old", &old);
    RenderTaskHolder::addRenderId("edge", &edge);

    gNow += 19;  // too soon: nothing happens
    RenderTaskHolder::refreshHolder();
    EXPECT_EQ(RenderTaskHolder::mLastRefresh, 1000000);
    gNow += 21;  // 40 s after the last pass, and at least 20 s: it runs
    const std::string log = captured([] { RenderTaskHolder::refreshHolder(); });
    EXPECT_EQ(RenderTaskHolder::mLastRefresh, gNow);
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid("old"), nullptr);
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid("edge"), &edge);
    // The pass marks the wrapper and frees its record but does not delete the wrapper, so it can
    // still be read here.
    EXPECT_TRUE(old.mReleased);
    EXPECT_EQ(old.mHandle, 0u);  // its native record was released
    EXPECT_FALSE(edge.mReleased);
    EXPECT_NE(log.find("RenderTaskHolder refresh delete old, createdTime 999999"), std::string::npos)
        << log;

    // Exactly 20 s later the next pass runs and now drops the other entry.
    gNow += 20;
    // The edge entry is now 60 s old and therefore past the limit.
    RenderTaskHolder::refreshHolder();
    EXPECT_EQ(RenderTaskHolder::mLastRefresh, gNow);
    EXPECT_EQ(RenderTaskHolder::checkRenderIdValid("edge"), nullptr);
    EXPECT_TRUE(edge.mReleased);
}

}  // namespace
