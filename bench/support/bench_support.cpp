/*
 * Helpers shared by the benches: programs started by fork and execvp with no shell, medians of
 * timings, CPU times, memory fields read from /proc, and a file of pseudo-random bytes to serve.
 * run and run_for_output both go through start and then wait_for. A program that cannot be exec'd
 * exits with 127, and a failed fork gives status -1, so run reports both as failure. Memory
 * figures are KiB values taken as written in /proc.
 */
#include "bench/support/bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <vector>

namespace jxbench {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // On an even count this takes the upper of the two middle values, e.g. {1, 2, 3, 4} gives
    // index 2, the value 3; no averaging.
    return v[v.size() / 2];
}

namespace {
double tv_seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }
}  // namespace

double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return tv_seconds(u.ru_utime) + tv_seconds(u.ru_stime);
}

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

// Starts a program (argv, no shell), its standard output on `out` when that
// is not -1. The child's process id, or -1.
pid_t start(const std::vector<std::string>& args, int out = -1, int other_end = -1) {
    // execvp wants non-const char*, so the strings are copied and their buffers must stay alive
    // until the exec.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, and both original ends are closed so the
        // reader sees end of file once the child exits.
        if (out >= 0) {
            ::dup2(out, 1);
            ::close(out);
            ::close(other_end);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The exit status of a started program (-1 when it never started).
int wait_for(pid_t pid) {
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

bool run(const std::vector<std::string>& args) {
    const int status = wait_for(start(args));
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string run_for_output(const std::vector<std::string>& args) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    const pid_t pid = start(args, pipefd[1], pipefd[0]);
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    wait_for(pid);
    return out;
}

long kib_field(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return -1;
}

Memory memory_now() {
    Memory m;
    m.rss = kib_field("/proc/self/status", "VmRSS");
    m.peak = kib_field("/proc/self/status", "VmHWM");
    m.pss = kib_field("/proc/self/smaps_rollup", "Pss");
    return m;
}

bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

bool write_noise_file(const std::filesystem::path& file, long long mb, unsigned seed) {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 rng(seed);
    for (char& c : block) c = static_cast<char>(rng());
    for (long long i = 0; i < mb; ++i) {
        // The flips add up: megabyte i carries flips at bytes 0 through i.
        block[static_cast<size_t>(i) % block.size()] ^= 1;  // no two megabytes alike
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    return static_cast<bool>(out);
}

double ratio(double ours, double baseline) { return baseline > 0 ? ours / baseline : 0.0; }

void print_ratio(const char* label, double ours, double baseline, const char* unit) {
    std::printf("%s: ours %.3f %s, baseline %.3f %s, ratio %.2f\n", label, ours, unit, baseline, unit,
                ratio(ours, baseline));
}

}  // namespace jxbench
