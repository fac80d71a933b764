#pragma once
// A stand-in for the site's effect archive on loopback: every request gets
// the same answer, a body that may be announced with a length or not, may
// stop short of it, and may stall after its last byte until the client gives
// up. Requests are served one after another.
#include <atomic>
#include <string>

#include "tests/support/loopback_server.h"

namespace jxtest {

class ArchiveServer {
public:
    struct Answer {
        std::string body;         // bytes sent
        long long announced = -1;  // Content-Length, or -1 for none
        bool stall = false;        // after the last byte the connection stays open
    };

    explicit ArchiveServer(Answer answer) : answer_(std::move(answer)) {}

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + "/wothome/data/Effect.dat";
    }
    int requests() const { return requests_.load(); }

private:
    void respond(int c, const std::string& head) {
        ++requests_;
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (answer_.announced >= 0) out += "Content-Length: " + std::to_string(answer_.announced) + "\r\n";
        out += "\r\n";
        if (head.rfind("HEAD ", 0) != 0) out += answer_.body;
        // Stalled: nothing more comes until the client hangs up.
        if (server_.send_all(c, out) && answer_.stall) server_.hold(c);
    }

    Answer answer_;
    std::atomic<int> requests_{0};
    // Last: its thread ends before the members above go.
    LoopbackServer server_{[this](int c, const std::string& head) { respond(c, head); }};
};

}  // namespace jxtest
