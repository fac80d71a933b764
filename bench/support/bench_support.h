#pragma once
// What the benches share: runs of a command, medians, CPU times, memory of
// this process, and the side-by-side line of a figure against its baseline.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace jxbench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0);
// The middle value of the runs (0 when there were none).
double median(std::vector<double> v);

// utime + stime of the whole process (who = RUSAGE_SELF) or of the waited
// children (RUSAGE_CHILDREN), in seconds.
double cpu_seconds(int who);
// CPU time of the calling thread, in seconds.
double thread_cpu_seconds();

// Runs a program (argv, no shell) and waits; true when it exited with 0.
bool run(const std::vector<std::string>& args);
// Runs a program (argv, no shell), waits, and gives what it wrote on its
// standard output (empty when it could not be started).
std::string run_for_output(const std::vector<std::string>& args);

// Memory of this process in KiB: resident, proportional (shared pages split
// among their users) and the peak resident size.
struct Memory {
    long rss = 0, pss = 0, peak = 0;
};
// A "Name: N kB" field of a /proc file, or -1.
long kib_field(const char* file, const std::string& name);
Memory memory_now();
// Starts the peak resident size afresh from the present one; false when the
// kernel does not allow it.
bool reset_peak();
double mib(long kib);

// Writes `mb` megabytes of pseudo-random bytes from `seed` to `file`, no two
// megabytes alike (nothing compresses or deduplicates them); false when the
// file could not be written whole.
bool write_noise_file(const std::filesystem::path& file, long long mb, unsigned seed);

// ours / baseline, or 0 without a baseline.
double ratio(double ours, double baseline);
// "<label>: ours <x> <unit>, baseline <y> <unit>, ratio <r>" on one line.
void print_ratio(const char* label, double ours, double baseline, const char* unit);

}  // namespace jxbench
