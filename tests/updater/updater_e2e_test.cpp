// The real Update program, started as the box starts it, against the demo
// site: each run gets a program folder of its own with a stand-in box that
// records that it ran.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "jx/build_config.h"
#include "common/platform/process.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/child_process.h"
#include "tests/updater/demo_site.h"
#include "tests/updater/folder_snapshot.h"
#include "tests/support/wait.h"

namespace {

using jxtest::wait_until;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jxtest::read_bytes;
using jxtest::write_bytes;

const char* kFetchFailedBox = "64|更新失败|获取更新文件失败！请手动下载！\n";

// Bytes that do not compress, so that the archive is as big as its files.
std::string noise(size_t n) {
    std::mt19937 gen(12345);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// A box name of this test alone. Update runs in a process-id namespace of its
// own and ends processes of that name only there; the name keeps the logs
// of runs side by side apart.
std::string unique_box_name() {
    static std::atomic<int> counter{0};
    return "jxstandin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A stand-in box: a script that appends `who` and its arguments to
// box-ran.txt beside itself.
void write_stand_in(const fs::path& file, const std::string& who) {
    write_bytes(file, "#!/bin/sh\necho \"" + who + " $*\" >> \"$(dirname \"$0\")/box-ran.txt\"\n");
    fs::permissions(file, fs::perms(0755));
}

bool any_update_leftover(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("RAZOZORIRAVIV.", 0) == 0 || name.rfind(".update-", 0) == 0) return true;
    }
    return false;
}

// True while a process of that name runs among those this test started
// (the process stand-in shows them, namespaces included).
bool runs(const std::string& name) {
    for (const auto& p : jx::platform::list_processes())
        if (p.name == name) return true;
    return false;
}

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Update ends the box it names: it runs where it sees no process but
        // those of its own namespace.
        JXTEST_REQUIRE_PID_NAMESPACE();
        box = unique_box_name();
        fs::create_directories(program);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "tmp");
        write_stand_in(program / box, "old");
        write_bytes(program / "version.txt", "2.8.9.3");
        write_bytes(program / "keep.txt", "not in the archive");

        write_stand_in(release / box, "new");
        write_bytes(release / "version.txt", "2.9.0.0");
        write_bytes(release / "data" / "readme.txt", "release notes");
    }

    std::vector<std::string> box_args(const std::string& archive_url) const {
        return {"2.8.9.3", "2.9.0.0", "修复若干问题 \"示例\"", "Tarvel坦克世界盒子", box, archive_url};
    }

    // Starts Update as the box does, in a process-id namespace of its own
    // with `beside` (argument vectors) started there first; the caller waits
    // for it.
    void start_update(jxtest::ChildProcess& update, const std::vector<std::string>& args,
                      const std::vector<std::vector<std::string>>& beside = {}) {
        ASSERT_TRUE(update.start_in_own_pid_namespace(jxtest::bin_dir() / "Update", args,
                                 {{"JXBOX_PROGRAM_FOLDER", program.string()},
                                  {"JXBOX_MSGBOX_LOG", (dir / "boxes.log").string()},
                                  {"JXBOX_MSGBOX_ANSWERS", ""},
                                  {"JXBOX_OPEN_URL_LOG", (dir / "urls.log").string()},
                                  {"HOME", (dir / "home").string()},
                                  {"XDG_DATA_HOME", ""},
                                  {"TMPDIR", (dir / "tmp").string()},
                                  {"QT_QPA_PLATFORM", "offscreen"}},
                                                 beside));
    }

    // Runs Update to its end; its exit code.
    std::optional<int> run_update(const std::vector<std::string>& args) {
        jxtest::ChildProcess update;
        start_update(update, args);
        return update.wait(90s);
    }

    std::string boxes_shown() const { return read_bytes(dir / "boxes.log"); }
    std::string pages_opened() const { return read_bytes(dir / "urls.log"); }
    std::string box_ran() const { return read_bytes(program / "box-ran.txt"); }

    void start_site() { ASSERT_TRUE(site.start(release)) << site.error(); }

    jxtest::TempDir dir;
    fs::path program = dir / "program";
    fs::path release = dir / "release";
    std::string box;
    jxtest::DemoSite site;
};

