/*
 * Helpers for paths and files: existence checks, folder creation and removal, copies, reads,
 * writes, free space, and parsing of slash- or backslash-separated entries from outside.
 * split_entry underlies is_safe_relative, join_entry and resolve_nocase, so all three see the same
 * components. copy_file_replace and write_file_atomic write beside the target under names from
 * temporary_name, and write_temporary_target reads such names back. A copy hook held under a mutex
 * can refuse a copy before any byte moves.
 */
#include "common/fs/files.h"

#include "common/fs/durable.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

namespace jx::fs {

std::vector<std::string> split_entry(std::string_view entry) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : entry) {
        if (c == '/' || c == '\\') {
            // ".." is kept as a component so is_safe_relative can reject it; "a\\./b//c" gives
            // {"a","b","c"}.
            if (!cur.empty() && cur != ".") parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    return parts;
}

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// One or more ASCII digits.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> write_temporary_target(std::string_view name) {
    // rfind takes the last tag, and a tag at position 0 leaves no target name. "data.json.tmp41_7"
    // gives "data.json"; "x.tmp_5" fails because no digits precede the underscore.
    for (const std::string_view tag : {kCopyTemporaryTag, kWriteTemporaryTag}) {
        const auto at = name.rfind(tag);
        if (at == std::string_view::npos || at == 0) continue;
        const std::string_view numbers = name.substr(at + tag.size());
        const auto underscore = numbers.find('_');
        if (underscore == std::string_view::npos) continue;
        if (all_digits(numbers.substr(0, underscore)) && all_digits(numbers.substr(underscore + 1)))
            return std::string(name.substr(0, at));
    }
    return std::nullopt;
}

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // A short write advances p and loops for the rest; EINTR retries the same bytes.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool file_exists(const stdfs::path& p) {
    std::error_code ec;
    return !p.empty() && stdfs::exists(p, ec);
}

bool folder_exists(const stdfs::path& p) {
    std::error_code ec;
    return !p.empty() && stdfs::is_directory(p, ec);
}

bool create_folder_path(const stdfs::path& p) {
    if (p.empty()) return false;
    std::error_code ec;
    stdfs::create_directories(p, ec);
    // The result comes from the final check, so a folder already there counts as success even if
    // create_directories reported an error.
    return stdfs::is_directory(p, ec);
}

bool delete_file(const stdfs::path& p) {
    std::error_code ec;
    // symlink_status looks at a link itself, so a link to a folder is deleted as a link while a
    // real folder is refused.
    auto st = stdfs::symlink_status(p, ec);
    if (ec || stdfs::is_directory(st)) return false;
    return stdfs::remove(p, ec) && !ec;
}

bool rename_path(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    // Both checks use symlink_status, so a dangling link counts as existing at either end.
    if (!stdfs::exists(stdfs::symlink_status(from, ec))) return false;
    if (stdfs::exists(stdfs::symlink_status(to, ec))) return false;
    stdfs::rename(from, to, ec);
    return !ec;
}

bool remove_tree(const stdfs::path& p) {
    if (p.empty() || !p.is_absolute()) return false;
    auto norm = p.lexically_normal();
    // Normalising first catches paths that collapse to the root: "/a/.." becomes "/" and is
    // refused, while "/a/../b" becomes "/b" and is removed.
    if (norm == norm.root_path() || !norm.has_relative_path()) return false;
    std::error_code ec;
    stdfs::remove_all(norm, ec);
    return !ec;
}

namespace {
std::mutex g_copy_hook_mutex;
CopyHook g_copy_hook;
}  // namespace

void set_copy_hook(CopyHook hook) {
    std::lock_guard lock(g_copy_hook_mutex);
    g_copy_hook = std::move(hook);
}

bool copy_hook_allows(const stdfs::path& from, const stdfs::path& to) {
    CopyHook hook;
    {
        std::lock_guard lock(g_copy_hook_mutex);
        // The hook is copied out and called after the lock is released, so a slow hook does not
        // block set_copy_hook, and a hook that calls set_copy_hook does not deadlock.
        hook = g_copy_hook;
    }
    return !hook || hook(from, to);
}

