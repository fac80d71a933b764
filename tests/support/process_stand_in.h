#pragma once
// The process table that every test program looks through in place of this
// machine's: processes a test lists by name (no real process behind them),
// and the real processes this test program started itself (its children and
// their descendants, detached ones included). Nothing else on the machine is
// seen or ended, so a game or a box running beside the tests changes no
// result and is never touched.
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/process.h"

namespace jxtest {

class ProcessStandIn final : public jx::platform::ProcessTable {
public:
    // Lists a process named `name` that exists only here; gives its pid, a
    // number no real process can have. Ending it takes it off the list.
    int add(const std::string& name);
    // Takes the listed processes off (the real children stay in view).
    void clear();
    // Names of listed processes that were ended, in order.
    std::vector<std::string> ended();
    // True when `pid` is one of this test program's own descendants.
    static bool is_own_descendant(int pid);

    std::vector<int> pids() override;
    std::string name(int pid) override;
    bool signal(int pid, int sig) override;
    bool alive(int pid) override;

private:
    struct Listed {
        int pid;
        std::string name;
    };
    std::mutex m_;
    std::vector<Listed> listed_;
    std::vector<std::string> ended_;
    int next_pid_ = 0;
};

// The stand-in of this test program.
ProcessStandIn& process_stand_in();

// Puts the stand-in in place of the machine's process table, empty at the
// start of every test, and keeps this program's detached children as its
// descendants (a child subreaper). set_test_environment() calls it.
void install_process_stand_in();

}  // namespace jxtest
