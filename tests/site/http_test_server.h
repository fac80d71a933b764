#pragma once
// A tiny HTTP server on loopback for the request and download tests: it
// records the head of every request it gets and answers in one of a few
// fixed ways: "ok"; a body that never ends (until the client hangs up or the
// server stops); a file from a server that ignores Range (its first answer
// breaks off after `cut_after` bytes, every later one brings the whole file
// with 200); a file without a length that stalls after its last byte (a range
// request past its end gets 416, without Content-Range).
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"

namespace jxtest {

class TinyHttpServer {
public:
    enum class Mode { Ok, Endless, IgnoresRange, StallsAfterBody };

    explicit TinyHttpServer(Mode mode, std::string body = {}, size_t cut_after = 0)
        : mode_(mode), body_(std::move(body)), cut_after_(cut_after) {}

    int port() const { return server_.port(); }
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
    void respond(int c, const std::string& head) {
        size_t requests = 0;
        const std::string range = LoopbackServer::header(head, "range");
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
            server_.send_all(c, start + (requests == 1 ? body_.substr(0, cut_after_) : body_));
            return;
        }
        if (mode_ == Mode::StallsAfterBody) {
            long long from = -1;
            if (std::sscanf(range.c_str(), "bytes=%lld-", &from) == 1 && from >= static_cast<long long>(body_.size())) {
                // As simple servers answer: no Content-Range with it.
                server_.send_all(c, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // Neither more bytes nor the end of the answer, until the client
            // gives up or the server stops.
            if (server_.send_all(
                    c, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body_))
                server_.hold(c);
            return;
        }
        if (mode_ == Mode::Ok) {
            server_.send_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            return;
        }
        // No length and no end: the body goes on until the client gives up.
        if (!server_.send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"))
            return;
        const std::string chunk(256 * 1024, 'x');
        while (!server_.stopping() && server_.send_all(c, chunk)) sent_ += static_cast<long long>(chunk.size());
    }

    Mode mode_;
    std::string body_;
    size_t cut_after_ = 0;
    std::atomic<long long> sent_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> ranges_;
    // Last: its thread ends before the members above go.
    LoopbackServer server_{[this](int c, const std::string& head) { respond(c, head); }};
};

}  // namespace jxtest
