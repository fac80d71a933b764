#include "tests/support/process_stand_in.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>

namespace jxtest {

namespace {

// Above the largest pid Linux gives (2^22), so never a real process.
constexpr int kFirstListedPid = 5'000'000;

// The parent of `pid` from /proc/<pid>/stat, or 0.
int parent_of(int pid) {
    // Read through the stream (never its buffer directly): a process that
    // ends while its file is read fails the read instead of throwing.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return 0;
    // ") S ppid ..."
    return std::atoi(stat.c_str() + close + 4);
}

jx::platform::ProcessTable& machine() {
    static const std::unique_ptr<jx::platform::ProcessTable> table = jx::platform::make_proc_table();
    return *table;
}

// Empties the stand-in and puts it back in place before each test.
class FreshStandIn : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        process_stand_in().clear();
        jx::platform::replace_process_table(&process_stand_in());
    }
};

}  // namespace

bool ProcessStandIn::is_own_descendant(int pid) {
    const int self = ::getpid();
    if (pid <= 0 || pid == self) return false;
    // Depth bound against a loop read from a table that changed meanwhile.
    for (int depth = 0; depth < 256 && pid > 1; ++depth) {
        pid = parent_of(pid);
        if (pid == self) return true;
    }
    return false;
}

int ProcessStandIn::add(const std::string& name) {
    std::lock_guard l(m_);
    const int pid = kFirstListedPid + next_pid_++;
    listed_.push_back({pid, name});
    return pid;
}

void ProcessStandIn::clear() {
    std::lock_guard l(m_);
    listed_.clear();
    ended_.clear();
}

std::vector<std::string> ProcessStandIn::ended() {
    std::lock_guard l(m_);
    return ended_;
}

std::vector<int> ProcessStandIn::pids() {
    std::vector<int> out;
    {
        std::lock_guard l(m_);
        for (const auto& p : listed_) out.push_back(p.pid);
    }
    // One look at each process's parent, then the descendants of this one.
    const std::vector<int> all = machine().pids();
    std::unordered_map<int, int> parent;
    for (int pid : all) parent[pid] = parent_of(pid);
    const int self = ::getpid();
    for (int pid : all) {
        if (pid == self) continue;
        int up = pid;
        for (int depth = 0; depth < 256 && up > 1 && up != self; ++depth) {
            auto it = parent.find(up);
            up = it != parent.end() ? it->second : parent_of(up);
        }
        if (up == self) out.push_back(pid);
    }
    return out;
}

std::string ProcessStandIn::name(int pid) {
    if (pid >= kFirstListedPid) {
        std::lock_guard l(m_);
        for (const auto& p : listed_)
            if (p.pid == pid) return p.name;
        return {};
    }
    return is_own_descendant(pid) ? machine().name(pid) : std::string();
}

bool ProcessStandIn::signal(int pid, int sig) {
    if (pid >= kFirstListedPid) {
        std::lock_guard l(m_);
        auto it = std::find_if(listed_.begin(), listed_.end(), [pid](const Listed& p) { return p.pid == pid; });
        if (it == listed_.end()) return false;
        if (sig != 0) {
            ended_.push_back(it->name);
            listed_.erase(it);
        }
        return true;
    }
    return is_own_descendant(pid) && machine().signal(pid, sig);
}

bool ProcessStandIn::alive(int pid) {
    if (pid >= kFirstListedPid) {
        std::lock_guard l(m_);
        return std::any_of(listed_.begin(), listed_.end(), [pid](const Listed& p) { return p.pid == pid; });
    }
    return machine().alive(pid);
}

ProcessStandIn& process_stand_in() {
    static ProcessStandIn stand_in;
    return stand_in;
}

void install_process_stand_in() {
    static bool installed = false;
    jx::platform::replace_process_table(&process_stand_in());
    if (installed) return;
    installed = true;
    // Programs a test starts detached (double fork) stay below this one
    // instead of going to the machine's init, so they remain in view.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStandIn);
}

}  // namespace jxtest
