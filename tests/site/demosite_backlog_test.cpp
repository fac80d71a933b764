// The demo site under many connections at once: while it accepts none, every
// connection still completes in its listen queue, and each gets its answer
// once the site runs on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/site/demosite_process.h"

namespace {

constexpr int kConnections = 64;

struct Sockets {
    std::vector<int> fds;
    ~Sockets() {
        for (int fd : fds) ::close(fd);
    }
};

// Resumes a stopped process when the test ends early.
struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

TEST(DemoSiteListenQueue, SixtyFourConnectionsOpenedAtOnceAllGetAnswers) {
    jxtest::DemoSiteProcess site;
    ASSERT_TRUE(site.started()) << site.error();

    // The site accepts nothing while stopped, so every connection has to
    // wait in its listen queue.
    ASSERT_EQ(::kill(site.pid(), SIGSTOP), 0);
    Resume resume{site.pid()};

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(site.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Sockets s;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        s.fds.push_back(fd);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << "connection " << i << ": " << errno;
    }

    // On the loopback a handshake the queue takes completes at once; one the
    // queue drops stays unanswered (its retry comes a second later and finds
    // the queue still full). The wait below only bounds a failing run.
    std::vector<pollfd> waiting;
    for (int fd : s.fds) waiting.push_back({fd, POLLOUT, 0});
    int connected = 0;
    for (int round = 0; round < 20 && connected < kConnections; ++round) {
        ASSERT_GE(::poll(waiting.data(), waiting.size(), 100), 0);
        connected = 0;
        for (pollfd& p : waiting)
            if (p.revents & POLLOUT) ++connected;
    }
    for (size_t i = 0; i < s.fds.size(); ++i) {
        int error = -1;
        socklen_t len = sizeof error;
        ASSERT_EQ(::getsockopt(s.fds[i], SOL_SOCKET, SO_ERROR, &error, &len), 0);
        EXPECT_TRUE((waiting[i].revents & POLLOUT) && error == 0)
            << "connection " << i << " was not taken into the listen queue (error " << error << ")";
    }
    ASSERT_EQ(connected, kConnections);

    // The site runs on and answers every one of them.
    ASSERT_EQ(::kill(site.pid(), SIGCONT), 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (int fd : s.fds) {
        ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK), 0);
        timeval timeout{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    for (size_t i = 0; i < s.fds.size(); ++i) {
        std::string answer;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(s.fds[i], buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << "connection " << i << " got: " << answer.substr(0, 80);
    }
}

}  // namespace
