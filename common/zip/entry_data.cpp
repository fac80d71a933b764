#include "common/zip/entry_data.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace jx::zip {

namespace {

constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kEndOfDirectory64 = 0x06064b50;
constexpr std::uint32_t kEndLocator64 = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kInput = 64 * 1024;
// Compressed bytes read whole for one-call inflating, at most.
constexpr std::size_t kWholeInput = 512 * 1024;
// End-of-directory records tried, nearest the end first. An archive whose
// comment holds more look-alikes than this is read by the zip library.
constexpr int kEndCandidates = 8;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Reads `length` bytes at `offset`; false when the file ends first.
bool read_at(int fd, void* out, std::size_t length, std::uint64_t offset) {
    auto* p = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t got = ::pread(fd, p, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// A moving window over the file, for walking the central directory in
// reads of 64 KiB.
class Window {
public:
    Window(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}
    // `length` bytes at `offset`, or nullptr when the file ends first.
    const unsigned char* at(std::uint64_t offset, std::size_t length) {
        if (offset > file_size_ || length > file_size_ - offset) return nullptr;
        if (offset >= base_ && offset + length <= base_ + buffer_.size())
            return buffer_.data() + (offset - base_);
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::size_t>(length, kInput), file_size_ - offset));
        buffer_.resize(want);
        base_ = offset;
        if (!read_at(fd_, buffer_.data(), want, offset)) {
            buffer_.clear();
            return nullptr;
        }
        return buffer_.data();
    }

private:
    int fd_;
    std::uint64_t file_size_;
    std::uint64_t base_ = 0;
    std::vector<unsigned char> buffer_;
};

struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The directory an end record at `end` describes (its zip64 record when the
// plain one's fields are saturated).
bool directory_of(Window& w, std::uint64_t end, Directory& dir) {
    const unsigned char* e = w.at(end, kEndSize);
    if (!e || u32(e) != kEndOfDirectory) return false;
    dir.entries = u16(e + 10);
    dir.size = u32(e + 12);
    dir.offset = u32(e + 16);
    if (dir.entries != 0xFFFF && dir.size != 0xFFFFFFFF && dir.offset != 0xFFFFFFFF) return true;
    if (end < 20) return false;
    const unsigned char* loc = w.at(end - 20, 20);
    if (!loc || u32(loc) != kEndLocator64) return false;
    const std::uint64_t at64 = u64(loc + 8);
    const unsigned char* e64 = w.at(at64, 56);
    if (!e64 || u32(e64) != kEndOfDirectory64) return false;
    dir.entries = u64(e64 + 32);
    dir.size = u64(e64 + 40);
    dir.offset = u64(e64 + 48);
    return true;
}

// One central directory, walked whole; false at the first entry that is not
// there or not whole.
bool walk(Window& w, const Directory& dir, std::uint64_t file_size,
          const std::function<bool(std::uint64_t, std::string_view, const DataSpan&)>& each) {
    if (dir.offset > file_size || dir.size > file_size - dir.offset) return false;
    const std::uint64_t stop = dir.offset + dir.size;
    std::uint64_t at = dir.offset;
    for (std::uint64_t i = 0; i < dir.entries; ++i) {
        if (at + kCentralSize > stop) return false;
        const unsigned char* h = w.at(at, kCentralSize);
        if (!h || u32(h) != kCentralHeader) return false;
        DataSpan span;
        span.flags = u16(h + 8);
        span.method = u16(h + 10);
        span.crc = u32(h + 16);
        span.packed = u32(h + 20);
        span.size = u32(h + 24);
        const std::size_t name_length = u16(h + 28), extra_length = u16(h + 30), comment_length = u16(h + 32);
        const bool disk64 = u16(h + 34) == 0xFFFF;
        span.header = u32(h + 42);
        const std::size_t variable = name_length + extra_length + comment_length;
        if (at + kCentralSize + variable > stop) return false;
        const unsigned char* v = w.at(at + kCentralSize, name_length + extra_length);
        if (!v) return false;
        const std::string_view name(reinterpret_cast<const char*>(v), name_length);
        // Saturated fields come from the zip64 extra field, in this order.
        const bool size64 = span.size == 0xFFFFFFFF, packed64 = span.packed == 0xFFFFFFFF,
                   header64 = span.header == 0xFFFFFFFF;
        if (size64 || packed64 || header64 || disk64) {
            const unsigned char* x = v + name_length;
            const unsigned char* x_end = x + extra_length;
            bool found = false;
            while (x + 4 <= x_end) {
                const std::uint16_t id = u16(x), length = u16(x + 2);
                const unsigned char* data = x + 4;
                if (data + length > x_end) return false;
                if (id == 0x0001) {
                    const unsigned char* f = data;
                    const unsigned char* f_end = data + length;
                    auto take = [&](std::uint64_t& value) {
                        if (f + 8 > f_end) return false;
                        value = u64(f);
                        f += 8;
                        return true;
                    };
                    if ((size64 && !take(span.size)) || (packed64 && !take(span.packed)) ||
                        (header64 && !take(span.header)))
                        return false;
                    found = true;
                    break;
                }
                x = data + length;
            }
            if (!found && (size64 || packed64 || header64)) return false;
        }
        if (!each(i, name, span)) return false;
        at += kCentralSize + variable;
    }
    return true;
}

}  // namespace

bool walk_central_directory(int fd, std::uint64_t file_size, std::uint64_t entries,
                            const std::function<bool(std::uint64_t, std::string_view, const DataSpan&)>& each) {
    if (file_size < kEndSize) return false;
    const std::uint64_t tail_start = file_size - std::min<std::uint64_t>(file_size, kEndSize + 0xFFFF);
    std::vector<unsigned char> tail(static_cast<std::size_t>(file_size - tail_start));
    if (!read_at(fd, tail.data(), tail.size(), tail_start)) return false;
    Window w(fd, file_size);
    int tried = 0;
    for (std::size_t p = tail.size() - kEndSize + 1; p-- > 0 && tried < kEndCandidates;) {
        if (u32(tail.data() + p) != kEndOfDirectory) continue;
        ++tried;
        Directory dir;
        if (!directory_of(w, tail_start + p, dir) || dir.entries != entries) continue;
        if (walk(w, dir, file_size, each)) return true;
    }
    return false;
}

DataReader::DataReader() : input_(new unsigned char[kInput]) {}

DataReader::~DataReader() {
    if (inflating_) inflateEnd(&zs_);
    if (whole_) libdeflate_free_decompressor(whole_);
}

bool DataReader::start(int fd, std::uint64_t file_size, const DataSpan& span) {
    fd_ = fd;
    span_ = span;
    produced_ = 0;
    crc_ = 0;
    ended_ = false;
    failed_ = false;
    first_read_ = true;
    unsigned char h[kLocalSize];
    if (span.header > file_size || !read_at(fd, h, kLocalSize, span.header) || u32(h) != kLocalHeader) return false;
    const std::uint64_t data = span.header + kLocalSize + u16(h + 26) + u16(h + 28);
    if (data > file_size || span.packed > file_size - data) return false;
    next_ = data;
    end_ = data + span.packed;
    if (span.method == 8) {
        if (!inflating_) {
            zs_ = z_stream{};
            if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return false;
            inflating_ = true;
        } else if (inflateReset(&zs_) != Z_OK) {
            return false;
        }
        zs_.avail_in = 0;
        zs_.next_in = input_.get();
    } else if (span.method != 0) {
        return false;
    }
    return true;
}

std::int64_t DataReader::fail() {
    failed_ = true;
    return -1;
}

std::int64_t DataReader::end_of_data() {
    return ended_ && produced_ == span_.size && crc_ == span_.crc ? 0 : fail();
}

std::int64_t DataReader::read(char* out, std::size_t length) {
    if (failed_) return -1;
    if (ended_) return end_of_data();
    if (length == 0) return 0;
    if (first_read_) {
        first_read_ = false;
        if (span_.method == 8 && span_.size > 0 && span_.size <= length && span_.packed <= kWholeInput)
            return read_whole(out);
    }
    std::size_t got = 0;
    if (span_.method == 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, end_ - next_));
        if (want > 0 && !read_at(fd_, out, want, next_)) return fail();
        next_ += want;
        got = want;
        if (next_ == end_) ended_ = true;
    } else {
        zs_.next_out = reinterpret_cast<unsigned char*>(out);
        zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(length, 1U << 30));
        while (zs_.avail_out > 0 && !ended_) {
            if (zs_.avail_in == 0) {
                // The compressed data ran out before the deflate stream ended.
                if (next_ >= end_) return fail();
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInput, end_ - next_));
                if (!read_at(fd_, input_.get(), want, next_)) return fail();
                next_ += want;
                zs_.next_in = input_.get();
                zs_.avail_in = static_cast<uInt>(want);
            }
            const int r = inflate(&zs_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended_ = true;
            } else if (r != Z_OK && !(r == Z_BUF_ERROR && zs_.avail_in == 0)) {
                return fail();
            }
        }
        got = length - zs_.avail_out;
    }
    produced_ += got;
    if (produced_ > span_.size) return fail();
    crc_ = libdeflate_crc32(crc_, out, got);
    if (got == 0) return end_of_data();
    return static_cast<std::int64_t>(got);
}

// The whole entry in one call: its compressed bytes read at once, inflated
// straight into `out`, which has room for its declared size and not a byte
// more, so that longer data fails like shorter data does.
std::int64_t DataReader::read_whole(char* out) {
    const std::size_t packed = static_cast<std::size_t>(span_.packed);
    if (!whole_input_) whole_input_.reset(new unsigned char[kWholeInput]);
    if (!whole_) whole_ = libdeflate_alloc_decompressor();
    if (!whole_ || !read_at(fd_, whole_input_.get(), packed, next_)) return fail();
    next_ = end_;
    std::size_t got = 0;
    const std::size_t size = static_cast<std::size_t>(span_.size);
    if (libdeflate_deflate_decompress(whole_, whole_input_.get(), packed, out, size, &got) != LIBDEFLATE_SUCCESS ||
        got != size)
        return fail();
    produced_ = got;
    crc_ = libdeflate_crc32(0, out, got);
    ended_ = true;
    return static_cast<std::int64_t>(got);
}

}  // namespace jx::zip
