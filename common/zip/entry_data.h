#pragma once
// Reading an archive's entries straight from its file, without the zip
// library's state: where each entry's data lies (from the central directory)
// and its bytes, inflated and checked. The zip library opens and checks an
// archive; Archive then keeps only what this needs, a few dozen bytes an
// entry instead of the library's directory, and several threads may read
// entries at once (each with its own DataReader: reads are positioned).
#include <zlib.h>

struct libdeflate_decompressor;

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace jx::zip {

// Where one entry's data lies and what it must turn out to be.
struct DataSpan {
    std::uint64_t header = 0;  // offset of the entry's local header
    std::uint64_t packed = 0;  // bytes of data as stored
    std::uint64_t size = 0;    // bytes once unpacked
    std::uint32_t crc = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated; other methods are not read here
    std::uint16_t flags = 0;   // general purpose flags (bit 0: encrypted)
};

// Walks the central directory of the archive open as `fd` (`file_size`
// bytes), entry by entry in its order, giving each entry's number, raw name
// and span to `each`; stops when `each` answers false. False when no central
// directory of `entries` entries is found whole, or `each` refused one. The
// end-of-directory records are searched from the end of the file, the
// nearest first, as the zip library does; callers compare what they get
// with what the library read.
bool walk_central_directory(int fd, std::uint64_t file_size, std::uint64_t entries,
                            const std::function<bool(std::uint64_t index, std::string_view raw_name, const DataSpan&)>& each);

// Reads one entry at a time from an archive file. Reuses its buffers and
// inflate state from entry to entry. A deflated entry that fits the first
// read's room whole (most files of a package) is inflated in one call by
// libdeflate, about twice as fast as zlib's streaming; larger ones stream
// through zlib.
class DataReader {
public:
    DataReader();
    ~DataReader();
    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;

    // Starts entry `span` of the archive open as `fd`. False when its local
    // header is not where the directory says, or its data runs past the end.
    bool start(int fd, std::uint64_t file_size, const DataSpan& span);
    // As the zip library's read: up to `length` bytes of the entry; 0 once
    // its data has ended whole (declared size and CRC checked); -1 for
    // damage (bad compressed data, truncation, more bytes than declared, a
    // CRC that does not match).
    std::int64_t read(char* out, std::size_t length);

private:
    int fd_ = -1;
    DataSpan span_;
    std::uint64_t next_ = 0;  // next byte of stored data to read
    std::uint64_t end_ = 0;   // end of the entry's data in the file
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool inflating_ = false;  // zs_ initialised
    bool first_read_ = true;
    z_stream zs_{};
    std::unique_ptr<unsigned char[]> input_;
    std::unique_ptr<unsigned char[]> whole_input_;  // made at the first one-call inflating
    libdeflate_decompressor* whole_ = nullptr;

    std::int64_t read_whole(char* out);
    // -1, and every later read too.
    std::int64_t fail();
    // 0 when the data ended whole (declared size and CRC), else fail().
    std::int64_t end_of_data();
};

}  // namespace jx::zip
