// The parent's side of the render message protocol: one message applied to
// the record, and the receive loop over a scripted message source.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessProtocol.h"

using RenderProcess::applyMessage;
using RenderProcess::MessageAction;
using RenderProcess::ReceiveResult;

namespace {

// Checks how the parent turns message texts into changes on the record. applyMessage handles one
// text: it updates status, progress, error or info and returns what the loop should do next.
// runMessageReceiver repeats this over a message source, reports status and progress through a
// callback, and ends on a stopping text, on too many failed receives, or once the child is gone
// and the queue is empty. Script plays the source and ReceiverRun collects the callbacks, so the
// loop runs without a child process. The last test covers the length limit and sends through a
// real System V queue.
struct MessageCase {
    const char* text;
    bool stop;
    bool started;
    const char* notify;  // null: no callback
    const char* status;
    float progress;
    int error;
    std::map<std::string, std::string> info;
};

// Whole words set the status, "update:" sets the progress, "error:" sets the code, and other texts
// with a colon become info entries. Such a text is split at its first colon: "any:thing:else"
// gives key "any" and value "thing:else". "end" also raises started, while the other stopping
// words do not.
TEST(RenderProcessMessage, EachTextActsOnTheRecord) {
    const MessageCase cases[] = {
        {"start", false, true, "start", "start", 0.0f, 0, {}},
        {"end", true, true, "end", "end", 0.0f, 0, {}},
        {"fail", true, false, "fail", "fail", 0.0f, 0, {}},
        {"cancel", true, false, "cancel", "cancel", 0.0f, 0, {}},
        {"crash", true, false, "crash", "crash", 0.0f, 0, {}},
        {"update:0.250000", false, false, "update", "init", 0.25f, 0, {}},
        {"update:0.25", false, false, "update", "init", 0.25f, 0, {}},
        {"update:1", false, false, "update", "init", 1.0f, 0, {}},
        {"error:20001", false, false, nullptr, "init", 0.0f, 20001, {}},
        {"error:-1", false, false, nullptr, "init", 0.0f, -1, {}},
        {"duration:2.000000", false, false, nullptr, "init", 0.0f, 0, {{"duration", "2.000000"}}},
        {"totalTime:0.5", false, false, nullptr, "init", 0.0f, 0, {{"totalTime", "0.5"}}},
        {"any:thing:else", false, false, nullptr, "init", 0.0f, 0, {{"any", "thing:else"}}},
        {":empty key", false, false, nullptr, "init", 0.0f, 0, {{"", "empty key"}}},
        // Whole-text comparison: near misses without a colon are ignored.
        {"start ", false, false, nullptr, "init", 0.0f, 0, {}},
        {"ended", false, false, nullptr, "init", 0.0f, 0, {}},
        {"update", false, false, nullptr, "init", 0.0f, 0, {}},
        {"", false, false, nullptr, "init", 0.0f, 0, {}},
    };
    for (const MessageCase& c : cases) {
        // A new record for each case, so "init", 0 and an empty map in the table mean that the
        // message left that field alone.
        RenderProcessData data;
        const MessageAction action = applyMessage(data, c.text);
        EXPECT_EQ(action.stop, c.stop) << c.text;
        EXPECT_EQ(action.started, c.started) << c.text;
        // A null needs its own branch: it stands for "no callback", which differs from a callback
        // with an empty text.
        if (c.notify) {
            EXPECT_STREQ(action.notify, c.notify) << c.text;
        } else {
            EXPECT_EQ(action.notify, nullptr) << c.text;
        }
        EXPECT_EQ(data.status(), c.status) << c.text;
        EXPECT_FLOAT_EQ(data.progress(), c.progress) << c.text;
        EXPECT_EQ(data.error(), c.error) << c.text;
        EXPECT_EQ(data.renderedInfo(), c.info) << c.text;
    }
}

// A repeated key is ignored and not overwritten, so the later "9.000000" is dropped while the new
// key renderTime is still added.
TEST(RenderProcessMessage, FirstValueOfAKeyWins) {
    RenderProcessData data;
    applyMessage(data, "duration:1.000000");
    applyMessage(data, "duration:9.000000");
    applyMessage(data, "renderTime:0.100000");
    const std::map<std::string, std::string> want = {{"duration", "1.000000"},
                                                     {"renderTime", "0.100000"}};
    EXPECT_EQ(data.renderedInfo(), want);
}

TEST(RenderProcessMessage, ReceiveLinesAreLogged) {
    RenderProcessData data;
    // Set by hand to give the log lines a known number; no such process is involved.
    data.mPid = 4242;
    ::testing::internal::CaptureStdout();
    applyMessage(data, "start");
    applyMessage(data, "error:7");
    applyMessage(data, "encodeTime:0.300000");
    // Text still held in the stream buffer would be missing from the captured output.
    std::cout.flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Child process 4242 receive status : start"), std::string::npos) << out;
    EXPECT_NE(out.find("Child process 4242 receive error code : 7 7"), std::string::npos) << out;
    EXPECT_NE(out.find("Child process 4242 receive info message : encodeTime 0.300000, info size: 1"),
              std::string::npos)
        << out;
}

// A scripted source: each entry is a result and, for kMessage, its text.
struct Script {
    // Steps are taken from the front, so the number left over shows how far the loop read.
    std::deque<std::pair<ReceiveResult, std::string>> steps;
    std::vector<bool> waits;  // the wait flag of every call

