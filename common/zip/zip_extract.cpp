#include "common/zip/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/fs/files.h"
#include "common/text/codepage.h"
#include "common/zip/entry_data.h"

namespace jx::zip {

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

bool is_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The archive is read through a stream of our own with a large buffer: the
// entries are read one after the other, and each small read or seek of the
// zip library then stays in memory instead of costing a system call. The
// buffer outlives the archive, which closes the stream.
constexpr size_t kReadBuffer = 1 << 20;

struct OpenArchive {
    std::unique_ptr<char[]> buffer;
    ZipPtr z;     // after the buffer: gone before it
    int fd = -1;  // the file's descriptor, the zip library's
};

OpenArchive open_archive(const std::filesystem::path& archive) {
    OpenArchive out;
    FILE* file = std::fopen(archive.c_str(), "rbe");
    if (!file) return out;
    out.fd = ::fileno(file);
    out.buffer.reset(new char[kReadBuffer]);
    std::setvbuf(file, out.buffer.get(), _IOFBF, kReadBuffer);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_filep_create(file, 0, -1, &error);
    if (!src) {
        zip_error_fini(&error);
        std::fclose(file);
        return out;
    }
    out.z.reset(zip_open_from_source(src, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!out.z) zip_source_free(src);  // closes the file
    return out;
}

bool read_entry(zip_t* z, zip_uint64_t i, Entry& e) {
    const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (!raw) return false;
    const char* strict = zip_get_name(z, i, ZIP_FL_ENC_STRICT);
    std::string raw_s(raw);
    // With ENC_STRICT libzip converts names without the UTF-8 flag from
    // CP437; a name that comes back unchanged carried the flag (or is ASCII).
    bool utf8_flag = strict && raw_s == strict && !is_ascii(raw_s);
    e.name = decode_entry_name(raw_s, utf8_flag);
    e.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    e.is_symlink = false;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        mode_t mode = static_cast<mode_t>(attr >> 16);
        e.is_symlink = S_ISLNK(mode);
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // The unpacking limits are judged on this size, so an entry without one
    // makes the archive unreadable.
    if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    e.size = st.size;
    return true;
}


}  // namespace

std::string decode_entry_name(const std::string& raw, bool utf8_flag) {
    if (utf8_flag || is_ascii(raw)) return raw;
    std::string gbk = gbk_to_utf8(raw);
    if (gbk.find("\xEF\xBF\xBD") != std::string::npos && is_valid_utf8(raw)) return raw;
    return gbk;
}

bool list_entries(const std::filesystem::path& archive, std::vector<Entry>& out) {
    out.clear();
    const OpenArchive opened = open_archive(archive);
    const ZipPtr& z = opened.z;
    if (!z) return false;
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        Entry e;
        if (!read_entry(z.get(), static_cast<zip_uint64_t>(i), e)) return false;
        out.push_back(std::move(e));
    }
    return true;
}

// An open archive: checked by the zip library, then read straight from its
// file when its central directory, walked by entry_data, agrees with the
// library's entry by entry (raw names, sizes, CRCs, methods) and every entry
// is stored or deflated without encryption. The library's directory (a few
// hundred bytes an entry) is then let go; the file stays open, so what is
// read is what was checked. Other archives are read through the library.
struct Archive::Impl {
    OpenArchive opened;  // closed once the archive is read directly
    int fd = -1;         // the same open file, for reading directly
    std::uint64_t file_size = 0;
    std::vector<DataSpan> spans;
    // Reads the entries directly; the archive has one user at a time.
    DataReader reader;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
    zip_t* z() const { return opened.z.get(); }
    bool open() const { return fd >= 0 || z(); }

