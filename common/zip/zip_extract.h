#pragma once
// Unpacking zip archives (packages, the effect archive, update archives).
//
// Entry names made on Chinese Windows are GBK without the archive's UTF-8
// flag; entries with the flag are UTF-8. Either way names land on disk in
// UTF-8. Extraction streams each entry in chunks, so memory does not grow with
// the archive.
//
// An archive that holds an absolute entry, a ".." component, a drive letter or
// a symbolic link is refused as a whole before anything is written. So is one
// that would unpack past the limits below (too many entries, too many bytes,
// a compression ratio only a zip bomb has) or past the free space of the
// destination's file system. Declared sizes are checked first; an entry whose
// data turns out longer than declared stops the unpacking as damaged.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace jx::zip {

enum class ExtractResult {
    Ok,
    OpenFailed,   // missing file, not a zip, or no readable central directory
    UnsafeEntry,  // refused before writing anything
    ReadFailed,   // damaged entry data (CRC, truncation)
    WriteFailed,  // a file could not be written, or the destination lacks the room
    TooLarge,     // over the limits: refused before writing anything
};

struct Limits {
    unsigned long long max_total_bytes = 4ULL << 30;  // all entries unpacked
    size_t max_entries = 65535;
    // Unpacked bytes per archive byte, judged on the whole archive once it
    // unpacks to more than ratio_floor_bytes (small files of repeated text
    // compress well and are harmless).
    unsigned long long max_ratio = 200;
    unsigned long long ratio_floor_bytes = 16ULL << 20;
};

struct Entry {
    std::string name;  // UTF-8, separators as stored ("/" or "\")
    bool is_dir = false;
    bool is_symlink = false;
    unsigned long long size = 0;
};

// Entry names of the archive; false when it cannot be opened.
bool list_entries(const std::filesystem::path& archive, std::vector<Entry>& out);

// Unpacks every entry below `dest` (created when missing). `progress`, when
// given, is called after each entry with (entries done, entry count).
ExtractResult extract_all(const std::filesystem::path& archive, const std::filesystem::path& dest,
                          const std::function<void(size_t, size_t)>& progress = {}, const Limits& limits = {});

// Decodes a raw entry name: UTF-8 when the archive says so (utf8_flag) or the
// bytes are plain ASCII, GBK otherwise (falling back to the bytes themselves
// when they are valid UTF-8 but not GBK).
std::string decode_entry_name(const std::string& raw, bool utf8_flag);

}  // namespace jx::zip
