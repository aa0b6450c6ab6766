/*
 * Opens a non-blocking listening socket on the loopback address and tells whether a client has
 * connected. The port is stored only once every step has worked, so zero means failure.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvtest {

LoopbackListener::LoopbackListener() {
    mSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (mSocket < 0) return;
    // The zeroed port lets the kernel pick a free one, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(mSocket, 4) != 0 ||
        getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    mPort = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (mSocket >= 0) close(mSocket);
}

std::string LoopbackListener::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

// Takes one waiting connection off the queue, so a second call reports only a further one.
bool LoopbackListener::connected() const {
    const int connection = accept(mSocket, nullptr, nullptr);
    if (connection < 0) return false;
    close(connection);
    return true;
}

}  // namespace qvtest
