/*
 * Keeps a list of clients, each with a due time, and calls the one due soonest on its single
 * thread. run() picks it under listLock, sleeps until it is due or notify() wakes it, and makes
 * the call holding runLock but not listLock, so the list stays usable during a long call.
 * currentClient tells a remover that it may have to wait for that call. Where both locks are held,
 * runLock is taken first. The list does not own its clients.
 */
#include "audio/TimeSliceThread.h"

#include <algorithm>
#include <chrono>

namespace Quorvane {
namespace Audio {

namespace {
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

TimeSliceThread::TimeSliceThread(const std::string& name) : Thread(name, 0) {}

// Stopped here because run() uses this class's locks and list, which are gone by the time the base
// destructor runs. After 2 seconds the thread is cancelled.
TimeSliceThread::~TimeSliceThread() { stopThread(2000); }

void TimeSliceThread::addTimeSliceClient(TimeSliceClient* client, int msToWait) {
    if (client == nullptr) return;
    {
        ScopedLock sl(listLock);
        client->nextCallTime = nowMs() + msToWait;
        // Adding a client that is already listed just changes its due time, so it has one entry at
        // most.
        if (std::find(clients.begin(), clients.end(), client) == clients.end()) clients.push_back(client);
    }
    // The thread may be sleeping for up to 500 ms and must work out its waiting time afresh.
    notify();
}

void TimeSliceThread::removeTimeSliceClient(TimeSliceClient* client) {
    ScopedLock sl1(listLock);
    if (client == currentClient) {
        // run() takes listLock while it holds runLock, so waiting for runLock with listLock held
        // would deadlock. Getting runLock means the client's call has ended.
        ScopedUnlock ul(listLock);
        ScopedLock sl2(runLock);
        ScopedLock sl3(listLock);
        clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
    } else {
        clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
    }
}

void TimeSliceThread::moveToFrontOfQueue(TimeSliceClient* client) {
    bool found = false;
    {
        ScopedLock sl(listLock);
        if (std::find(clients.begin(), clients.end(), client) != clients.end()) {
            // Due now puts it ahead of clients with later times, but those already overdue still
            // come first.
            client->nextCallTime = nowMs();
            found = true;
        }
    }
    if (found) notify();
}

void TimeSliceThread::removeAllClients() {
    for (;;) {
        TimeSliceClient* first = nullptr;
        {
            ScopedLock sl(listLock);
            if (clients.empty()) return;
            // Clients go one at a time, with listLock released in between, so that
            // removeTimeSliceClient can wait for a running call.
            first = clients.front();
        }
        removeTimeSliceClient(first);
    }
}

int TimeSliceThread::getNumClients() const {
    ScopedLock sl(listLock);
    return int(clients.size());
}

TimeSliceClient* TimeSliceThread::getClient(int index) const {
    ScopedLock sl(listLock);
    return index >= 0 && index < int(clients.size()) ? clients[size_t(index)] : nullptr;
}

bool TimeSliceThread::contains(const TimeSliceClient* client) const {
    ScopedLock sl(listLock);
    return std::find(clients.begin(), clients.end(), client) != clients.end();
}

// Scans backwards from (index + n - 1) mod n; the first scanned wins ties.
TimeSliceClient* TimeSliceThread::getNextClient(int index) const {
    // With three clients and index 1 the scan visits 0, 2, 1. It takes no lock; run() calls it
    // with listLock held.
    const int n = int(clients.size());
    TimeSliceClient* chosen = nullptr;
    int64_t soonest = 0;
    for (int i = n; --i >= 0;) {
        TimeSliceClient* c = clients[size_t((i + index) % n)];
        if (chosen == nullptr || c->nextCallTime < soonest) {
            chosen = c;
            soonest = c->nextCallTime;
        }
    }
    return chosen;
}

void TimeSliceThread::run() {
    int index = 0;
    while (!threadShouldExit()) {
        int timeToWait = 500;
        {
            const int64_t now = nowMs();
            ScopedLock sl(listLock);
            if (clients.empty()) {
                index = 0;
            } else {
                // Moving the index on each pass changes who is scanned first, so clients with
                // equal due times take turns.
                index = (index + 1) % int(clients.size());
                TimeSliceClient* next = getNextClient(index);
                const int64_t due = next != nullptr ? next->nextCallTime : now;
                // An overdue client gives 0 and is called at once; one due in 2000 ms gives 500,
                // after which the list is looked at again.
                timeToWait = int(std::max<int64_t>(0, std::min<int64_t>(due - now, 500)));
            }
        }

        if (timeToWait > 0) {
            wait(timeToWait);
            continue;
        }

        {
            ScopedLock rl(runLock);
            TimeSliceClient* client = nullptr;
            {
                ScopedLock sl(listLock);
                if (!clients.empty()) {
                    index = index % int(clients.size());
                    // Chosen again because the list may have changed since listLock was released
                    // above.
                    client = getNextClient(index);
                }
                currentClient = client;
            }
            if (client != nullptr) {
                const int msUntilNextCall = client->useTimeSlice();
                ScopedLock sl(listLock);
                // A negative result drops the client. Otherwise its next call is timed from the
                // end of this one, so a slow client does not pile up missed calls.
                if (msUntilNextCall < 0)
                    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
                else
                    client->nextCallTime = nowMs() + msUntilNextCall;
                currentClient = nullptr;
            }
        }

        // About once a round the thread pauses with both locks free. Without this, clients that
        // are constantly due would leave a remover little chance to get runLock.
        if (index == 0) wait(1);
    }
}

}  // namespace Audio
}  // namespace Quorvane
