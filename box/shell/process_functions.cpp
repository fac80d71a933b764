/*
 * Answers whether a named program runs and kills one by name, matching executable names from
 * jx::platform's process lists through one shared comparison helper.
 */
#include "box/shell/process_functions.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>

#include "common/platform/process.h"

namespace jx::box {

namespace {

// Lengths must match first; exact compares the bytes as they are, otherwise each byte is folded
// with std::tolower after a cast to unsigned char, which tolower requires for bytes above 127.
bool same_name(std::string_view a, std::string_view b, bool exact) {
    if (a.size() != b.size()) return false;
    if (exact) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

bool find_process(std::string_view exe_name, bool exact) {
    for (const auto& p : platform::watch_processes())
        if (same_name(p.name, exe_name, exact)) return true;
    return false;
}

bool end_process(std::string_view exe_name) {
    const int self = static_cast<int>(::getpid());
    for (const auto& p : platform::list_processes()) {
        if (p.pid == self || !same_name(p.name, exe_name, false)) continue;
        // The first match is the one to end, whether or not ending it works.
        return platform::signal_process(p.pid, SIGKILL);
    }
    return false;
}

}  // namespace jx::box
