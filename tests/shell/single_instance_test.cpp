// The single-instance lock lives only in a folder that is this user's own,
// that nobody else may write to and that is no link; any other is passed over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "box/shell/single_instance.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

// Masks with 07777 so the setuid, setgid and sticky bits count as well as the permissions; lstat
// reads a link's own mode, not its target's. A missing path gives 0, so a check for 0700 also
// fails when the folder was never made.
mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// symlink_status does not follow the link, so a dangling link still counts; the error_code
// overload makes a missing path give false instead of throwing.
bool is_link(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_symlink(stdfs::symlink_status(p, ec));
}

// The runtime, data and temporary folders of one test.
struct Folders {
    jxtest::TempDir dir;
    jxtest::EnvGuard env;
    // run, data, tmp and elsewhere are built from dir, so dir must stay declared above them:
    // members are initialised in declaration order.
    stdfs::path run = dir / "run";
    stdfs::path data = dir / "data";
    stdfs::path tmp = dir / "tmp";
    stdfs::path elsewhere = dir / "elsewhere";  // what a link points at

    // Each base folder starts as 0700 and owned by this user, so it passes every check. Each row
    // of the table test then spoils exactly one thing. The three variables point the box's lookup
    // at these folders.
    Folders() {
        for (const auto& p : {run, data, tmp, elsewhere}) {
            stdfs::create_directories(p);
            ::chmod(p.c_str(), 0700);
        }
        env.set("XDG_RUNTIME_DIR", run.string());
        env.set("XDG_DATA_HOME", data.string());
        env.set("TMPDIR", tmp.string());
    }
    stdfs::path runtime_folder() const { return run / "tarvel-box"; }
    stdfs::path data_folder() const { return data / "tarvel-box"; }
    // The temporary candidate carries the effective uid, so uid 1000 gives tmp/tarvel-box-1000.
    stdfs::path temp_folder() const { return tmp / ("tarvel-box-" + std::to_string(::geteuid())); }
};

// Nothing exists under run yet, so the runtime candidate must be made. Since mode_of gives 0 for a
// missing path, the 0700 check also proves the folder was created.
TEST(ShellSingleInstanceFolder, APrivateRuntimeFolderIsUsedAndMadeWithMode0700) {
    Folders f;
    EXPECT_EQ(jx::box::SingleInstance::default_folder(), f.runtime_folder());
    EXPECT_EQ(mode_of(f.runtime_folder()), 0700u);
}

TEST(ShellSingleInstanceFolder, AFolderFailingTheChecksIsPassedOverUnchanged) {
    // Each row gives a name for the trace, a setup that spoils a folder, the folder expected
    // instead, and a check that the spoiled folder was left as it was.
    const struct {
        const char* name;
        std::function<void(Folders&)> make;
        std::function<stdfs::path(const Folders&)> expected;
        std::function<void(const Folders&)> unchanged;
    } rows[] = {
        {"tarvel-box writable by others",
         [](Folders& f) {
             stdfs::create_directory(f.runtime_folder());
             ::chmod(f.runtime_folder().c_str(), 0777);
         },
         [](const Folders& f) { return f.data_folder(); },
         [](const Folders& f) { EXPECT_EQ(mode_of(f.runtime_folder()), 0777u); }},
        {"tarvel-box writable by the group",
         [](Folders& f) {
             // Write access for the group alone is also refused, not just write access for others.
             stdfs::create_directory(f.runtime_folder());
             ::chmod(f.runtime_folder().c_str(), 0770);
         },
         [](const Folders& f) { return f.data_folder(); },
         [](const Folders& f) { EXPECT_EQ(mode_of(f.runtime_folder()), 0770u); }},
        {"tarvel-box a link to a folder of this user",
         [](Folders& f) { stdfs::create_directory_symlink(f.elsewhere, f.runtime_folder()); },
         [](const Folders& f) { return f.data_folder(); },
         [](const Folders& f) { EXPECT_TRUE(is_link(f.runtime_folder())); }},
        {"tarvel-box a dangling link",
         [](Folders& f) { stdfs::create_directory_symlink(f.dir / "nothing", f.runtime_folder()); },
         [](const Folders& f) { return f.data_folder(); },
         [](const Folders& f) { EXPECT_FALSE(stdfs::exists(f.dir / "nothing")); }},
        {"runtime folder writable by others",
         [](Folders& f) { ::chmod(f.run.c_str(), 0777); },
         [](const Folders& f) { return f.data_folder(); },
         [](const Folders& f) { EXPECT_FALSE(stdfs::exists(f.runtime_folder())); }},
        {"tarvel-box and the data folder links: the private runtime folder itself",
         [](Folders& f) {
             // Both the runtime and the data candidates are links here, so the expected choice is
             // f.run itself, the XDG runtime base, and not a subfolder of it.
             stdfs::create_directory_symlink(f.elsewhere, f.runtime_folder());
             stdfs::create_directory_symlink(f.elsewhere, f.data_folder());
         },
         [](const Folders& f) { return f.run; },
         [](const Folders& f) { EXPECT_TRUE(is_link(f.data_folder())); }},
        {"runtime folder writable by others, the data folder a link: the private temporary folder",
         [](Folders& f) {
             ::chmod(f.run.c_str(), 0777);
             // The runtime base is unusable and the data candidate is a link, so the box falls
             // back to the temporary folder, which must come out as 0700.
             stdfs::create_directory_symlink(f.elsewhere, f.data_folder());
         },
         [](const Folders& f) { return f.temp_folder(); },
         [](const Folders& f) { EXPECT_EQ(mode_of(f.temp_folder()), 0700u); }},
    };
    // Every row gets a fresh Folders, so no spoiled folder or changed variable carries over to the
    // next row.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Folders f;
        r.make(f);
        const stdfs::path chosen = jx::box::SingleInstance::default_folder();
        EXPECT_EQ(chosen, r.expected(f));
        r.unchanged(f);

        // The lock and the socket go into the chosen folder, nothing through a link.
        jx::box::SingleInstance instance(chosen);
        // The lock must be claimable in the chosen folder. If elsewhere stays empty, nothing was
        // written through any of the links that rows made point at it.
        EXPECT_TRUE(instance.claim());
        EXPECT_TRUE(instance.is_running_box());
        EXPECT_TRUE(stdfs::exists(chosen / "JX_box.lock"));
        EXPECT_TRUE(stdfs::is_empty(f.elsewhere));
        instance.release();
    }
}

TEST(ShellSingleInstanceFolder, ARuntimeFolderOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    Folders f;
    stdfs::create_directory(f.runtime_folder());
    ::chmod(f.runtime_folder().c_str(), 0700);
    // Running as root (euid 0), handing the folder to uid 65534 makes its owner differ from the
    // current user. That alone must reject it, even though its mode is 0700.
    ASSERT_EQ(::chown(f.runtime_folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(jx::box::SingleInstance::default_folder(), f.data_folder());
}

TEST(ShellSingleInstanceFolder, WithoutAnyPrivateFolderTheBoxRunsWithoutALock) {
    // An empty path stands for having no private folder at all: the claim still succeeds, but no
    // lock is held, so is_running_box is false.
    jx::box::SingleInstance instance{stdfs::path()};
    EXPECT_TRUE(instance.claim());
    EXPECT_FALSE(instance.is_running_box());
}

}  // namespace