TEST_F(UpdaterEndToEnd, StartedWithoutTheBoxsArgumentsItOnlyRefuses) {
    const std::vector<std::vector<std::string>> refused{
        {},
        {"2.8.9.3", "2.9.0.0", "说明", "Tarvel坦克世界盒子", box},
    };
    for (const auto& args : refused) {
        fs::remove(dir / "boxes.log");
        const auto before = jxtest::folder_snapshot(program);
        ASSERT_EQ(run_update(args), 0) << args.size() << " arguments";
        EXPECT_EQ(boxes_shown(), "64|提示|请从主程序启动本更新程序！\n") << args.size() << " arguments";
        EXPECT_EQ(pages_opened(), "");
        EXPECT_EQ(jxtest::folder_snapshot(program), before);
    }
}

TEST_F(UpdaterEndToEnd, AGoodArchiveReplacesTheBoxAndStartsIt) {
    start_site();
    // A leftover of an earlier run, here a link that leads out of the program
    // folder: it is removed, never written through.
    write_bytes(dir / "outside.txt", "outside");
    fs::create_symlink(dir / "outside.txt", program / "RAZOZORIRAVIV.tmp");

    auto args = box_args(site.archive_url());
    args.push_back("a seventh argument is ignored");
    ASSERT_EQ(run_update(args), 0);

    ASSERT_TRUE(wait_until([&] { return !box_ran().empty(); }, 10s)) << boxes_shown();
    EXPECT_EQ(box_ran(), "new \n");  // the replaced box, started without arguments
    EXPECT_EQ(read_bytes(program / "version.txt"), "2.9.0.0");
    EXPECT_EQ(read_bytes(program / "data" / "readme.txt"), "release notes");
    EXPECT_EQ(read_bytes(program / "keep.txt"), "not in the archive");
    EXPECT_FALSE(any_update_leftover(program));
    EXPECT_EQ(read_bytes(dir / "outside.txt"), "outside");
    EXPECT_EQ(boxes_shown(), "");
    EXPECT_EQ(pages_opened(), "");
}

