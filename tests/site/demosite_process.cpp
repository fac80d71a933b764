/*
 * Runs the demo site as a child process and speaks plain HTTP/1.0 to it over loopback sockets. The
 * constructor forks and execs the binary with port 0 plus any extra arguments. It then reads the
 * child's stdout one byte at a time up to the first newline and takes the port from the "listening
 * on port N" line; without a positive port it records an error and stops the child. base(), url(),
 * get() and control() all build on that port: control() sits on get(), and get() on the file-local
 * exchange(). stop() runs from the destructor and may be called earlier; it leaves pid_ at -1, so
 * a second call does nothing.
 */
#include "tests/site/demosite_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"

namespace jxtest {

namespace {

// One HTTP/1.0 exchange on 127.0.0.1:port; the raw answer or "".
std::string exchange(int port, const std::string& request) {
    // Each call opens its own blocking socket; the 30 s receive and send timeouts bound a site
    // that stops answering, after which send or recv fails and whatever arrived so far is
    // returned.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string answer;
    // A failed connect leaves answer empty, which get() reads as no answer (status 0).
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            // send may take only part of the request, so the loop resumes at offset sent;
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
            ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buf[65536];
        // Reads until the site closes the connection, recv fails or the timeout passes; an error
        // after some bytes still returns the partial answer.
        while (true) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace

// Any failure before the fork returns with pid_ -1 and port_ 0, so started() is false and stop()
// has nothing to end.
DemoSiteProcess::DemoSiteProcess(std::vector<std::string> extra_args) {
    const std::string exe = (bin_dir() / "demosite").string();
    if (::access(exe.c_str(), X_OK) != 0) {
        error_ = "demosite binary not found at " + exe;
        return;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // Port 0 lets the site pick a free port and report it on stdout; the extra arguments follow so
    // a test can add options.
    std::vector<std::string> args = {exe, "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args has to stay alive and unchanged until execv in
    // the child.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // dup2 in the child clears close-on-exec on the new stdout, so only fd 1 of the O_CLOEXEC pipe
    // survives execv; _exit(127) runs if execv fails, and the parent then sees stdout close
    // without a port line.
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    if (pid_ == 0) {
        // The site ends with the test even when the test dies.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);

    // The first line is "listening on port N".
    std::string line;
    // One 30 s deadline covers all reads; since the parent closed its write end, a child that dies
    // or fails to exec makes read() return 0 and ends the loop early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        // poll waits only for the time left, so a silent child cannot hold the constructor past
        // the deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        // Reading single bytes stops exactly at the newline, so nothing after the first line is
        // consumed.
        ssize_t n = ::read(out[0], &c, 1);
        if (n <= 0) break;
        line += c;
    }
    // The site writes nothing more to stdout; keep the pipe's reading end
    // open only as long as needed.
    ::close(out[0]);
    static const std::string kPrefix = "listening on port ";
    // rfind at position 0 tests for the prefix, and atoi reads the digits after it, stopping at
    // the newline: "listening on port 41235\n" gives 41235. Any other line leaves port_ at 0.
    if (line.rfind(kPrefix, 0) == 0) port_ = std::atoi(line.c_str() + kPrefix.size());
    // A child that started but named no port is ended here, so the object never keeps a running
    // site it cannot reach.
    if (port_ <= 0) {
        error_ = "demosite did not report its port (got \"" + line + "\")";
        stop();
    }
}

DemoSiteProcess::~DemoSiteProcess() { stop(); }

void DemoSiteProcess::stop() {
    // pid_ <= 0 covers a failed fork, a child ended by the constructor and a second call.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // SIGTERM first, then waitpid is polled every 20 ms for up to 5 s; past that, SIGKILL and a
    // blocking waitpid.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (true) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // r < 0 means there is no such child to wait for, which also ends the loop.
        if (r == pid_ || r < 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

std::string DemoSiteProcess::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string DemoSiteProcess::url(std::string_view path) const { return base() + std::string(path); }

void DemoSiteProcess::export_site_base() const { ::setenv("JXBOX_SITE_BASE", base().c_str(), 1); }

// Returns 0 when there is no port, no answer, or an answer that does not start with "HTTP/" or has
// no blank line after its headers; otherwise the number after the first space, so "HTTP/1.0 404
// Not Found" gives 404.
int DemoSiteProcess::get(const std::string& path_and_query, std::string* body, const std::string& cookie_header) const {
    if (port_ <= 0) return 0;
    // HTTP/1.0 without keep-alive lets exchange() read until the site closes the connection.
    std::string request = "GET " + path_and_query + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!cookie_header.empty()) request += "Cookie: " + cookie_header + "\r\n";
    request += "\r\n";
    const std::string answer = exchange(port_, request);
    const size_t split = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/", 0) != 0 || split == std::string::npos) return 0;
    // The body is everything after the first blank line, with the headers dropped.
    if (body) *body = answer.substr(split + 4);
    const size_t space = answer.find(' ');
    return std::atoi(answer.c_str() + space + 1);
}

std::string DemoSiteProcess::control(const std::string& query, const std::string& cookie_header) const {
    std::string body;
    // Any status but 200, including 0 for no answer, gives "", so callers compare the result
    // against "ok".
    if (get("/__control/" + query, &body, cookie_header) != 200) return {};
    return body;
}

}  // namespace jxtest
