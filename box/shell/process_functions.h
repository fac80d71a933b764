#pragma once
// The two process functions the whole box uses: is a program running, and end
// a running program. Names are executable file names ("WorldOfTanks.exe");
// the process list is jx::platform's (/proc, Wine programs by their Windows
// name, the current user's processes only).
#include <string_view>

namespace jx::box {

// True when a running process has this executable name. Without `exact` the
// names are compared without letter case (every caller in the box does so).
bool find_process(std::string_view exe_name, bool exact = false);

// Ends the first running process (in list order) whose executable name equals
// `exe_name` without letter case; this process itself is never ended. True
// when the signal to end it was delivered; false when no process matched or
// it could not be ended. Only that first process is ended.
bool end_process(std::string_view exe_name);

}  // namespace jx::box
