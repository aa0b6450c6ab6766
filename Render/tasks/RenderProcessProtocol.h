// The message protocol between a render child and its parent: the child's
// sender, the parent's pure message interpreter and its receive loop.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "tasks/RenderProcessData.h"

namespace RenderProcess {

// Size of the text passed to every msgsnd and msgrcv.
constexpr int kMessageTextSize = 256;
// Status message that the child's signal handler and the parent send.
constexpr const char* kCrashText = "crash";

// What the receiver does after one message.
struct MessageAction {
    bool stop = false;              // the receiver stops
    bool started = false;           // the render counts as started
    const char* notify = nullptr;   // text for the status callback, or none
};

// Applies one message text to the record: status, progress, error code or
// rendered information, with the receiver's log lines.
MessageAction applyMessage(RenderProcessData& data, const std::string& text);

enum class ReceiveResult {
    kMessage,      // a text was received
    kEmpty,        // no message waiting (only when not waiting)
    kInterrupted,  // interrupted by a signal; try again
    kFailed,
};
// Receives one message text; `wait` false returns kEmpty at once when the
// queue holds nothing.
using MessageSource = std::function<ReceiveResult(std::string& text, bool wait)>;

// Receives on the record's queue (message type 2).
ReceiveResult receiveQueueMessage(int msgId, std::string& text, bool wait);

// The parent's receiver: applies messages until a stopping text or more than
// ten failed receives (status "crash", no callback). Once the record's
// running flag is false it takes only what is already queued and then stops.
// `started` is set by "start" and "end"; `notify` gets the callback texts.
void runMessageReceiver(RenderProcessData& data, std::atomic<bool>& started,
                        const MessageSource& receive,
                        const std::function<void(const char*)>& notify);

// The text as one message holds it: a text longer than kMessageTextSize - 1
// bytes is cut before a UTF-8 character so that it ends in "..." within that
// size; shorter texts are unchanged.
std::string fitMessageText(const std::string& text);

// Child side: writes the text, fitted, into the record's message buffer and sends it
// (blocking). A failed send is logged and not retried. `logSend` adds the
// "send message" log line.
bool sendMessage(RenderProcessData* data, const char* text, bool logSend);

}  // namespace RenderProcess