    // The returned function refers to this object, so the Script must outlive it and stay in place
    // while the loop runs.
    RenderProcess::MessageSource source() {
        return [this](std::string& text, bool wait) {
            // Recorded before the check for an empty script, so the call that finds nothing is
            // counted as well.
            waits.push_back(wait);
            // A waiting receive on a real queue could block for ever. Failing instead lets a loop
            // that reads too far run into its failure limit, and the test ends.
            if (steps.empty()) return wait ? ReceiveResult::kFailed : ReceiveResult::kEmpty;
            auto step = steps.front();
            steps.pop_front();
            text = step.second;
            return step.first;
        };
    }
};

// Holds what the loop hands back to its caller: the callback texts in order and the started flag.
struct ReceiverRun {
    std::vector<std::string> notified;
    std::atomic<bool> started{false};

    void receive(RenderProcessData& data, Script& script) {
        RenderProcess::runMessageReceiver(data, started, script.source(),
                                          [this](const char* s) { notified.push_back(s); });
    }
};

// Of the eight steps the sixth, "end", stops the loop, which leaves two. Only four callbacks
// result, because "duration" and "error" change the record without notifying.
TEST(RenderProcessMessage, ReceiverStopsAtTheFirstStoppingText) {
    RenderProcessData data;
    Script script;
    for (const char* t : {"start", "update:0.500000", "update:1.000000", "duration:2.000000",
                          "error:0", "end", "update:1.000000", "fail"}) {
        script.steps.push_back({ReceiveResult::kMessage, t});
    }
    ReceiverRun run;
    run.receive(data, script);
    EXPECT_EQ(run.notified, (std::vector<std::string>{"start", "update", "update", "end"}));
    EXPECT_TRUE(run.started.load());
    EXPECT_EQ(data.status(), "end");
    EXPECT_FLOAT_EQ(data.progress(), 1.0f);
    EXPECT_EQ(data.error(), 0);
    EXPECT_EQ(script.steps.size(), 2u);  // nothing read after "end"
}

// Ten failures are tolerated and the eleventh ends the loop, leaving the "end" behind it unread.
// The status turns to "crash" without a callback, unlike a received "crash" text, which does
// notify.
TEST(RenderProcessMessage, MoreThanTenFailedReceivesMeanCrashWithoutCallback) {
    RenderProcessData data;
    Script script;
    script.steps.push_back({ReceiveResult::kMessage, "start"});
    for (int i = 0; i < 11; ++i) script.steps.push_back({ReceiveResult::kFailed, ""});
    script.steps.push_back({ReceiveResult::kMessage, "end"});
    ReceiverRun run;
    run.receive(data, script);
    EXPECT_EQ(data.status(), "crash");
    EXPECT_EQ(run.notified, (std::vector<std::string>{"start"}));
    EXPECT_EQ(script.steps.size(), 1u);
}

// Exactly ten failures sit at the limit. The twenty interruptions after them must not be counted,
// otherwise the loop would give up before it reached "fail".
TEST(RenderProcessMessage, TenFailuresAndInterruptionsAreSurvived) {
    RenderProcessData data;
    Script script;
    for (int i = 0; i < 10; ++i) script.steps.push_back({ReceiveResult::kFailed, ""});
    for (int i = 0; i < 20; ++i) script.steps.push_back({ReceiveResult::kInterrupted, ""});
    script.steps.push_back({ReceiveResult::kMessage, "fail"});
    ReceiverRun run;
    run.receive(data, script);
    EXPECT_EQ(data.status(), "fail");
    EXPECT_EQ(run.notified, (std::vector<std::string>{"fail"}));
}

TEST(RenderProcessMessage, AfterTheChildIsGoneTheReceiverTakesWhatIsQueuedAndStops) {
    RenderProcessData data;
    // Stands for a child that has ended. From here on the loop must only drain the queue, since
    // nobody will send more.
    data.mRunning.store(false);
    Script script;
    script.steps.push_back({ReceiveResult::kMessage, "update:0.750000"});
    script.steps.push_back({ReceiveResult::kMessage, "error:5"});
    ReceiverRun run;
    run.receive(data, script);
    EXPECT_FLOAT_EQ(data.progress(), 0.75f);
    EXPECT_EQ(data.error(), 5);
    // No stopping text was queued, so the status is left as it was and does not turn to "crash".
    EXPECT_EQ(data.status(), "init");
    // Never blocks once the child is gone, and an empty queue ends the loop.
    EXPECT_EQ(script.waits, (std::vector<bool>{false, false, false}));
}

// With the child gone, a failing receive is an expected way for the queue to end, so the status
// stays "init" and nobody is notified.
TEST(RenderProcessMessage, AFailedReceiveAfterTheChildIsGoneIsNoCrash) {
    RenderProcessData data;
    data.mRunning.store(false);
    Script script;
    script.steps.push_back({ReceiveResult::kFailed, ""});
    ReceiverRun run;
    run.receive(data, script);
    EXPECT_EQ(data.status(), "init");
    EXPECT_TRUE(run.notified.empty());
}

}  // namespace

