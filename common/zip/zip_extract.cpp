#include "common/zip/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>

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


// Bytes free for this user on the file system that will hold `dest` (its
// nearest existing ancestor); no answer counts as room enough.
unsigned long long free_bytes(const std::filesystem::path& dest) {
    std::filesystem::path p = dest;
    std::error_code ec;
    while (!p.empty() && !std::filesystem::exists(p, ec)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    struct statvfs vfs {};
    if (p.empty() || ::statvfs(p.c_str(), &vfs) != 0) return ~0ULL;
    return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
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

ExtractResult extract_all(const std::filesystem::path& archive, const std::filesystem::path& dest,
                          const std::function<void(size_t, size_t)>& progress, const Limits& limits) {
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
    if (total > free_bytes(dest)) return ExtractResult::WriteFailed;

    if (!fs::create_folder_path(dest)) return ExtractResult::WriteFailed;
    std::vector<char> buf(256 * 1024);
    for (zip_int64_t i = 0; i < n; ++i) {
        const Entry& e = entries[static_cast<size_t>(i)];
        const auto target = fs::join_entry(dest, e.name);
        if (e.is_dir) {
            if (!fs::create_folder_path(target)) return ExtractResult::WriteFailed;
        } else {
            if (!fs::create_folder_path(target.parent_path())) return ExtractResult::WriteFailed;
            std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0));
            if (!zf) return ExtractResult::ReadFailed;
            // A folder of the same name in the way is not replaced.
            int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) return ExtractResult::WriteFailed;
            bool ok = true;
            unsigned long long written = 0;
            for (;;) {
                zip_int64_t got = zip_fread(zf.get(), buf.data(), buf.size());
                written += got > 0 ? static_cast<unsigned long long>(got) : 0;
                // Data longer than its declared size is damage (or a lie
                // meant to pass the checks above).
                if (got < 0 || written > e.size) {
                    ::close(fd);
                    return ExtractResult::ReadFailed;
                }
                if (got == 0) break;
                if (!fs::write_all(fd, std::string_view(buf.data(), static_cast<size_t>(got)))) {
                    ok = false;
                    break;
                }
            }
            if (::close(fd) != 0) ok = false;
            if (!ok) return ExtractResult::WriteFailed;
        }
        if (progress) progress(static_cast<size_t>(i + 1), static_cast<size_t>(n));
    }
    return ExtractResult::Ok;
}

}  // namespace jx::zip
