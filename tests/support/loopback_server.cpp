#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace jxtest {

LoopbackServer::LoopbackServer(Respond respond) : respond_(std::move(respond)) {
    // The address is zeroed, so its port is 0 and bind lets the kernel pick one; getsockname then
    // reads that port back.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // On any failure no thread starts; the destructor still closes an open fd_.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // stop_ is set first so that every loop returns. The thread is joined before the socket
    // closes, so serve never polls a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void LoopbackServer::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Connections are served one after another: the next accept waits until respond returns.
        handle(c);
        ::close(c);
    }
}

void LoopbackServer::handle(int c) {
    std::string head;
    char buf[4096];
    // Reading stops at the end of the head, at 64 KiB, or on stop. Body bytes that arrive in the
    // same read stay in head.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // If the peer closed or the read failed, respond is not called.
        if (n <= 0) return;
        head.append(buf, static_cast<size_t>(n));
    }
    respond_(c, head);
}

bool LoopbackServer::send_all(int c, const std::string& bytes) const {
    // A 100 ms send time-out makes a blocked send return, so stop_ gets checked; time-outs and
    // interruptions are retried until stop.
    timeval tv{0, 100 * 1000};
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !stop_) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Keeps the connection open, discarding whatever arrives, until the peer closes or the server
// stops.
void LoopbackServer::hold(int c) const {
    char buf[4096];
    while (!stop_) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
    }
}

std::string LoopbackServer::header(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon == name.size() &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            const size_t v = line.find_first_not_of(' ', colon + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
        at = end;
    }
    return {};
}

}  // namespace jxtest
