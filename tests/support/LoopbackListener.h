// A TCP listener on 127.0.0.1 at a free port, to show that a name given to the
// engine never makes it connect anywhere.
#pragma once

#include <string>

namespace qvtest {

class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // The socket listens.
    bool ok() const { return mPort > 0; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;
    // Some connection reached the listener (checked without waiting).
    bool connected() const;

private:
    int mSocket = -1;
    int mPort = 0;
};

}  // namespace qvtest
