/*
 * Helpers for the shell tests: install_recorder copies the argument recorder to a target path,
 * wait_for_record waits for the record file to appear and reads it, and FakeProcess::start makes
 * its path a link to /bin/sleep and runs it for 60 seconds with output thrown away.
 */
#include "tests/shell/test_processes.h"

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace jxtest {

bool install_recorder(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::copy_file(bin_dir() / "shell_argv_recorder", target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

std::optional<std::vector<std::string>> wait_for_record(const std::filesystem::path& record, int timeout_ms) {
    if (!wait_until([&] { return std::filesystem::exists(record); }, timeout_ms)) return std::nullopt;
    return read_args(record);
}

bool FakeProcess::start() {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    // A file already at the path is kept as it is and not replaced by a link.
    if (!std::filesystem::exists(path_)) std::filesystem::create_symlink("/bin/sleep", path_, ec);
    if (ec) return false;
    child_.log_to("/dev/null");
    return child_.start(path_, {"60"});
}

}  // namespace jxtest