// A text longer than a message holds is cut before a UTF-8 character and
// marked; the fitted text is what the parent receives.
TEST(RenderProcessMessage, LongTextsAreCutBeforeACharacter) {
    // A message holds 255 bytes of text, so a longer one keeps at most 252 and gets three dots.
    // The prefixes of 250 and 251 bytes place the following character before or across byte 252.
    // With 251 letters the two-byte character would be split, so it is dropped whole and the
    // result has 254 bytes.
    const std::string a250(250, 'a'), a251(251, 'a');
    const struct {
        const char* label;
        std::string text;
        std::string fitted;
    } cases[] = {
        {"fits", std::string(255, 'x'), std::string(255, 'x')},
        {"ascii", std::string(300, 'x'), std::string(252, 'x') + "..."},
        {"two-byte character across the cut", a251 + "\xC3\xA9\xC3\xA9\xC3\xA9", a251 + "..."},
        {"four-byte character across the cut", a250 + "\xF0\x9F\x98\x80" + a250, a250 + "..."},
        {"character just before the cut", a250 + "\xC3\xA9" + a250, a250 + "\xC3\xA9" + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RenderProcess::fitMessageText(c.text), c.fitted);
    }

    // Through a queue of its own.
    RenderProcessData data;
    // IPC_PRIVATE creates a new queue on each run, so no other process's messages can get in
    // between.
    data.mMsgId = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ASSERT_GE(data.mMsgId, 0);
    // 256 bytes, the cut falling inside the first euro sign.
    const std::string error = "scriptError1:" + std::string(237, 'e') + "\xE2\x82\xAC\xE2\x82\xAC";
    // The text is passed uncut, so the shortening has to happen inside sendMessage. It has 13 +
    // 237 = 250 bytes before the first euro sign, which fills bytes 251 to 253 and is therefore
    // dropped.
    ASSERT_TRUE(RenderProcess::sendMessage(&data, error.c_str(), false));
    std::string received;
    EXPECT_EQ(RenderProcess::receiveQueueMessage(data.mMsgId, received, false), ReceiveResult::kMessage);
    // A System V queue outlives the process, so it is removed here, ahead of the last check. The
    // receive above uses EXPECT so that a failure there still gets this far.
    msgctl(data.mMsgId, IPC_RMID, nullptr);
    EXPECT_EQ(received, "scriptError1:" + std::string(237, 'e') + "...");
}
