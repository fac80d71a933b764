#pragma once
// Processes: finding and ending a program by its executable name, and
// starting a program detached from this one (never through a shell).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jx::platform {

struct ProcessInfo {
    int pid = 0;
    std::string name;  // last component of the command line's program, or of the exe link
};

// Every process of this machine that can be read, each name read now.
std::vector<ProcessInfo> list_processes();

// The same list for a watch that asks again every second or so: names of
// processes seen in the scan before are reused and read again only every few
// scans, so a scan costs little more than listing /proc. A name may lag an
// exec by those few scans. Scans more than a few seconds apart read
// everything again. For looking, never for choosing a process to end.
std::vector<ProcessInfo> watch_processes();

// Executable name of one process as the list gives it ("" when it is gone).
// The name is the last component of argv[0] (split at "/" and "\", so that a
// Windows program under Wine, "C:\...\WorldOfTanks.exe", is found by its name)
// and, when argv[0] gives nothing, of the /proc/<pid>/exe link.
std::string process_name(int pid);

// True when a process with this executable name runs (letter case ignored).
// This process itself counts too. Looks through watch_processes().
bool find_process(std::string_view exe_name);

// Ends every process with this executable name (letter case ignored), except
// this process; returns how many were signalled. Each gets SIGTERM, and
// SIGKILL when it has not gone after `grace_ms`.
int end_process(std::string_view exe_name, int grace_ms = 1500);

// Starts `program` with `args` (each one argument, exactly as given) as a
// process that outlives this one. The working folder is `workdir` when not
// empty. False when the program could not be started.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workdir = {});

}  // namespace jx::platform
