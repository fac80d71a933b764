#pragma once
// A temporary folder per test that is removed afterwards, and small helpers
// the suites share.
#include <filesystem>
#include <string>
#include <vector>

namespace jxtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating its folders.
void write_bytes(const std::filesystem::path& p, const std::string& bytes);
// Reads a whole file ("" when missing).
std::string read_bytes(const std::filesystem::path& p);

// The arguments an argument recorder wrote to `record` (each ended by a NUL
// byte; none when the file is missing).
std::vector<std::string> read_args(const std::filesystem::path& record);

// Sets what every suite runs with, unless the caller's environment says
// otherwise: offscreen widgets, the web engine's sandbox and GPU off (tests
// may run as root), JX_BIN_DIR and JX_SOURCE_DIR; and the process stand-in
// (process_stand_in.h) in place of this machine's process list. Suites with
// their own main() call it first.
void set_test_environment();

// Folder of the built programs (build/bin).
std::filesystem::path bin_dir();

}  // namespace jxtest
