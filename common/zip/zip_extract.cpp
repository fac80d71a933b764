#include "common/zip/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/fs/files.h"
#include "common/text/codepage.h"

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

ZipPtr open_archive(const std::filesystem::path& archive) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    return ZipPtr(z);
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
    ZipPtr z = open_archive(archive);
    if (!z) return false;
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        Entry e;
        if (!read_entry(z.get(), static_cast<zip_uint64_t>(i), e)) return false;
        out.push_back(std::move(e));
    }
    return true;
}

struct Archive::Impl {
    ZipPtr z;
};

Archive::Archive() = default;
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

bool Archive::is_open() const { return impl_ && impl_->z; }

void Archive::close() {
    impl_.reset();
    entries_.clear();
}

ExtractResult Archive::open(const std::filesystem::path& archive, const std::filesystem::path& room,
                            const Limits& limits) {
    close();
    ZipPtr z = open_archive(archive);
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
    impl_->z = std::move(z);
    entries_ = std::move(entries);
    return ExtractResult::Ok;
}

ExtractResult Archive::read(size_t index, std::vector<char>& buffer, const std::function<bool(std::string_view)>& sink) {
    if (!is_open() || index >= entries_.size() || buffer.empty()) return ExtractResult::ReadFailed;
    const Entry& e = entries_[index];
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(impl_->z.get(), static_cast<zip_uint64_t>(index), 0));
    if (!zf) return ExtractResult::ReadFailed;
    unsigned long long done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(zf.get(), buffer.data(), buffer.size());
        done += got > 0 ? static_cast<unsigned long long>(got) : 0;
        // Data longer than its declared size is damage (or a lie meant to
        // pass the checks of open()).
        if (got < 0 || done > e.size) return ExtractResult::ReadFailed;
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
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(impl_->z.get(), static_cast<zip_uint64_t>(index), 0));
    if (!zf) return ExtractResult::ReadFailed;
    zf.reset();  // read() opens it again; a damaged header fails before the file is made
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
// chunks live in a fixed pool of buffers: the inflating thread fills a free
// one and queues it, the consumer writes it out and gives it back.
struct EntryStream::Shared {
    struct Message {
        enum Kind { Begin, Data, End, Fail } kind = Begin;
        size_t index = 0;  // Begin: the entry
        int buffer = -1;   // Data: the pool buffer
        size_t length = 0;
    };

    Archive* archive = nullptr;
    std::vector<Item> items;
    std::function<void(long)> on_chunk;
    size_t max_messages = 0;

    std::mutex m;
    std::condition_variable changed;
    std::deque<Message> queue;
    std::vector<std::vector<char>> pool;
    std::vector<int> spare;
    int held = -1;  // the buffer the consumer is writing out
    bool cancelled = false;
    bool done = false;
    bool damaged = false;
    ExtractResult result = ExtractResult::Ok;
    std::thread thread;

    // Inflating side --------------------------------------------------------
    int take_buffer() {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return cancelled || !spare.empty(); });
        if (cancelled) return -1;
        const int b = spare.back();
        spare.pop_back();
        return b;
    }
    void give_back(int b) {
        std::lock_guard lock(m);
        spare.push_back(b);
        changed.notify_all();
    }
    bool push(const Message& msg) {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return cancelled || queue.size() < max_messages; });
        if (cancelled) {
            if (msg.buffer >= 0) spare.push_back(msg.buffer);
            return false;
        }
        queue.push_back(msg);
        changed.notify_all();
        return true;
    }
    void end(ExtractResult r) {
        std::lock_guard lock(m);
        if (result == ExtractResult::Ok) result = r;
        if (r == ExtractResult::ReadFailed) {
            damaged = true;
            queue.push_back({Message::Fail});
        }
        done = true;
        changed.notify_all();
    }

    // One entry: its chunks, then its end once zip_fread has found it whole
    // (the CRC is checked when the data runs out).
    ExtractResult inflate(const Item& item, long number) {
        zip_t* z = archive->impl_->z.get();
        const Entry& e = archive->entries_[item.index];
        std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(z, static_cast<zip_uint64_t>(item.index), 0));
        if (!zf) return ExtractResult::ReadFailed;
        if (item.deliver && !push({Message::Begin, item.index})) return ExtractResult::WriteFailed;
        unsigned long long done_bytes = 0;
        for (;;) {
            const int b = take_buffer();
            if (b < 0) return ExtractResult::WriteFailed;
            std::vector<char>& buf = pool[static_cast<size_t>(b)];
            const zip_int64_t got = zip_fread(zf.get(), buf.data(), buf.size());
            done_bytes += got > 0 ? static_cast<unsigned long long>(got) : 0;
            if (got <= 0 || done_bytes > e.size || !item.deliver) give_back(b);
            if (got < 0 || done_bytes > e.size) return ExtractResult::ReadFailed;
            if (got == 0) break;
            if (!item.deliver) continue;
            if (!push({Message::Data, item.index, b, static_cast<size_t>(got)})) return ExtractResult::WriteFailed;
            if (on_chunk) on_chunk(number);
        }
        if (item.deliver && !push({Message::End, item.index})) return ExtractResult::WriteFailed;
        return ExtractResult::Ok;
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
    // The next message; false when none will come.
    bool pop(std::unique_lock<std::mutex>& lock, Message& msg) {
        if (held >= 0) {
            spare.push_back(held);
            held = -1;
            changed.notify_all();
        }
        changed.wait(lock, [&] { return !queue.empty() || done || cancelled; });
        if (queue.empty()) return false;
        msg = queue.front();
        queue.pop_front();
        if (msg.kind == Message::Data) held = msg.buffer;
        changed.notify_all();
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
    chunks = std::max<size_t>(chunks, 2);
    s.max_messages = 4 * chunks;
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
        if (msg.kind == Shared::Message::Begin) {
            index = msg.index;
            return true;
        }
        if (msg.kind == Shared::Message::Fail) return false;
        // The rest of an entry the consumer left unread.
    }
    return false;
}

bool EntryStream::pour(int fd) {
    Shared& s = *shared_;
    std::unique_lock lock(s.m);
    Shared::Message msg;
    while (s.pop(lock, msg)) {
        switch (msg.kind) {
        case Shared::Message::Data: {
            const char* bytes = s.pool[static_cast<size_t>(msg.buffer)].data();
            lock.unlock();
            const bool ok = fs::write_all(fd, std::string_view(bytes, msg.length));
            const int err = errno;
            lock.lock();
            if (!ok) {
                lock.unlock();
                cancel();
                errno = err;
                return false;
            }
            break;
        }
        case Shared::Message::End: return true;
        case Shared::Message::Fail:
        case Shared::Message::Begin:
            s.queue.push_front(msg);  // seen again by next()
            errno = EIO;
            return false;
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
