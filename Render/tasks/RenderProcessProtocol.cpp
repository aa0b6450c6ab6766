/*
 * Carries short texts from a forked render child to its parent over a System V message queue. The
 * child cuts each text to fit one fixed-size message and sends it as type 2. The parent's loop
 * receives a text, has it applied to the shared record, then acts on the returned flags: mark the
 * render started, call back, or stop. The record's running flag, cleared by the supervising
 * thread, switches the loop from blocking receives to draining the queue.
 */
#include "tasks/RenderProcessProtocol.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/CNumbers.h"
#include "log/corelog.h"
#include "tasks/RenderProcessSeams.h"

namespace RenderProcess {

namespace {
// Failures add up over the whole loop and a good receive does not reset them: the tenth is still
// tolerated, the eleventh ends the receiver.
constexpr int kMaxFailedReceives = 10;

// Texts compared whole, in this order; all but "start" stop the receiver.
const char* const kStatusMessages[] = {"crash", "start", "end", "fail", "cancel"};
}  // namespace

MessageAction applyMessage(RenderProcessData& data, const std::string& text) {
    MessageAction action;
    for (const char* status : kStatusMessages) {
        if (text != status) continue;
        data.setStatus(status);
        VELogInfo("Child process %d receive status : %s", data.mPid, status);
        // Points at the static table entry, not into the text, so it stays valid after the
        // received string is gone.
        action.notify = status;
        action.started = text == "start" || text == "end";
        action.stop = text != "start";
        return action;
    }

    const size_t colon = text.find(':');
    // A text that is neither a status nor a pair changes nothing. The parent's empty wake text
    // ends here; it only brings the loop round to look at the running flag again.
    if (colon == std::string::npos) return action;
    const std::string key = text.substr(0, colon);
    // Only the first colon splits: "a:b:c" gives key "a" and value "b:c".
    const std::string value = text.substr(colon + 1);
    if (key == "update") {
        data.setProgress(static_cast<float>(Quorvane::Core::parseNumber(value.c_str())));
        action.notify = "update";
    } else if (key == "error") {
        const int code = static_cast<int>(strtol(value.c_str(), nullptr, 10));
        data.setError(code);
        VELogInfo("Child process %d receive error code : %s %d", data.mPid, value.c_str(), code);
    } else {
        const size_t size = data.addRenderedInfo(key, value);
        VELogInfo("Child process %d receive info message : %s %s, info size: %d", data.mPid,
                  key.c_str(), value.c_str(), static_cast<int>(size));
    }
    return action;
}

ReceiveResult receiveQueueMessage(int msgId, std::string& text, bool wait) {
    RenderProcessMessage message;
    const ssize_t n = msgrcv(msgId, &message, kMessageTextSize, 2, wait ? 0 : IPC_NOWAIT);
    if (n < 0) {
        // Kept apart from a failure so that signals do not use up the receiver's failure
        // allowance.
        if (errno == EINTR) return ReceiveResult::kInterrupted;
        if (!wait && errno == ENOMSG) return ReceiveResult::kEmpty;
        return ReceiveResult::kFailed;
    }
    // A message that fills all 256 bytes may carry no terminator, and the next line reads up to
    // one.
    message.mText[kMessageTextSize - 1] = '\0';
    text = message.mText;
    return ReceiveResult::kMessage;
}

void runMessageReceiver(RenderProcessData& data, std::atomic<bool>& started,
                        const MessageSource& receive,
                        const std::function<void(const char*)>& notify) {
    int failures = 0;
    while (true) {
        // After the child has been reaped nothing new can arrive: take what
        // is queued, then stop.
        const bool draining = !data.mRunning.load();
        std::string text;
        const ReceiveResult result = receive(text, !draining);
        if (result == ReceiveResult::kInterrupted) continue;
        if (result == ReceiveResult::kEmpty) break;
        if (result == ReceiveResult::kFailed) {
            // The queue is gone after the child has been reaped: nothing is lost.
            if (!data.mRunning.load()) break;
            const std::string status = data.status();
            VELogWarn("Child process %d receive status : %s on msgrcv failed", data.mPid,
                      status.c_str());
            if (++failures > kMaxFailedReceives) {
                data.setStatus(kCrashText);
                VELogInfo("Child process %d receive failcount : %d, %s", data.mPid, failures,
                          kCrashText);
                break;
            }
            continue;
        }
        const MessageAction action = applyMessage(data, text);
        // Set before the callback runs, so that a slow callback does not hold back what the start
        // deadline's watcher reads.
        if (action.started) started.store(true);
        if (action.notify && notify) notify(action.notify);
        if (action.stop) break;
    }
    VELogInfo("Child process msg receive thread exit");
}

std::string fitMessageText(const std::string& text) {
    const size_t limit = kMessageTextSize - 1;
    if (text.size() <= limit) return text;
    static const char kCut[] = "...";
    // The limit is 255 and the dots take 3, so the cut starts at 252: 300 ASCII bytes become 252
    // and "...".
    size_t end = limit - (sizeof(kCut) - 1);
    // Back to the first byte of a character: never a continuation byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + kCut;
}

bool sendMessage(RenderProcessData* data, const char* text, bool logSend) {
    if (!data || !text) return false;
    if (logSend) VELogInfo("Pid %d --> send message :  %s", data->mPid, text);
    const std::string fitted = fitMessageText(text);
    // A buffer of this call's own: senders on several threads share no lock,
    // which a child forked while one of them sends would inherit held.
    RenderProcessMessage message;
    memcpy(message.mText, fitted.c_str(), fitted.size() + 1);
    message.mType = 2;
    int rc;
    do {
        // Without IPC_NOWAIT this blocks while the queue is full; only a signal's interruption
        // repeats it.
        rc = msgsnd(data->mMsgId, &message, kMessageTextSize, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        VELogWarn("Pid %d --> fail send message : %s %u", data->mPid, text,
                  static_cast<unsigned>(data->mMsgId));
        return false;
    }
    if (RenderProcessSeams::instance().killAfterStart && strcmp(text, "start") == 0) {
        kill(getpid(), SIGKILL);
    }
    return true;
}

}  // namespace RenderProcess
