#pragma once
// A second user who may write a shared game folder, played by a thread: while
// it runs it keeps exchanging one folder of the game with a link to a folder
// outside the game (renameat2 RENAME_EXCHANGE, so the folder's name is never
// missing: it is the folder or the link at every moment). Work that resolves
// its paths anew at each step is led out through the link; work that stays
// beneath the game folder is not.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace jxtest {

// Everything below `root`: relative name -> bytes of a file, "<folder>" or
// "<link> target". Two equal snapshots: nothing was written, made or deleted.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
    namespace stdfs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto rel = it->path().lexically_relative(root).generic_string();
        const auto st = it->symlink_status(ec);
        if (stdfs::is_symlink(st)) {
            out[rel] = "<link> " + stdfs::read_symlink(it->path(), ec).string();
        } else if (stdfs::is_directory(st)) {
            out[rel] = "<folder>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            out[rel] = s.str();
        }
    }
    return out;
}

class FolderSwapper {
public:
    // `folder` is swapped with a link (beside it, named ".swap") to `outside`.
    FolderSwapper(std::filesystem::path folder, const std::filesystem::path& outside)
        : folder_(std::move(folder)), link_(folder_.parent_path() / ".swap") {
        std::filesystem::create_directory_symlink(outside, link_);
    }
    ~FolderSwapper() {
        stop();
        std::error_code ec;
        std::filesystem::remove(link_, ec);
    }
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

    void start() {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                if (exchange()) ++swaps_;
                std::this_thread::yield();
            }
        });
    }
    // Stops swapping and leaves the folder in its place.
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder_, ec))) exchange();
    }
    long swaps() const { return swaps_.load(); }

private:
    bool exchange() {
        return ::syscall(SYS_renameat2, AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0;
    }
    std::filesystem::path folder_, link_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
};

}  // namespace jxtest
