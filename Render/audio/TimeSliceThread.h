// One background thread that calls its clients in turn, soonest first.
#pragma once

#include <string>
#include <vector>

#include "audio/CriticalSection.h"
#include "audio/Thread.h"
#include "audio/TimeSliceClient.h"

namespace Quorvane {
namespace Audio {

class TimeSliceThread : public Thread {
public:
    explicit TimeSliceThread(const std::string& name);
    ~TimeSliceThread() override;

    void addTimeSliceClient(TimeSliceClient* client, int msToWait = 0);
    // Waits for a running call of the client to end before removing it.
    void removeTimeSliceClient(TimeSliceClient* client);
    void moveToFrontOfQueue(TimeSliceClient* client);
    void removeAllClients();
    int getNumClients() const;
    TimeSliceClient* getClient(int index) const;
    bool contains(const TimeSliceClient* client) const;

    void run() override;

private:
    TimeSliceClient* getNextClient(int index) const;

    CriticalSection runLock;
    CriticalSection listLock;
    std::vector<TimeSliceClient*> clients;
    TimeSliceClient* currentClient = nullptr;
};

}  // namespace Audio
}  // namespace Quorvane