TEST_F(UpdaterEndToEnd, ABadArchiveChangesNothingAndDoesNotStartTheBox) {
    start_site();
    write_bytes(dir / "local.zip", "PK");
    const struct {
        const char* what;
        const char* mode;  // what the site serves
        std::string address;
    } cases[] = {
        {"tampered archive", "tampered", site.archive_url()},
        {"signed by another key", "wrongkey", site.archive_url()},
        {"no signature", "nosig", site.archive_url()},
        {"damaged zip with a valid signature", "damaged", site.archive_url()},
        {"no archive at the address", "good", site.url("/update/no-such-archive.zip")},
        {"not a web address", "good", "file://" + (dir / "local.zip").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(site.set_update_mode(c.mode));
        fs::remove(dir / "boxes.log");
        fs::remove(dir / "urls.log");
        const auto before = jxtest::folder_snapshot(program);

        ASSERT_EQ(run_update(box_args(c.address)), 0);
        EXPECT_EQ(boxes_shown(), kFetchFailedBox);
        EXPECT_EQ(pages_opened(), std::string(jx::build::kUpdaterDownloadPage) + "\n");
        std::this_thread::sleep_for(300ms);  // a box started by mistake would have written by now
        EXPECT_EQ(jxtest::folder_snapshot(program), before);
        EXPECT_EQ(box_ran(), "");
    }
}

TEST_F(UpdaterEndToEnd, ARunningBoxIsEndedOnlyOnceTheArchiveIsVerified) {
    // A slow transfer, so that the download can be seen under way.
    write_bytes(release / "big.dat", noise(300000));
    start_site();
    ASSERT_TRUE(site.throttle(200000));

    // The box runs from elsewhere, under its name in another letter case,
    // beside Update. Another process of that name runs outside Update's
    // namespace, as another run's box or a developer's own would.
    std::string running_name = box;
    for (char& c : running_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "other");
    fs::copy_file("/bin/sleep", dir / "elsewhere" / running_name);
    fs::copy_file("/bin/sleep", dir / "other" / box);
    jxtest::ChildProcess other_box;
    ASSERT_TRUE(other_box.start(dir / "other" / box, {"600"}));

    jxtest::ChildProcess update;
    start_update(update, box_args(site.archive_url()), {{(dir / "elsewhere" / running_name).string(), "600"}});
    ASSERT_TRUE(wait_until([&] { return fs::exists(program / "RAZOZORIRAVIV.tmp") || !update.running(); }, 30s));
    EXPECT_TRUE(fs::exists(program / "RAZOZORIRAVIV.tmp")) << "the download was seen under way";
    // The box goes on while the archive is fetched and checked, and is ended
    // before the install, while Update still runs.
    EXPECT_TRUE(runs(running_name)) << "the box was ended before the archive was verified";
    ASSERT_TRUE(wait_until([&] { return !runs(running_name) || !update.running(); }, 60s));
    EXPECT_FALSE(runs(running_name)) << "the box still ran when the install began";
    ASSERT_EQ(update.wait(90s), 0);

    ASSERT_TRUE(wait_until([&] { return !box_ran().empty(); }, 10s)) << boxes_shown();
    EXPECT_EQ(box_ran(), "new \n");
    EXPECT_EQ(read_bytes(program / "big.dat"), noise(300000));
    EXPECT_FALSE(any_update_leftover(program));
    EXPECT_EQ(boxes_shown(), "");
    EXPECT_TRUE(other_box.running()) << "Update ended a box outside its namespace";
}

// A kill at any point of the install leaves a folder that the next start of
// Update makes whole again: all old files or all new ones, and no folders of
// the install left.
class UpdaterKilled : public UpdaterEndToEnd {
protected:
    static constexpr int kFiles = 3000;

    static std::string rel(int i) { return "files/d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".txt"; }

    int new_files() const {
        int n = 0;
        for (int i = 0; i < kFiles; ++i)
            if (read_bytes(program / rel(i)).rfind("new", 0) == 0) ++n;
        return n;
    }

    bool staging_exists() const {
        for (const auto& e : fs::directory_iterator(program))
            if (e.path().filename().string().rfind(".update-staging", 0) == 0) return true;
        return false;
    }

    void fill(const fs::path& folder, const std::string& who) {
        for (int i = 0; i < kFiles; ++i) write_bytes(folder / rel(i), who + " " + std::to_string(i));
    }

    void make_old_program_folder() {
        fs::remove_all(program);
        fs::create_directories(program);
        write_stand_in(program / box, "old");
        write_bytes(program / "version.txt", "2.8.9.3");
        write_bytes(program / "keep.txt", "not in the archive");
        fill(program, "old");
    }
};

TEST_F(UpdaterKilled, TheNextStartRestoresAWholeProgramFolder) {
    fill(release, "new");
    write_bytes(release / "added" / "only-new.txt", "new");
    start_site();
    make_old_program_folder();
    const auto old_folder = jxtest::folder_snapshot(program);

    // The moment of the kill, seen from outside: the archive being unpacked,
    // the first file of the update in place (files move in name order), the
    // last one in place; each then after a delay.
    const struct {
        const char* what;
        std::function<bool()> seen;
        int delay_ms;
    } cases[] = {
        {"unpacking", [&] { return staging_exists(); }, 30},
        {"first file placed", [&] { return read_bytes(program / rel(0)).rfind("new", 0) == 0; }, 0},
        {"first file placed", [&] { return read_bytes(program / rel(0)).rfind("new", 0) == 0; }, 15},
        {"first file placed", [&] { return read_bytes(program / rel(0)).rfind("new", 0) == 0; }, 60},
        {"last file placed", [&] { return read_bytes(program / "version.txt") == "2.9.0.0"; }, 0},
    };
    bool saw_mixed = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " + " + std::to_string(c.delay_ms) + " ms");
        make_old_program_folder();
        ASSERT_EQ(jxtest::folder_snapshot(program), old_folder);

        jxtest::ChildProcess update;
        start_update(update, box_args(site.archive_url()));
        ASSERT_TRUE(wait_until([&] { return c.seen() || !update.running(); }, 60s));
        ASSERT_TRUE(update.running()) << "the update ended before the kill";
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
        update.kill();
        const int placed = new_files();
        if (placed > 0 && placed < kFiles) saw_mixed = true;

        // The next start, here one that is refused for want of arguments.
        fs::remove(dir / "boxes.log");
        ASSERT_EQ(run_update({}), 0);
        EXPECT_EQ(boxes_shown(), "64|提示|请从主程序启动本更新程序！\n");
        EXPECT_FALSE(any_update_leftover(program));
        if (read_bytes(program / "version.txt") == "2.9.0.0") {
            EXPECT_EQ(new_files(), kFiles);
            EXPECT_EQ(read_bytes(program / "added" / "only-new.txt"), "new");
            EXPECT_EQ(read_bytes(program / "keep.txt"), "not in the archive");
            EXPECT_NE(read_bytes(program / box).find("echo \"new "), std::string::npos);
        } else {
            EXPECT_EQ(jxtest::folder_snapshot(program), old_folder) << placed << " files were new after the kill";
        }
        EXPECT_EQ(box_ran(), "");
    }
    // The kills did cut a move in the middle: the test saw what it is about.
    EXPECT_TRUE(saw_mixed);
}

}  // namespace
