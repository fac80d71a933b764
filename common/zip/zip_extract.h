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
#include <memory>
#include <string>
#include <string_view>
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

// An archive opened once and checked as a whole, then read entry by entry.
// It stays open from the check to the last entry read, so what is unpacked is
// what was checked, even when the file is replaced meanwhile. One thread at a
// time may use it (an EntryStream takes it over while it runs).
class Archive {
public:
    Archive();
    ~Archive();
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;

    // Opens `archive` and makes the checks extract_all makes before it writes
    // anything: names, links, entry count, sizes, ratio, and the room on the
    // file system that will hold `room` (its nearest existing folder; no room
    // check when `room` is empty). Ok, or the result extract_all would give;
    // the archive is closed unless Ok.
    ExtractResult open(const std::filesystem::path& archive, const std::filesystem::path& room,
                       const Limits& limits = {});
    bool is_open() const;
    // True when the entries are read straight from the file (stored or
    // deflated entries, a central directory read alike by the zip library
    // and by entry_data), false when through the zip library.
    bool reads_directly() const;
    void close();
    const std::vector<Entry>& entries() const { return entries_; }

    // The bytes of entry `index`, in chunks of at most `buffer`'s size, to
    // `sink`; each chunk is handed over before the next is read. ReadFailed
    // for damaged data (a CRC that does not match, a truncated entry, data
    // longer than declared): the chunks already handed over are then not the
    // entry's; WriteFailed when `sink` answers false.
    ExtractResult read(size_t index, std::vector<char>& buffer, const std::function<bool(std::string_view)>& sink);
    // Unpacks entry `index` below `dest` under its own folder path, as
    // extract_all does (folders made as needed; a folder in the way is not
    // replaced).
    ExtractResult extract(size_t index, const std::filesystem::path& dest);

private:
    friend class EntryStream;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<Entry> entries_;
};

// Unpacks chosen entries of an open archive on a thread of its own, ahead of
// the thread that takes their bytes: the bytes wait in a bounded queue of
// chunks, so memory stays the same however large the entries are, and the
// inflating and the writing overlap. While the stream exists only its thread
// uses the archive.
//
// The consumer calls next() for each delivered entry in the order given and
// pour() to write its bytes to a file. An entry's end is handed over only
// once its data has been read whole and checked (CRC, declared size), so a
// file poured to completion holds the entry's true bytes. Entries not
// delivered are read and checked all the same (damage anywhere fails the
// stream), their bytes dropped.
class EntryStream {
public:
    struct Item {
        size_t index = 0;      // entry of the archive
        bool deliver = false;  // false: checked only
    };
    // `on_chunk` (test seam) runs on the inflating thread after each chunk of
    // a delivered entry is read, before it is queued, with the entry's
    // number among the delivered ones. `chunks` is at least 3.
    EntryStream(Archive& archive, std::vector<Item> items, size_t chunk_bytes = 256 * 1024, size_t chunks = 8,
                std::function<void(long)> on_chunk = {});
    // Stops the thread (cancel()) and waits for it.
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // The next delivered entry (its index in the archive); false when there
    // is none left or the stream failed (result()).
    bool next(size_t& index);
    // Writes the current entry's bytes to `fd`. True once they are all
    // written and checked; false (errno set) when writing failed, or (errno
    // EIO, damaged() true) when the entry's data is damaged.
    bool pour(int fd);
    // Makes the thread stop soon; what it has queued is dropped.
    void cancel();
    // Waits for the thread, after next() has answered false or after
    // cancel(): Ok when every item was read and checked; ReadFailed for
    // damage; WriteFailed after a cancel().
    ExtractResult finish();
    bool damaged() const;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// Decodes a raw entry name: UTF-8 when the archive says so (utf8_flag) or the
// bytes are plain ASCII, GBK otherwise (falling back to the bytes themselves
// when they are valid UTF-8 but not GBK).
std::string decode_entry_name(const std::string& raw, bool utf8_flag);

}  // namespace jx::zip
