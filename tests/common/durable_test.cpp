// Durable writes: what each option of replace_file does to the file, its
// mode and a link standing at it; a failed write leaves the old file whole
// and no temporary file behind; writers in several processes that take the
// lock keep every write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/fs/durable.h"
#include "common/fs/files.h"
#include "tests/support/temp_dir.h"

namespace stdfs = std::filesystem;
namespace fs = jx::fs;
using jxtest::read_bytes;
using jxtest::write_bytes;

namespace {

using Links = fs::ReplaceOptions::Links;

mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in `dir` that a write left under a temporary name.
std::vector<std::string> temporaries(const stdfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (fs::write_temporary_target(name) || name == "f.new") out.push_back(name);
    }
    return out;
}

// Sets the umask for one test, so that "narrowed by the umask" shows.
struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

}  // namespace

TEST(Durable, ReplaceFileOptions) {
    const Umask umask(077);
    struct Case {
        const char* what;
        std::function<void(const stdfs::path& dir)> before;  // what stands at dir/f beforehand
        std::function<void(fs::ReplaceOptions&)> options;
        int error;             // expected errno, 0 for success
        std::string f;         // bytes read through dir/f afterwards
        mode_t mode;           // permission bits of dir/f afterwards (0: not checked)
        bool f_is_link;        // dir/f is still a link afterwards
        std::string real;      // bytes of dir/real afterwards ("": not there)
    };
    auto file = [](const char* bytes, mode_t mode) {
        return [=](const stdfs::path& dir) {
            write_bytes(dir / "f", bytes);
            ::chmod((dir / "f").c_str(), mode);
        };
    };
    auto link_to_real = [](const stdfs::path& dir) {
        write_bytes(dir / "real", "old");
        stdfs::create_symlink("real", dir / "f");
    };
    auto none = [](const stdfs::path&) {};
    auto defaults = [](fs::ReplaceOptions&) {};
    const Case cases[] = {
        {"a new file, mode narrowed by the umask", none, defaults, 0, "new", 0600, false, ""},
        {"a new file, exact mode", none, [](auto& o) { o.exact_mode = true; }, 0, "new", 0644, false, ""},
        {"an existing file's mode replaced", file("old", 0640), defaults, 0, "new", 0600, false, ""},
        {"an existing file's mode kept", file("old", 0640), [](auto& o) { o.keep_mode = true; }, 0, "new", 0640,
         false, ""},
        {"keep_mode on a new file: mode exactly", none, [](auto& o) { o.keep_mode = true; }, 0, "new", 0644, false,
         ""},
        {"a link replaced by the file", link_to_real, defaults, 0, "new", 0600, false, "old"},
        {"a link followed to its target", link_to_real, [](auto& o) { o.links = Links::Follow; }, 0, "new", 0,
         true, "new"},
        {"a link refused", link_to_real, [](auto& o) { o.links = Links::Refuse; }, ELOOP, "old", 0, true, "old"},
        {"a folder refused",
         [](const stdfs::path& dir) { stdfs::create_directories(dir / "f"); },
         [](auto& o) { o.links = Links::Refuse; }, EISDIR, "", 0, false, ""},
        {"a read-only file left as it is", file("old", 0444), [](auto& o) { o.leave_read_only = true; }, EACCES,
         "old", 0444, false, ""},
        {"a writable file with leave_read_only", file("old", 0640), [](auto& o) { o.leave_read_only = true; }, 0,
         "new", 0600, false, ""},
        {"an existing file kept without replace", file("old", 0600), [](auto& o) { o.replace_existing = false; },
         EEXIST, "old", 0600, false, ""},
        {"a free name taken without replace", none, [](auto& o) { o.replace_existing = false; }, 0, "new", 0600,
         false, ""},
        {"a stale fixed temporary overwritten",
         [](const stdfs::path& dir) { write_bytes(dir / "f.new", "stale and longer"); },
         [](auto& o) { o.fixed_temporary = "f.new"; }, 0, "new", 0600, false, ""},
        {"a link at the fixed temporary refused",
         [](const stdfs::path& dir) {
             write_bytes(dir / "f", "old");
             write_bytes(dir / "real", "old");
             stdfs::create_symlink("real", dir / "f.new");
         },
         [](auto& o) { o.fixed_temporary = "f.new"; }, ELOOP, "old", 0, false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::TempDir dir;
        c.before(dir.path());
        fs::ReplaceOptions options;
        c.options(options);
        const fs::WriteResult r = fs::replace_file(dir / "f", "new", options);
        EXPECT_EQ(r.error, c.error) << r.message();
        EXPECT_EQ(r.ok(), c.error == 0);
        if (c.error != 0) {
            EXPECT_FALSE(r.message().empty());
        }
        if (!stdfs::is_directory(dir / "f")) {
            EXPECT_EQ(read_bytes(dir / "f"), c.f);
        }
        if (c.mode != 0) {
            EXPECT_EQ(mode_of(dir / "f"), c.mode);
        }
        EXPECT_EQ(stdfs::is_symlink(stdfs::symlink_status(dir / "f")), c.f_is_link);
        if (!c.real.empty()) {
            EXPECT_EQ(read_bytes(dir / "real"), c.real);
        }
        std::vector<std::string> left = temporaries(dir.path());
        // The refused link at the fixed name is left as it was.
        if (c.error == ELOOP && options.fixed_temporary == "f.new") {
            EXPECT_TRUE(stdfs::is_symlink(stdfs::symlink_status(dir / "f.new")));
            std::erase(left, "f.new");
        }
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

TEST(Durable, AFailedWriteLeavesTheOldFileWhole) {
    jxtest::TempDir dir;
    write_bytes(dir / "f", "old");

    // The bytes cannot all be written (a full disk).
    {
        const fs::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
        const auto r = fs::replace_file_at(folder.get(), "f", [](int fd) {
            (void)fs::write_all(fd, "ne");
            errno = ENOSPC;
            return false;
        });
        EXPECT_EQ(r.error, ENOSPC);
        EXPECT_EQ(read_bytes(dir / "f"), "old");
        EXPECT_TRUE(temporaries(dir.path()).empty());
        // A name with a folder in it is refused, as is an invalid folder.
        EXPECT_EQ(fs::replace_file_at(folder.get(), "a/f", "new").error, EINVAL);
        EXPECT_EQ(fs::replace_file_at(-1, "f", "new").error, EBADF);
    }

    // The folder is missing.
    const auto missing = fs::replace_file(dir / "missing/f", "new");
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(stdfs::exists(dir / "missing"));

    // The folder cannot be written (a privileged test run writes anyway).
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0555);
        const auto r = fs::replace_file(dir / "f", "new");
        const bool atomic = fs::write_file_atomic(dir / "f", "new");
        ::chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(r.error, EACCES);
        EXPECT_FALSE(atomic);
        EXPECT_EQ(read_bytes(dir / "f"), "old");
    }
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// Another user who may write the folder (a shared game folder) can foresee
// the temporary names: a link planted under one never leads the write out.
TEST(Durable, ALinkAtATemporaryNameIsNeverWrittenThrough) {
    jxtest::TempDir dir;
    write_bytes(dir / "outside.txt", "outside");
    write_bytes(dir / "game/list.xml", "old");
    const std::string pid = std::to_string(::getpid());
    for (int n = 0; n < 2000; ++n)
        stdfs::create_symlink(dir / "outside.txt", dir / ("game/list.xml.tmp" + pid + "_" + std::to_string(n)));

    const bool written = fs::write_file_atomic(dir / "game/list.xml", "new");
    EXPECT_EQ(read_bytes(dir / "outside.txt"), "outside");
    EXPECT_EQ(read_bytes(dir / "game/list.xml"), written ? "new" : "old");
    EXPECT_FALSE(stdfs::is_symlink(stdfs::symlink_status(dir / "game/list.xml")));
}

TEST(Durable, FolderFlush) {
    jxtest::TempDir dir;
    EXPECT_TRUE(fs::sync_folder(dir.path()));
    EXPECT_FALSE(fs::sync_folder(dir / "missing"));
    EXPECT_FALSE(fs::sync_open_folder(-1));
}

// The write-back ahead flushes once each step of bytes written, not before,
// on a thread of its own that its end waits for; without a folder it starts
// no thread and refuses nothing.
TEST(Durable, WriteBackAheadFlushesEachStepOfBytes) {
    jxtest::TempDir dir;
    fs::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    {
        fs::WriteBackAhead ahead(std::move(folder), 1000);
        ahead.wrote(999);
        EXPECT_EQ(ahead.flushes(), 0);
        ahead.wrote(1);
        for (int i = 0; i < 500 && ahead.flushes() == 0; ++i) ::usleep(10 * 1000);
        EXPECT_EQ(ahead.flushes(), 1);
        ahead.wrote(400);
    }
    fs::WriteBackAhead none(fs::Fd(), 10);
    none.wrote(100);
    EXPECT_EQ(none.flushes(), 0);
}

TEST(Durable, ALockKeepsOthersOutUntilItGoes) {
    jxtest::TempDir dir;
    fs::FileLock first(dir / "x.lock");
    ASSERT_TRUE(first.held());
    EXPECT_EQ(mode_of(dir / "x.lock") & 0077, 0u);

    fs::FileLock second(dir / "x.lock", fs::FileLock::Wait::No);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.busy());
    first.release();
    fs::FileLock third(dir / "x.lock", fs::FileLock::Wait::No);
    EXPECT_TRUE(third.held());
    EXPECT_FALSE(third.busy());

    // A folder is locked itself; a link as the lock file is not followed.
    fs::FileLock on_folder = fs::FileLock::on_folder(dir.path());
    EXPECT_TRUE(on_folder.held());
    EXPECT_TRUE(fs::FileLock::on_folder(dir.path(), fs::FileLock::Wait::No).busy());
    EXPECT_FALSE(fs::FileLock::on_folder(dir / "missing").held());
    stdfs::create_symlink(dir / "elsewhere.lock", dir / "link.lock");
    EXPECT_FALSE(fs::FileLock(dir / "link.lock").held());
    EXPECT_FALSE(stdfs::exists(dir / "elsewhere.lock"));
}

// Several programs at once, each adding one to a counter file many times
// under the lock: no write is lost, and a reader never meets half a file.
TEST(Durable, WritersInSeveralProcessesKeepEveryWrite) {
    jxtest::TempDir dir;
    const stdfs::path counter = dir / "counter";
    ASSERT_TRUE(fs::replace_file(counter, "0"));
    constexpr int kWriters = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            for (int i = 0; i < kEach && status == 0; ++i) {
                const fs::FileLock lock(dir / "counter.lock");
                const auto text = fs::read_file(counter);
                if (!lock.held() || !text || text->empty()) status = 1;
                else if (!fs::replace_file(counter, std::to_string(std::stoi(*text) + 1))) status = 2;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(read_bytes(counter), std::to_string(kWriters * kEach));
    EXPECT_TRUE(temporaries(dir.path()).empty());
}