bool copy_file_replace(const stdfs::path& from, const stdfs::path& to) {
    if (!copy_hook_allows(from, to)) return false;
    std::error_code ec;
    // A folder standing where the file belongs is not replaced.
    if (stdfs::is_directory(stdfs::symlink_status(to, ec))) return false;
    // The temporary sits in the target's folder, so the rename below stays inside one folder.
    const stdfs::path tmp = to.parent_path() / temporary_name(to.filename().string(), Temporary::Copy);
    stdfs::copy_file(from, tmp, stdfs::copy_options::overwrite_existing, ec);
    if (!ec) stdfs::rename(tmp, to, ec);
    if (ec) {
        std::error_code ignored;
        stdfs::remove(tmp, ignored);
        return false;
    }
    return true;
}

std::optional<std::string> read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    // A read error (a folder, a file of a process that ended, a failing disk)
    // is thrown out of the stream buffer, past the stream's own state.
    try {
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // bad() catches a read error the stream reported through its state rather than by
        // throwing.
        if (in.bad()) return std::nullopt;
        return data;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

bool write_file_atomic(const stdfs::path& p, std::string_view bytes) { return replace_file(p, bytes).ok(); }

bool write_file(const stdfs::path& p, std::string_view bytes) {
    // Truncates in place: a failure part way leaves a partial file.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

long long file_size(const stdfs::path& p) {
    std::error_code ec;
    auto n = stdfs::file_size(p, ec);
    return ec ? -1 : static_cast<long long>(n);
}

unsigned long long free_bytes(const stdfs::path& where) {
    stdfs::path p = where;
    std::error_code ec;
    // Climbs to the nearest existing ancestor; a relative "x/y" with neither part present climbs
    // to an empty path and yields ~0ULL.
    while (!p.empty() && !stdfs::exists(p, ec)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    struct statvfs vfs {};
    if (p.empty() || ::statvfs(p.c_str(), &vfs) != 0) return ~0ULL;
    // f_bavail counts blocks free to unprivileged users, and f_frsize is their size in bytes.
    return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

bool is_safe_relative(std::string_view entry) {
    if (entry.empty()) return false;
    if (entry.front() == '/' || entry.front() == '\\') return false;
    // Refuses a drive prefix such as "C:" even on systems without drives.
    if (entry.size() >= 2 && entry[1] == ':' && std::isalpha(static_cast<unsigned char>(entry[0])))
        return false;
    if (entry.find('\0') != std::string_view::npos) return false;
    for (const auto& part : split_entry(entry)) {
        if (part == "..") return false;
        // Any colon inside a component is refused, not only a drive prefix.
        if (part.find(':') != std::string::npos) return false;
    }
    return true;
}

stdfs::path join_entry(const stdfs::path& base, std::string_view entry) {
    stdfs::path out = base;
    for (const auto& part : split_entry(entry)) out /= part;
    return out;
}

stdfs::path resolve_nocase(const stdfs::path& base, std::string_view entry) {
    stdfs::path cur = base;
    bool exists = folder_exists(base);
    for (const auto& part : split_entry(entry)) {
        if (exists) {
            std::error_code ec;
            stdfs::path exact = cur / part;
            // The exact name is tried first, with symlink_status so an existing link counts; only
            // on a miss is the folder scanned.
            if (stdfs::exists(stdfs::symlink_status(exact, ec))) {
                cur = exact;
                exists = stdfs::is_directory(cur, ec);
                continue;
            }
            stdfs::path found;
            for (stdfs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
                // The first case-insensitive match in iteration order wins when several differ
                // only in case.
                if (iequals_ascii(it->path().filename().string(), part)) {
                    found = it->path();
                    break;
                }
            }
            if (!found.empty()) {
                cur = found;
                exists = stdfs::is_directory(cur, ec);
                continue;
            }
            // Once a component is missing, the scan stops for the rest, and later components are
            // appended as written.
            exists = false;
        }
        cur /= part;
    }
    return cur;
}

std::string with_trailing_separator(std::string folder) {
    // Only '/' is appended, and an empty string stays empty.
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

}  // namespace jx::fs