    void read_directly(size_t entries) {
        struct stat st;
        const int dup = ::fcntl(opened.fd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0) return;
        if (::fstat(dup, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(dup);
            return;
        }
        std::vector<DataSpan> found(entries);
        const bool agree = walk_central_directory(
            dup, static_cast<std::uint64_t>(st.st_size), entries,
            [&](std::uint64_t i, std::string_view raw, const DataSpan& span) {
                const char* name = zip_get_name(z(), i, ZIP_FL_ENC_RAW);
                zip_stat_t zs;
                zip_stat_init(&zs);
                if (!name || raw != name || zip_stat_index(z(), i, ZIP_FL_ENC_RAW, &zs) != 0) return false;
                const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                                            ZIP_STAT_ENCRYPTION_METHOD;
                if ((zs.valid & needed) != needed || zs.size != span.size || zs.comp_size != span.packed ||
                    zs.crc != span.crc || zs.comp_method != span.method || zs.encryption_method != ZIP_EM_NONE ||
                    (span.flags & 1) != 0 || (span.method != ZIP_CM_STORE && span.method != ZIP_CM_DEFLATE))
                    return false;
                found[i] = span;
                return true;
            });
        if (!agree) {
            ::close(dup);
            return;
        }
        fd = dup;
        file_size = static_cast<std::uint64_t>(st.st_size);
        spans = std::move(found);
        opened = OpenArchive();
    }

    // One entry being read, through `reader` or the zip library: as the
    // library's read, with data longer than the entry's declared size
    // counted as damage (or a lie meant to pass the checks of open()).
    struct Reading {
        DataReader* direct = nullptr;
        std::unique_ptr<zip_file_t, ZipFileCloser> file;
        unsigned long long declared = 0;
        unsigned long long done = 0;
        zip_int64_t read(char* out, size_t length) {
            const zip_int64_t got = direct ? direct->read(out, length) : zip_fread(file.get(), out, length);
            if (got > 0) done += static_cast<unsigned long long>(got);
            return done > declared ? -1 : got;
        }
    };
    bool start(size_t index, unsigned long long declared, Reading& r) {
        r.declared = declared;
        if (fd >= 0) {
            if (!reader.start(fd, file_size, spans[index])) return false;
            r.direct = &reader;
            return true;
        }
        r.file.reset(zip_fopen_index(z(), static_cast<zip_uint64_t>(index), 0));
        return r.file != nullptr;
    }
};

Archive::Archive() = default;
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

bool Archive::is_open() const { return impl_ && impl_->open(); }

bool Archive::reads_directly() const { return impl_ && impl_->fd >= 0; }

void Archive::close() {
    impl_.reset();
    entries_.clear();
}

ExtractResult Archive::open(const std::filesystem::path& archive, const std::filesystem::path& room,
                            const Limits& limits) {
    close();
    OpenArchive opened = open_archive(archive);
    const ZipPtr& z = opened.z;
    if (!z) return ExtractResult::OpenFailed;
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    if (n < 0) return ExtractResult::OpenFailed;
    if (static_cast<unsigned long long>(n) > limits.max_entries) return ExtractResult::TooLarge;

    // Every name is checked before the first byte is written.
    std::vector<Entry> entries(static_cast<size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        Entry& e = entries[static_cast<size_t>(i)];
        if (!read_entry(z.get(), static_cast<zip_uint64_t>(i), e)) return ExtractResult::OpenFailed;
        if (e.is_symlink || !fs::is_safe_relative(e.name)) return ExtractResult::UnsafeEntry;
    }

    // The sizes as declared, before anything is written.
    unsigned long long total = 0;
    for (const Entry& e : entries) {
        if (e.size > limits.max_total_bytes - total) return ExtractResult::TooLarge;
        total += e.size;
    }
    std::error_code size_ec;
    const auto packed = std::filesystem::file_size(archive, size_ec);
    if (!size_ec && total > limits.ratio_floor_bytes && total / std::max<unsigned long long>(packed, 1) > limits.max_ratio)
        return ExtractResult::TooLarge;
    if (!room.empty() && total > fs::free_bytes(room)) return ExtractResult::WriteFailed;

    impl_ = std::make_unique<Impl>();
    impl_->opened = std::move(opened);
    impl_->read_directly(entries.size());
    entries_ = std::move(entries);
    return ExtractResult::Ok;
}

ExtractResult Archive::read(size_t index, std::vector<char>& buffer, const std::function<bool(std::string_view)>& sink) {
    if (!is_open() || index >= entries_.size() || buffer.empty()) return ExtractResult::ReadFailed;
    Impl::Reading entry;
    if (!impl_->start(index, entries_[index].size, entry)) return ExtractResult::ReadFailed;
    for (;;) {
        const zip_int64_t got = entry.read(buffer.data(), buffer.size());
        if (got < 0) return ExtractResult::ReadFailed;
        if (got == 0) return ExtractResult::Ok;
        if (!sink(std::string_view(buffer.data(), static_cast<size_t>(got)))) return ExtractResult::WriteFailed;
    }
}

ExtractResult Archive::extract(size_t index, const std::filesystem::path& dest) {
    if (!is_open() || index >= entries_.size()) return ExtractResult::ReadFailed;
    const Entry& e = entries_[index];
    const auto target = fs::join_entry(dest, e.name);
    if (e.is_dir) return fs::create_folder_path(target) ? ExtractResult::Ok : ExtractResult::WriteFailed;
    if (!fs::create_folder_path(target.parent_path())) return ExtractResult::WriteFailed;
    {
        // read() starts it again; a damaged header fails before the file is made.
        Impl::Reading probe;
        if (!impl_->start(index, e.size, probe)) return ExtractResult::ReadFailed;
    }
    // A folder of the same name in the way is not replaced.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return ExtractResult::WriteFailed;
    std::vector<char> buf(static_cast<size_t>(std::clamp<unsigned long long>(e.size, 1, 256 * 1024)));
    bool write_ok = true;
    const ExtractResult r = read(index, buf, [&](std::string_view chunk) {
        write_ok = fs::write_all(fd, chunk);
        return write_ok;
    });
    if (::close(fd) != 0) write_ok = false;
    if (r != ExtractResult::Ok) return r;
    return write_ok ? ExtractResult::Ok : ExtractResult::WriteFailed;
}

ExtractResult extract_all(const std::filesystem::path& archive, const std::filesystem::path& dest,
                          const std::function<void(size_t, size_t)>& progress, const Limits& limits) {
    Archive a;
    const ExtractResult checked = a.open(archive, dest, limits);
    if (checked != ExtractResult::Ok) return checked;
    if (!fs::create_folder_path(dest)) return ExtractResult::WriteFailed;
    const size_t n = a.entries().size();
    for (size_t i = 0; i < n; ++i) {
        const ExtractResult r = a.extract(i, dest);
        if (r != ExtractResult::Ok) return r;
        if (progress) progress(i + 1, n);
    }
    return ExtractResult::Ok;
}

// The stream's state, shared by its inflating thread and its consumer. The
// chunks live in a fixed pool of buffers: the inflating thread fills a spare
// one and queues it, the consumer writes it out and gives it back. A chunk
// goes into the queue once the next read of its entry has shown whether it
// is the last one, so that an entry of one chunk (most files) costs one
// message, and the last message of an entry comes only once its data was
// found whole.
struct EntryStream::Shared {
    struct Message {
        size_t index = 0;
        int buffer = -1;  // pool buffer, -1 for none (an empty entry, a failure)
        size_t length = 0;
        bool first = false;  // the entry's first message
        bool last = false;   // its data is complete and checked
        bool fail = false;   // the stream failed here
    };

