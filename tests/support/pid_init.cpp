// First process of a test's process-id namespace:
//   jxtest_pid_init [--also PROGRAM ARG... --]... -- PROGRAM ARG...
// Starts each companion (waiting until it runs its program), then the main
// program; reaps every process of the namespace, as its init must; ends the
// companions when the main program has ended; and ends, with the main
// program's exit code (128 + signal when a signal ended it), once no process
// of the namespace is left. SIGTERM, SIGINT and SIGHUP are handed on to the
// main program.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_main = -1;

void hand_on(int sig) {
    if (g_main > 0) ::kill(g_main, sig);
}

// Starts argv; the pid once it runs its program, or -1.
pid_t start(std::vector<char*> argv) {
    argv.push_back(nullptr);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        const int err = errno;
        (void)::write(pipefd[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(pipefd[1]);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(pipefd[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(pipefd[0]);
    if (pid < 0) return -1;
    if (n > 0) {
        std::fprintf(stderr, "jxtest_pid_init: %s: %s\n", argv[0], std::strerror(err));
        return -1;
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::vector<char*>> companions;
    std::vector<char*> main_argv;
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "--also") == 0) {
        std::vector<char*> c;
        for (++i; i < argc && std::strcmp(argv[i], "--") != 0; ++i) c.push_back(argv[i]);
        ++i;
        if (!c.empty()) companions.push_back(c);
    }
    if (i < argc && std::strcmp(argv[i], "--") == 0) ++i;
    for (; i < argc; ++i) main_argv.push_back(argv[i]);
    if (main_argv.empty()) {
        std::fprintf(stderr, "usage: jxtest_pid_init [--also PROGRAM ARG... --]... -- PROGRAM ARG...\n");
        return 2;
    }

    std::vector<pid_t> companion_pids;
    for (const auto& c : companions) {
        const pid_t pid = start(c);
        if (pid < 0) return 127;
        companion_pids.push_back(pid);
    }

    struct sigaction sa {};
    sa.sa_handler = hand_on;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    const pid_t main_pid = start(main_argv);
    if (main_pid < 0) return 127;
    g_main = main_pid;

    int code = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: nothing of the namespace is left
        }
        if (pid == main_pid) {
            g_main = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            for (pid_t c : companion_pids) ::kill(c, SIGKILL);
        }
    }
    return code;
}
