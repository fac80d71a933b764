// Reading a file the search meets on the desktop or in a Wine prefix. Such a
// name may lead anywhere (a link to /dev/zero, a FIFO, a file of gigabytes),
// so only regular files are read, and never more than the caller's limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "box/game/search/folder_search.h"

namespace jx::box::game::search {

std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes) {
    // A look first, so that a device or FIFO is not even opened.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Opened without blocking (a FIFO put in its place meanwhile opens at
    // once), then looked at again through the descriptor: what is read is
    // what was checked.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<unsigned long long>(st.st_size) <= max_bytes) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buf[65536];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            // A file that grows while it is read is refused like a big one.
            if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
                ok = false;
                break;
            }
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        if (ok) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace jx::box::game::search
