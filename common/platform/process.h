#pragma once
// Processes: finding and ending a program by its executable name, and
// starting a program detached from this one (never through a shell).
//
// Only processes of the current user are looked at or ended: the process
// functions go through a process table, by default the one of this
// machine's /proc that shows the processes whose /proc entry belongs to the
// effective user of this program. Tests put a table of their own in its
// place (replace_process_table).
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jx::platform {

struct ProcessInfo {
    int pid = 0;
    std::string name;  // last component of the command line's program, or of the exe link
};

// Where the process functions find processes and how they end one.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // The processes to look at, in list order.
    virtual std::vector<int> pids() = 0;
    // Executable name of one of them; "" when it is gone, has no name (a
    // zombie, a kernel thread) or is not one to look at.
    virtual std::string name(int pid) = 0;
    // Sends `sig` to one of them; false when it is not one of them or the
    // signal could not be sent.
    virtual bool signal(int pid, int sig) = 0;
    // True until it has ended (a zombie has ended).
    virtual bool alive(int pid) = 0;
};

// The table of the /proc folder `proc_root` showing only processes whose
// entry belongs to `owner`. A table over another folder than /proc is for
// looking only: it signals nothing.
std::unique_ptr<ProcessTable> make_proc_table(std::filesystem::path proc_root = "/proc", uid_t owner = ::geteuid());

// The table the process functions use: this machine's /proc for the
// current user, unless one was put in its place.
ProcessTable& process_table();
// Puts `table` in place of the current one (nullptr: the machine's again)
// and gives the one before (nullptr when it was the machine's). The table
// must outlive its use.
ProcessTable* replace_process_table(ProcessTable* table);

// Every process of the table that has a name, each name read now.
std::vector<ProcessInfo> list_processes();

// The same list for a watch that asks again every second or so: names of
// processes seen in the scan before are reused and read again only every few
// scans, so a scan costs little more than listing /proc. A name may lag an
// exec by those few scans. Scans more than a few seconds apart read
// everything again. For looking, never for choosing a process to end.
std::vector<ProcessInfo> watch_processes();

// Executable name of one process as the list gives it ("" when it is gone
// or not one of the table's).
// The name is the last component of argv[0] (split at "/" and "\", so that a
// Windows program under Wine, "C:\...\WorldOfTanks.exe", is found by its name)
// and, when argv[0] gives nothing, of the /proc/<pid>/exe link.
std::string process_name(int pid);

// Sends `sig` to a process of the table; false when it is not one of them.
bool signal_process(int pid, int sig);

// True when a process with this executable name runs (letter case ignored).
// This process itself counts too. Looks through watch_processes().
bool find_process(std::string_view exe_name);

// Ends every process with this executable name (letter case ignored), except
// this process; returns how many were signalled. Each gets SIGTERM, and
// SIGKILL when it has not gone after `grace_ms`.
int end_process(std::string_view exe_name, int grace_ms = 1500);

// The environment a started program gets: this process's variables without
// the web engine's (QTWEBENGINE_*: its sandbox switch and flags are the
// box's own). The test switches pass on in test builds, where they are how
// tests steer the programs the box starts; release builds read none of them.
// Each item is "NAME=value".
std::vector<std::string> child_environment(const std::vector<std::string>& env);
std::vector<std::string> child_environment();

// Starts `program` with `args` (each one argument, exactly as given) as a
// process that outlives this one. The working folder is `workdir` when not
// empty. The program inherits the standard streams and no other descriptor,
// and `environment` ("NAME=value" items), or child_environment() when none is
// given. False when the program could not be started.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workdir = {},
                    const std::vector<std::string>* environment = nullptr);

}  // namespace jx::platform
