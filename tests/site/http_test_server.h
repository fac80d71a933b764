#pragma once
// A tiny HTTP server on loopback for the request and download tests: it
// records the head of every request it gets and answers in one of a few
// fixed ways: "ok"; a body that never ends (until the client hangs up or the
// server stops); a file from a server that ignores Range (its first answer
// breaks off after `cut_after` bytes, every later one brings the whole file
// with 200); a file without a length that stalls after its last byte (a range
// request past its end gets 416, without Content-Range).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jxtest {

class TinyHttpServer {
public:
    enum class Mode { Ok, Endless, IgnoresRange, StallsAfterBody };

    explicit TinyHttpServer(Mode mode, std::string body = {}, size_t cut_after = 0)
        : mode_(mode), body_(std::move(body)), cut_after_(cut_after) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~TinyHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    TinyHttpServer(const TinyHttpServer&) = delete;
    TinyHttpServer& operator=(const TinyHttpServer&) = delete;

    int port() const { return port_; }
    // Bytes of body sent so far (Endless).
    long long body_bytes_sent() const { return sent_.load(); }
    // First line of every request received, in order.
    std::vector<std::string> request_lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The Range header of every request received ("" without one), in order.
    std::vector<std::string> ranges() const {
        std::lock_guard lock(mutex_);
        return ranges_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            handle(c);
            ::close(c);
        }
    }

    void handle(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<size_t>(n));
        }
        size_t requests = 0;
        const std::string range = header(head, "range");
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(head.substr(0, head.find("\r\n")));
            ranges_.push_back(range);
            requests = lines_.size();
        }
        if (mode_ == Mode::IgnoresRange) {
            // Range or not, the answer is the whole file; the first one breaks off.
            const std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
            send_all(c, start + (requests == 1 ? body_.substr(0, cut_after_) : body_));
            return;
        }
        if (mode_ == Mode::StallsAfterBody) {
            long long from = -1;
            if (std::sscanf(range.c_str(), "bytes=%lld-", &from) == 1 && from >= static_cast<long long>(body_.size())) {
                // As simple servers answer: no Content-Range with it.
                send_all(c, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            if (!send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
                                 body_))
                return;
            // Neither more bytes nor the end of the answer, until the client
            // gives up or the server stops.
            while (!stop_) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
            }
            return;
        }
        if (mode_ == Mode::Ok) {
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            return;
        }
        // No length and no end: the body goes on until the client gives up.
        if (!send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"))
            return;
        const std::string chunk(256 * 1024, 'x');
        while (!stop_ && send_all(c, chunk)) sent_ += static_cast<long long>(chunk.size());
    }

    // The value of a header in a request head (name without case), or "".
    static std::string header(const std::string& head, const std::string& name) {
        size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const size_t end = head.find("\r\n", at + 2);
            const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos && colon == name.size() &&
                std::equal(name.begin(), name.end(), line.begin(),
                           [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                       std::tolower(static_cast<unsigned char>(b)); })) {
                const size_t v = line.find_first_not_of(' ', colon + 1);
                return v == std::string::npos ? std::string() : line.substr(v);
            }
            at = end;
        }
        return {};
    }

    // Sends with a short time-out per try, so that a stop is seen also while
    // the client reads nothing.
    bool send_all(int c, const std::string& bytes) {
        timeval tv{0, 100 * 1000};
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !stop_) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    Mode mode_;
    std::string body_;
    size_t cut_after_ = 0;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> ranges_;
    std::thread thread_;
};

}  // namespace jxtest
