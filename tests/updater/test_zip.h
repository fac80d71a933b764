#pragma once
// Small zip archives for the updater's tests, with Unix modes where asked.
#include <filesystem>
#include <string>
#include <vector>

namespace jxtest {

struct TestZipEntry {
    std::string name;  // a trailing "/" makes a folder entry
    std::string data;
    unsigned mode = 0;  // Unix mode bits (0644, 0755); 0: none stored
};

// Writes the archive with every entry stored uncompressed. False on failure.
bool write_test_zip(const std::filesystem::path& file, const std::vector<TestZipEntry>& entries);

}  // namespace jxtest