    Archive* archive = nullptr;
    std::vector<Item> items;
    std::function<void(long)> on_chunk;
    size_t max_messages = 0;

    std::mutex m;
    std::condition_variable changed;
    int waiters = 0;
    std::deque<Message> queue;
    std::vector<std::vector<char>> pool;
    std::vector<int> spare;
    int held = -1;  // the buffer the consumer is writing out
    Message current;  // the consumer's entry: its message not yet written
    bool cancelled = false;
    bool done = false;
    bool damaged = false;
    ExtractResult result = ExtractResult::Ok;
    std::thread thread;

    template <class Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        ++waiters;
        changed.wait(lock, ready);
        --waiters;
    }
    void wake() {
        if (waiters > 0) changed.notify_all();
    }

    // Inflating side --------------------------------------------------------
    int take_buffer() {
        std::unique_lock lock(m);
        wait(lock, [&] { return cancelled || !spare.empty(); });
        if (cancelled) return -1;
        const int b = spare.back();
        spare.pop_back();
        return b;
    }
    void give_back(int b) {
        if (b < 0) return;
        std::lock_guard lock(m);
        spare.push_back(b);
        wake();
    }
    bool push(const Message& msg) {
        std::unique_lock lock(m);
        wait(lock, [&] { return cancelled || queue.size() < max_messages; });
        if (cancelled) {
            if (msg.buffer >= 0) spare.push_back(msg.buffer);
            return false;
        }
        queue.push_back(msg);
        wake();
        return true;
    }
    void end(ExtractResult r) {
        std::lock_guard lock(m);
        if (result == ExtractResult::Ok) result = r;
        if (r == ExtractResult::ReadFailed) {
            damaged = true;
            Message fail;
            fail.fail = true;
            queue.push_back(fail);
        }
        done = true;
        changed.notify_all();
    }

