#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/platform/process.h"
#include "tests/support/process_stand_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

using namespace jx::platform;
using namespace std::chrono_literals;

namespace {

using jxtest::wait_until;
}  // namespace

TEST(Process, StartDetachedPassesEachArgumentExactly) {
    jxtest::TempDir dir;
    const auto script = dir / "record.sh";
    jxtest::write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                                "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::vector<std::string> args = {"2.8.9.3", "修复了\"下载\" 问题; rm -rf /", "$(id)", "a b"};
    ASSERT_TRUE(start_detached(script, args));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "args.txt"); }));
    EXPECT_EQ(jxtest::read_bytes(dir / "args.txt"), "2.8.9.3\n修复了\"下载\" 问题; rm -rf /\n$(id)\na b\n");
    EXPECT_FALSE(start_detached(dir / "missing-program", {}));
}

// A started program (here a stand-in installer that writes down what it was
// given) holds no descriptor of this process beyond the standard streams, and
// none of the web engine's variables.
TEST(Process, AStartedProgramGetsOnlyTheStandardStreamsAndNoPrivateVariables) {
    jxtest::TempDir dir;
    const auto script = dir / "JXWInstaller";
    jxtest::write_bytes(script, "#!/bin/sh\nls /proc/$$/fd > \"$(dirname \"$0\")/fds.tmp\"\n"
                                "env > \"$(dirname \"$0\")/env.tmp\"\n"
                                "mv \"$(dirname \"$0\")/env.tmp\" \"$(dirname \"$0\")/env.txt\"\n"
                                "mv \"$(dirname \"$0\")/fds.tmp\" \"$(dirname \"$0\")/fds.txt\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Descriptors such a box holds: a file open for writing, without
    // close-on-exec, and a socket pair.
    const int kept = ::open((dir / "storage").c_str(), O_WRONLY | O_CREAT, 0600);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_GE(kept, 3);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
    ::setenv("JXBOX_SITE_BASE", "http://127.0.0.1:1", 1);
    const bool started = start_detached(script, {});
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    ::unsetenv("JXBOX_SITE_BASE");
    ::close(kept);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "fds.txt"); }));
    // The shell's own descriptor for reading the script may sit above 2;
    // none of ours may.
    std::string fds = jxtest::read_bytes(dir / "fds.txt");
    for (int fd : {kept, pair[0], pair[1]})
        EXPECT_EQ(("\n" + fds).find("\n" + std::to_string(fd) + "\n"), std::string::npos) << fd << " in " << fds;
    const std::string env = jxtest::read_bytes(dir / "env.txt");
    EXPECT_EQ(env.find("QTWEBENGINE_"), std::string::npos) << env;
    EXPECT_NE(env.find("JXBOX_SITE_BASE=http://127.0.0.1:1"), std::string::npos) << "development settings pass on";
}

TEST(Process, TheChildEnvironmentDropsTheWebEnginesVariablesOnly) {
    const std::vector<std::string> env = {"PATH=/usr/bin", "QTWEBENGINE_DISABLE_SANDBOX=1", "XQTWEBENGINE_=kept",
                                          "QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox", "JXBOX_SITE_BASE=http://s",
                                          "JXBOX_PROGRAM_FOLDER=/p"};
    const std::vector<std::string> expected = {"PATH=/usr/bin", "XQTWEBENGINE_=kept", "JXBOX_SITE_BASE=http://s",
                                               "JXBOX_PROGRAM_FOLDER=/p"};
    EXPECT_EQ(child_environment(env), expected);
}

TEST(Process, FindsAndEndsAProgramByNameIgnoringCase) {
    jxtest::TempDir dir;
    // A name no other suite uses: suites run side by side under ctest -j.
    const auto fake = dir / "JxProcessTest.exe";
    std::filesystem::copy_file("/bin/sleep", fake);
    ASSERT_TRUE(start_detached(fake, {"30"}));
    ASSERT_TRUE(wait_until([] { return find_process("jxprocesstest.EXE"); }));
    EXPECT_FALSE(find_process("JxProcessTest"));
    EXPECT_EQ(end_process("JXPROCESSTEST.exe"), 1);
    EXPECT_TRUE(wait_until([] { return !find_process("JxProcessTest.exe"); }));
}

