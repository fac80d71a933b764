#pragma once
// A bare HTTP server on loopback for the answers the demo site cannot give
// (a body that never ends, a server that ignores Range, a connection that
// stalls): it takes one connection at a time, reads the request head and
// hands both to the test's `respond`, then closes the connection. Its
// thread ends with the object.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace jxtest {

class LoopbackServer {
public:
    // Answers one request: `connection` is the socket, `head` the request
    // line and headers. Runs on the server's thread.
    using Respond = std::function<void(int connection, const std::string& head)>;

    explicit LoopbackServer(Respond respond);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The port it listens on (0 when it could not listen).
    int port() const { return port_; }
    bool stopping() const { return stop_.load(); }

    // Sends with a short time-out per try, so that a stop is seen also while
    // the client reads nothing. False once the client is gone or the server
    // stops.
    bool send_all(int connection, const std::string& bytes) const;
    // Sends nothing more and keeps the connection open until the client
    // hangs up or the server stops.
    void hold(int connection) const;
    // The value of a header in a request head (name without case), or "".
    static std::string header(const std::string& head, const std::string& name);

private:
    void serve();
    void handle(int connection);

    Respond respond_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace jxtest