    // One entry: its chunks, the last one marked once the read has found
    // the data whole (the CRC is checked when the data runs out).
    ExtractResult inflate(const Item& item, long number) {
        Archive::Impl::Reading entry;
        if (!archive->impl_->start(item.index, archive->entries_[item.index].size, entry))
            return ExtractResult::ReadFailed;
        Message pending;  // read, not yet queued
        pending.index = item.index;
        pending.first = true;
        for (;;) {
            const int b = take_buffer();
            if (b < 0) {
                give_back(pending.buffer);
                return ExtractResult::WriteFailed;
            }
            std::vector<char>& buf = pool[static_cast<size_t>(b)];
            const zip_int64_t got = entry.read(buf.data(), buf.size());
            if (got < 0) {
                give_back(b);
                give_back(pending.buffer);
                return ExtractResult::ReadFailed;
            }
            if (got == 0 || !item.deliver) {
                give_back(b);
                if (got == 0) break;
                continue;
            }
            if (on_chunk) on_chunk(number);
            if (pending.buffer >= 0) {
                if (!push(pending)) return ExtractResult::WriteFailed;
                pending.first = false;
            }
            pending.buffer = b;
            pending.length = static_cast<size_t>(got);
        }
        if (!item.deliver) return ExtractResult::Ok;
        pending.last = true;
        return push(pending) ? ExtractResult::Ok : ExtractResult::WriteFailed;
    }

    void run() {
        long delivered = 0;
        for (const Item& item : items) {
            const ExtractResult r = inflate(item, delivered);
            if (item.deliver) ++delivered;
            if (r != ExtractResult::Ok) return end(r);
        }
        end(ExtractResult::Ok);
    }

    // Consuming side --------------------------------------------------------
    // The next message (its buffer held until the next call); false when
    // none will come.
    bool pop(std::unique_lock<std::mutex>& lock, Message& msg) {
        if (held >= 0) {
            spare.push_back(held);
            held = -1;
            wake();
        }
        wait(lock, [&] { return !queue.empty() || done || cancelled; });
        if (queue.empty()) return false;
        msg = queue.front();
        queue.pop_front();
        held = msg.buffer;
        wake();
        return true;
    }
};

EntryStream::EntryStream(Archive& archive, std::vector<Item> items, size_t chunk_bytes, size_t chunks,
                         std::function<void(long)> on_chunk)
    : shared_(std::make_unique<Shared>()) {
    Shared& s = *shared_;
    s.archive = &archive;
    s.items = std::move(items);
    s.on_chunk = std::move(on_chunk);
    chunks = std::max<size_t>(chunks, 3);
    s.max_messages = chunks;
    s.pool.resize(chunks);
    for (size_t i = 0; i < chunks; ++i) {
        s.pool[i].resize(std::max<size_t>(chunk_bytes, 4096));
        s.spare.push_back(static_cast<int>(i));
    }
    if (!archive.is_open()) {
        s.end(ExtractResult::ReadFailed);
        return;
    }
    s.thread = std::thread([&s] { s.run(); });
}

EntryStream::~EntryStream() {
    cancel();
    if (shared_->thread.joinable()) shared_->thread.join();
}

bool EntryStream::next(size_t& index) {
    Shared& s = *shared_;
    std::unique_lock lock(s.m);
    Shared::Message msg;
    while (s.pop(lock, msg)) {
        if (msg.fail) return false;
        if (!msg.first) continue;  // the rest of an entry the consumer left unread
        s.current = msg;
        index = msg.index;
        return true;
    }
    return false;
}

bool EntryStream::pour(int fd) {
    Shared& s = *shared_;
    Shared::Message msg = s.current;
    s.current = {};
    for (;;) {
        if (msg.length > 0) {
            // The buffer is the consumer's until its next pop.
            const char* bytes = s.pool[static_cast<size_t>(msg.buffer)].data();
            if (!fs::write_all(fd, std::string_view(bytes, msg.length))) {
                const int err = errno;
                cancel();
                errno = err;
                return false;
            }
        }
        if (msg.last) return true;
        std::unique_lock lock(s.m);
        if (!s.pop(lock, msg)) break;
        if (msg.fail || msg.first) {
            s.queue.push_front(msg);  // seen again by next()
            s.held = -1;
            break;
        }
    }
    errno = EIO;
    return false;
}

void EntryStream::cancel() {
    Shared& s = *shared_;
    std::lock_guard lock(s.m);
    if (s.cancelled) return;
    s.cancelled = true;
    for (const auto& msg : s.queue) {
        if (msg.buffer >= 0) s.spare.push_back(msg.buffer);
    }
    s.queue.clear();
    s.changed.notify_all();
}

ExtractResult EntryStream::finish() {
    Shared& s = *shared_;
    if (s.thread.joinable()) s.thread.join();
    std::lock_guard lock(s.m);
    if (s.result == ExtractResult::Ok && s.cancelled && !s.done) return ExtractResult::WriteFailed;
    return s.result;
}

bool EntryStream::damaged() const {
    std::lock_guard lock(shared_->m);
    return shared_->damaged;
}

}  // namespace jx::zip