TEST(Process, TheWatchSeesNewProcessesAtOnceAndAnExecWithinAFewScans) {
    jxtest::TempDir dir;
    const auto before = dir / "JxWatchBefore.exe";
    const auto after = dir / "JxWatchAfter.exe";
    std::filesystem::copy_file("/bin/sleep", after);
    // A shell under another name that turns itself into the second program a
    // moment later, on the same pid, as Wine does when it becomes the game.
    std::filesystem::copy_file("/bin/sh", before);
    const auto seen = [](const char* name) {
        for (const auto& p : watch_processes())
            if (p.name == name) return true;
        return false;
    };
    ASSERT_TRUE(start_detached(before, {"-c", "sleep 0.5; exec \"$0\" 30", after.string()}));
    // The first scan that meets the new pid reads its name.
    ASSERT_TRUE(wait_until([&] { return seen("JxWatchBefore.exe"); }));
    // Scanning once a second as the watch does, the exec shows within the
    // recheck period.
    bool found = false;
    for (int scan = 0; scan < 12 && !found; ++scan) {
        std::this_thread::sleep_for(250ms);
        found = seen("JxWatchAfter.exe");
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(seen("JxWatchBefore.exe"));
    EXPECT_EQ(end_process("JxWatchAfter.exe"), 1);
    // An ended process leaves the watch's list in the next scan.
    EXPECT_TRUE(wait_until([&] { return !seen("JxWatchAfter.exe"); }));
}

// ---- Whose processes are looked at --------------------------------------------

namespace {

// A /proc folder of our own making: one folder per pid with its command line.
struct ProcTree {
    jxtest::TempDir dir;
    void add(int pid, const std::string& cmdline) { jxtest::write_bytes(dir / (std::to_string(pid) + "/cmdline"), cmdline); }
};

std::vector<std::string> names(ProcessTable& table) {
    std::vector<std::string> out;
    for (int pid : table.pids()) out.push_back(std::to_string(pid) + ":" + table.name(pid));
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a copy of sleep named `name` as user `uid`, a child of this process.
pid_t start_as(uid_t uid, const std::filesystem::path& exe) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        ::execl(exe.c_str(), exe.filename().c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool child_runs(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

void end_child(pid_t pid) {
    if (!child_runs(pid)) return;  // reaped already
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

TEST(ProcessOwner, ATableShowsOnlyTheProcessesOfItsUser) {
    ProcTree tree;
    tree.add(101, std::string("C:\\Games\\World_of_Tanks\\WorldOfTanks.exe\0", 41));
    tree.add(102, std::string("/opt/box/JX_box\0--restart-delay=2\0", 34));
    jxtest::write_bytes(tree.dir / "self" / "cmdline", std::string("/bin/x\0", 7));  // not a pid
    const uid_t me = ::geteuid();

    auto mine = make_proc_table(tree.dir.path(), me);
    EXPECT_EQ(names(*mine), (std::vector<std::string>{"101:WorldOfTanks.exe", "102:JX_box"}));
    auto someone_else = make_proc_table(tree.dir.path(), me + 1);
    EXPECT_TRUE(someone_else->pids().empty());
    EXPECT_EQ(someone_else->name(101), "");
    // A table over a folder of our own signals nothing.
    EXPECT_FALSE(mine->signal(101, 0));

    // The process functions look through the table in place.
    ProcessTable* before = replace_process_table(mine.get());
    EXPECT_TRUE(find_process("worldoftanks.EXE"));
    replace_process_table(someone_else.get());
    EXPECT_FALSE(find_process("WorldOfTanks.exe"));
    EXPECT_EQ(end_process("WorldOfTanks.exe", 0), 0);
    replace_process_table(before);

    // One entry handed to another user (only root can).
    if (me == 0) {
        ASSERT_EQ(::chown((tree.dir / "102").c_str(), 4242, 4242), 0);
        EXPECT_EQ(names(*mine), std::vector<std::string>{"101:WorldOfTanks.exe"});
        EXPECT_EQ(names(*make_proc_table(tree.dir.path(), 4242)), std::vector<std::string>{"102:JX_box"});
    }
}

TEST(ProcessOwner, AProcessOfAnotherUserIsNeitherFoundNorEnded) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process of another user needs root";
    jxtest::TempDir dir;
    // Both copies readable and runnable by the other user.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string theirs = "JxOtherUser" + std::to_string(::getpid()) + ".exe";
    const std::string ours = "JxSameUser" + std::to_string(::getpid()) + ".exe";
    for (const auto& name : {theirs, ours}) {
        std::filesystem::copy_file("/bin/sleep", dir / name);
        std::filesystem::permissions(dir / name, std::filesystem::perms(0755));
    }
    const pid_t other = start_as(65534, dir / theirs);
    const pid_t same = start_as(::geteuid(), dir / ours);
    ASSERT_GT(other, 0);
    ASSERT_GT(same, 0);
    // Both run their program (the process of our own user shows it first).
    ASSERT_TRUE(wait_until([&] { return find_process(ours); }));
    ASSERT_TRUE(wait_until([&] {
        std::ifstream in("/proc/" + std::to_string(other) + "/cmdline");
        std::string argv0;
        std::getline(in, argv0, '\0');
        return argv0 == theirs;
    }));

    EXPECT_FALSE(find_process(theirs));
    for (const auto& p : list_processes()) EXPECT_NE(p.pid, other);
    EXPECT_EQ(process_name(other), "");
    EXPECT_EQ(end_process(theirs, 0), 0);
    EXPECT_FALSE(signal_process(other, SIGKILL));
    EXPECT_TRUE(child_runs(other));

    EXPECT_EQ(end_process(ours), 1);
    EXPECT_TRUE(wait_until([&] { return !child_runs(same); }));
    end_child(other);
    end_child(same);
}

// ---- The stand-in every test program looks through ----------------------------

TEST(ProcessStandIn, ListedProcessesAreFoundAndEndedWithNoRealProcessBehindThem) {
    auto& stand_in = jxtest::process_stand_in();
    const int game = stand_in.add("WorldOfTanks.exe");
    stand_in.add("JX_box");
    EXPECT_TRUE(find_process("worldoftanks.exe"));
    EXPECT_EQ(process_name(game), "WorldOfTanks.exe");
    EXPECT_EQ(end_process("WORLDOFTANKS.EXE"), 1);
    EXPECT_EQ(stand_in.ended(), std::vector<std::string>{"WorldOfTanks.exe"});
    EXPECT_FALSE(find_process("WorldOfTanks.exe"));
    EXPECT_TRUE(find_process("JX_box"));
    EXPECT_EQ(end_process("WorldOfTanks.exe"), 0);
}

TEST(ProcessStandIn, EveryTestStartsWithAnEmptyList) {
    // The test before listed processes; none are left.
    EXPECT_FALSE(find_process("JX_box"));
    EXPECT_TRUE(jxtest::process_stand_in().ended().empty());
    EXPECT_EQ(&process_table(), static_cast<ProcessTable*>(&jxtest::process_stand_in()));
}

TEST(ProcessStandIn, AProcessThisProgramDidNotStartIsNotSeen) {
    jxtest::TempDir dir;
    const std::string name = "JxNotOurs" + std::to_string(::getpid()) + ".exe";
    std::filesystem::copy_file("/bin/sleep", dir / name);
    // Started detached while this program is no subreaper, the process ends
    // up outside this program's tree: as a process of somebody else would.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    const bool started = start_detached(dir / name, {"30"});
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(started);
    // Its pid, read from this machine's table (this test started it).
    auto machine = make_proc_table();
    int pid = 0;
    ASSERT_TRUE(wait_until([&] {
        for (int p : machine->pids())
            if (machine->name(p) == name) pid = p;
        return pid > 0;
    }));

    EXPECT_FALSE(find_process(name));
    EXPECT_EQ(end_process(name, 0), 0);
    EXPECT_FALSE(signal_process(pid, SIGKILL));
    EXPECT_TRUE(machine->alive(pid));
    ::kill(pid, SIGKILL);
}
