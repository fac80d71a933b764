// The box shell's logic without a window: loading cycle, settings page sync
// and check-box writes, start-up game-watch rule, package type registration,
// restart argument, update hand-off decisions, process functions, sign-out
// at shutdown.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "box/shell/box_app.h"
#include "box/shell/box_identity.h"
#include "box/shell/loading_animation.h"
#include "box/shell/package_type.h"
#include "box/shell/process_functions.h"
#include "box/shell/self_update.h"
#include "box/shell/settings_page_sync.h"
#include "site/http_client.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "tests/shell/recording_server.h"
#include "tests/shell/shell_env.h"
#include "tests/shell/test_processes.h"

namespace {

using jx::box::SelfUpdateOutcome;
using jxtest::ShellEnv;

// ---- Loading animation ------------------------------------------------------

TEST(ShellLoadingAnimation, StepsThroughTheFourCaptionsWithTheirExactSpacing) {
    // Each pair is one step of the cycle and the fourth wraps back to the first; the spaces are
    // part of each caption, e.g. "/ " follows two spaces while "-- " follows one.
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"软件启动中  / ", "软件启动中 -- "},
        {"软件启动中 -- ", "软件启动中  \\ "},
        {"软件启动中  \\ ", "软件启动中  | "},
        {"软件启动中  | ", "软件启动中  / "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jx::box::next_loading_caption(QString::fromUtf8(c.from)), QString::fromUtf8(c.to)) << c.from;
}

TEST(ShellLoadingAnimation, LeavesCaptionsOutsideTheCycleAlone) {
    for (const char* other : {"已就绪：", "软件启动中 / ", "软件启动中  --  ", "软件启动中  | ", "5秒后开始更新插件！", ""}) {
        const QString caption = QString::fromUtf8(other);
        // "软件启动中  | " is in the cycle, so it is skipped; every other caption, differing by a
        // single space or wholly other text, must come back unchanged.
        if (caption == jx::box::kLoadingCycle[3]) continue;  // "软件启动中  | " is in the cycle
        EXPECT_EQ(jx::box::next_loading_caption(caption), caption) << other;
    }
}

// ---- Settings page ----------------------------------------------------------

TEST(ShellSettingsPageSync, FillsAnEmptyFileWithTheDefaultsAndTicksEveryBox) {
    ShellEnv env;
    ASSERT_FALSE(std::filesystem::exists(env.settings_file()));
    // With no settings file the sync writes the defaults "0", "真" and "true" and reports all three
    // boxes ticked.
    const auto state = jx::box::sync_settings_page();
    EXPECT_TRUE(state.show_install_window);
    EXPECT_TRUE(state.auto_update);
    EXPECT_TRUE(state.auto_popup);
    jx::SettingsFile file(env.settings_file());
    EXPECT_EQ(file.read_setting("安装", "显示类型"), "0");
    EXPECT_EQ(file.read_setting("自动更新", "插件更新"), "真");
    EXPECT_EQ(file.read_setting("其它设置", "autopopup"), "true");
    // The file is GBK on disk, as the installer reads it.
    const std::string bytes = jxtest::read_bytes(env.settings_file());
    EXPECT_NE(bytes.find(jx::utf8_to_gbk("插件更新=") + jx::utf8_to_gbk("真")), std::string::npos);
}

TEST(ShellSettingsPageSync, ShowsStoredValuesAndKeepsThem) {
    // Each row holds stored words and the ticks they give: the install box ticks only for exactly
    // "0" ("00" does not), while the other two clear only for exactly "假" or "false", so "yes",
    // "TRUE", "False" and "FALSE" still tick. The sync must leave every stored word as it was.
    const struct {
        const char* install;
        const char* update;
        const char* popup;
        bool install_ticked, update_ticked, popup_ticked;
    } cases[] = {
        {"0", "真", "true", true, true, true},
        {"1", "假", "false", false, false, false},
        {"2", "yes", "TRUE", false, true, true},   // only "0" ticks; only "假" / "false" clear
        {"00", "False", "FALSE", false, true, true},
    };
    for (const auto& c : cases) {
        ShellEnv env;
        jx::write_setting("安装", "显示类型", c.install);
        jx::write_setting("自动更新", "插件更新", c.update);
        jx::write_setting("其它设置", "autopopup", c.popup);
        const auto state = jx::box::sync_settings_page();
        EXPECT_EQ(state.show_install_window, c.install_ticked) << c.install;
        EXPECT_EQ(state.auto_update, c.update_ticked) << c.update;
        EXPECT_EQ(state.auto_popup, c.popup_ticked) << c.popup;
        EXPECT_EQ(jx::read_setting("安装", "显示类型"), c.install);
        EXPECT_EQ(jx::read_setting("自动更新", "插件更新"), c.update);
        EXPECT_EQ(jx::read_setting("其它设置", "autopopup"), c.popup);
    }
}

TEST(ShellSettingsPageCheckBoxes, WriteTheirWordsAtOnce) {
    ShellEnv env;
    // Clearing writes "1", "假" and "false"; ticking writes "0", "真" and "true", each at once, with
    // no other save step.
    jx::box::write_show_install_window(false);
    jx::box::write_auto_update(false);
    jx::box::write_auto_popup(false);
    EXPECT_EQ(jx::read_setting("安装", "显示类型"), "1");
    EXPECT_EQ(jx::read_setting("自动更新", "插件更新"), "假");
    EXPECT_EQ(jx::read_setting("其它设置", "autopopup"), "false");
    jx::box::write_show_install_window(true);
    jx::box::write_auto_update(true);
    jx::box::write_auto_popup(true);
    EXPECT_EQ(jx::read_setting("安装", "显示类型"), "0");
    EXPECT_EQ(jx::read_setting("自动更新", "插件更新"), "真");
    EXPECT_EQ(jx::read_setting("其它设置", "autopopup"), "true");
}

// Only a missing value, an empty one or exactly "true" arms the game watch at start; "TRUE",
// "True" and "1" do not.
TEST(ShellGameWatchAtStart, OnlyAnEmptyValueOrExactlyTrueArmsIt) {
    const struct {
        const char* value;
        bool armed;
    } cases[] = {{nullptr, true}, {"", true}, {"true", true}, {"false", false}, {"TRUE", false}, {"True", false}, {"1", false}};
    for (const auto& c : cases) {
        ShellEnv env;
        if (c.value) jx::write_setting("其它设置", "autopopup", c.value);
        EXPECT_EQ(jx::box::auto_popup_at_start(), c.armed) << (c.value ? c.value : "(missing)");
    }
}

// ---- Version ----------------------------------------------------------------

TEST(ShellBoxVersion, IsShownWithItsPrefixAndReadBackFromTheCaption) {
    EXPECT_EQ(jx::box::box_version(), "2.8.9.3");
    EXPECT_EQ(jx::box::version_caption(), "程序版本：2.8.9.3");
    EXPECT_EQ(jx::box::version_from_caption("程序版本：2.8.9.3"), "2.8.9.3");
    // A caption without the full "程序版本：" prefix gives an empty version.
    EXPECT_EQ(jx::box::version_from_caption("版本：2.8.9.3"), "");
}

// ---- Package type -----------------------------------------------------------

TEST(ShellPackageType, MissingInstallerGivesFalseAndWritesNothing) {
    // Without a JXWInstaller in the program folder the call returns false and neither the MIME
    // file nor the desktop entry is written.
    ShellEnv env;
    const auto data = env.home() / ".local" / "share";
    EXPECT_FALSE(jx::box::register_package_type(env.program(), data));
    EXPECT_FALSE(std::filesystem::exists(data / jx::box::kPackageMimeFile));
    EXPECT_FALSE(std::filesystem::exists(data / jx::box::kInstallerDesktopFile));
}

TEST(ShellPackageType, WritesTheMimeTypeAndTheInstallersEntry) {
    ShellEnv env;
    jxtest::write_bytes(env.program() / "JXWInstaller", "");
    // The call with no arguments takes its program folder and data folder from the environment,
    // here the env's program folder and home/.local/share.
    EXPECT_TRUE(jx::box::register_package_type());
    const auto data = env.home() / ".local" / "share";
    const std::string mime = jxtest::read_bytes(data / jx::box::kPackageMimeFile);
    EXPECT_NE(mime.find("type=\"application/x-jxw\""), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.jxw\"/>"), std::string::npos);
    const std::string entry = jxtest::read_bytes(data / jx::box::kInstallerDesktopFile);
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // The installer's path is quoted in Exec and followed by %f, the file being opened.
    EXPECT_NE(entry.find("Exec=\"" + (env.program() / "JXWInstaller").string() + "\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=application/x-jxw;\n"), std::string::npos);
}

// The installer check accepts any entry of that name, a folder included.
TEST(ShellPackageType, AFolderNamedLikeTheInstallerCountsAsPresent) {
    ShellEnv env;
    std::filesystem::create_directories(env.program() / "JXWInstaller");
    EXPECT_TRUE(jx::box::register_package_type(env.program(), env.home() / "data"));
}

TEST(ShellPackageType, RewritesOnlyWhatChanged) {
    ShellEnv env;
    jxtest::write_bytes(env.program() / "JXWInstaller", "");
    const auto data = env.home() / "data";
    ASSERT_TRUE(jx::box::register_package_type(env.program(), data));
    const auto entry = data / jx::box::kInstallerDesktopFile;
    struct stat before {};
    ASSERT_EQ(::stat(entry.c_str(), &before), 0);
    ASSERT_TRUE(jx::box::register_package_type(env.program(), data));
    struct stat after {};
    ASSERT_EQ(::stat(entry.c_str(), &after), 0);
    // Same inode after a second identical call: an unchanged entry is left in place rather than
    // written again.
    EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
    // A box in another folder points the entry at its own installer.
    const auto moved = env.root() / "moved box";
    jxtest::write_bytes(moved / "JXWInstaller", "");
    // From another folder the entry's content differs, so it is rewritten to point at that
    // folder's installer.
    ASSERT_TRUE(jx::box::register_package_type(moved, data));
    EXPECT_NE(jxtest::read_bytes(entry).find("Exec=\"" + (moved / "JXWInstaller").string() + "\" %f"), std::string::npos);
}

TEST(ShellPackageType, QuotesExecArgumentsAsTheDesktopEntryFormatAsks) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"/opt/box/JXWInstaller", "\"/opt/box/JXWInstaller\""},
        {"/home/a b/JXWInstaller", "\"/home/a b/JXWInstaller\""},
        {"/x/\"q\"/J", "\"/x/\\\\\"q\\\\\"/J\""},      // \" in the argument, each backslash doubled by the file format
        {"/x/$HOME/J", "\"/x/\\\\$HOME/J\""},
        {"/x/`id`/J", "\"/x/\\\\`id\\\\`/J\""},
        {"/x/a\\b/J", "\"/x/a\\\\\\\\b/J\""},
        {"/x/100%/J", "\"/x/100%%/J\""},
        {"/x/line\nbreak", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jx::box::quote_exec_argument(c.arg), c.quoted) << c.arg;
    }
}

// register_box_entry writes the desktop entry and the icon bytes; a folder whose name holds a line
// break gets neither file and a false result.
TEST(ShellBoxEntry, NamesTheProgramTheIconAndTheWindowClassAndValidates) {
    ShellEnv env;
    const auto data = env.home() / "data";
    const struct {
        const char* folder;
        bool written;
    } cases[] = {
        {"plain", true},
        {"with spaces and 中文", true},
        {"bad\nline", false},
    };
    for (const auto& c : cases) {
        const auto program = env.root() / c.folder;
        // The data folder is cleared each round, so a row that writes nothing cannot pass on files
        // left by an earlier row.
        std::filesystem::remove_all(data);
        EXPECT_EQ(jx::box::register_box_entry(program, data, "PNG-bytes"), c.written) << c.folder;
        const auto file = data / jx::box::kBoxDesktopFile;
        if (!c.written) {
            EXPECT_FALSE(std::filesystem::exists(file)) << c.folder;
            EXPECT_FALSE(std::filesystem::exists(data / jx::box::kBoxIconFile)) << c.folder;
            continue;
        }
        const std::string entry = jxtest::read_bytes(file);
        EXPECT_NE(entry.find("Exec=" + jx::box::quote_exec_argument((program / "JX_box").string()) + "\n"),
                  std::string::npos) << entry;
        EXPECT_NE(entry.find("Icon=jx_box\n"), std::string::npos);
        EXPECT_NE(entry.find("StartupWMClass=JX_box\n"), std::string::npos);
        EXPECT_EQ(jxtest::read_bytes(data / jx::box::kBoxIconFile), "PNG-bytes");
        // The freedesktop validator, where installed, has the last word on the format.
        if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
            const std::string cmd = "desktop-file-validate '" + file.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << entry;
        }
    }
}

TEST(ShellBoxEntry, TheInstallersEntryValidatesToo) {
    ShellEnv env;
    jxtest::write_bytes(env.program() / "JXWInstaller", "");
    const auto data = env.home() / "data";
    ASSERT_TRUE(jx::box::register_package_type(env.program(), data));
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) GTEST_SKIP() << "no desktop-file-validate";
    const std::string cmd = "desktop-file-validate '" + (data / jx::box::kInstallerDesktopFile).string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// ---- Restart ----------------------------------------------------------------

// ---- The site's pages --------------------------------------------------------

TEST(ShellSitePages, HomeAndCataloguePagesFollowTheSiteAddress) {
    jx::box::SiteAccess s;
    // With no site_url set, home_page gives an empty string.
    EXPECT_EQ(s.home_page(), "");  // no site address: no page
    s.site_url = [](const std::string& path) { return "http://base.test" + path; };
    EXPECT_EQ(s.home_page(), "http://base.test/wothome/html/help/");
    EXPECT_EQ(s.catalogue_page(jx::Region::China), "http://base.test/wot");
    EXPECT_EQ(s.catalogue_page(jx::Region::Asia), "http://base.test/plus/list.php?tid=14");
}

// Only the exact form "--restart-delay=N" with a plain number counts, from any position in the
// list: 2, 3 and 15 are taken, 0 gives 0, while 99, -1, "2;rm", an empty value and the
// space-separated form all give 0.
TEST(ShellRestart, ReadsOnlyItsOwnArgumentWithASaneDelay) {
    const struct {
        std::vector<std::string> args;
        int delay;
    } cases[] = {
        {{}, 0},
        {{"--restart-delay=2"}, 2},
        {{"--restart-delay=15"}, 15},
        {{"x", "--restart-delay=3"}, 3},
        {{"--restart-delay=0"}, 0},
        {{"--restart-delay=99"}, 0},
        {{"--restart-delay=-1"}, 0},
        {{"--restart-delay=2;rm"}, 0},
        {{"--restart-delay="}, 0},
        {{"--restart-delay 2"}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(jx::box::restart_delay_from_arguments(c.args), c.delay);
}

TEST(ShellRestart, StartsTheBoxOfTheProgramFolderWithTheDelayAsOneArgument) {
    ShellEnv env;
    const auto records = env.root() / "records";
    std::filesystem::create_directories(records);
    // The recorder program writes its arguments into this folder, found through
    // JX_ARGV_RECORD_DIR.
    env.set("JX_ARGV_RECORD_DIR", records.string());
    // No box file: nothing happens and the caller goes on.
    EXPECT_FALSE(jx::box::start_restarted_box(0));

    ASSERT_TRUE(jxtest::install_recorder(env.program() / "JX_box"));
    // A delay of 0 or a negative one is sent as 2 seconds, a positive one as given, always as one
    // argument.
    for (const auto& [seconds, expected] : {std::pair{0, "--restart-delay=2"}, std::pair{-4, "--restart-delay=2"},
                                            std::pair{5, "--restart-delay=5"}}) {
        // The old record is removed first, so wait_for_record can only see the one from this
        // start.
        std::filesystem::remove(records / "JX_box.args");
        ASSERT_TRUE(jx::box::start_restarted_box(seconds));
        const auto args = jxtest::wait_for_record(records / "JX_box.args");
        ASSERT_TRUE(args.has_value());
        EXPECT_EQ(*args, std::vector<std::string>{expected});
    }
}

// ---- Self-update check --------------------------------------------------------

struct FakeSite {
    // values holds the site's answers; calls logs each request as "GET key" or "HEAD", in order,
    // so tests can check which reads happened and in what sequence.
    std::map<std::string, std::string> values;
    bool reachable = true;
    std::vector<std::string> calls;

    // The lambdas capture this, so the FakeSite must outlive the SiteAccess it returns;
    // run_update_check keeps it by reference for that reason.
    jx::box::SiteAccess access() {
        jx::box::SiteAccess s;
        s.version_value = [this](const std::string& key) {
            calls.push_back("GET " + key);
            auto it = values.find(key);
            return it == values.end() ? std::string() : it->second;
        };
        s.site_reachable = [this] {
            calls.push_back("HEAD");
            return reachable;
        };
        s.site_url = [](const std::string& path) { return "http://site.test" + path; };
        return s;
    }
};

struct UpdateRun {
    SelfUpdateOutcome outcome;
    std::vector<jx::ScriptedMessageBoxes::Shown> boxes;
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::vector<std::string> opened;
    int repairs = 0;
};

UpdateRun run_update_check(FakeSite& site, const std::filesystem::path& program, std::vector<jx::MsgAnswer> answers,
                           bool start_works = true) {
    jx::ScriptedMessageBoxes boxes;
    for (auto a : answers) boxes.push_answer(a);
    jx::set_message_boxes(&boxes);
    UpdateRun run;
    jx::box::SelfUpdateContext ctx;
    ctx.site = site.access();
    ctx.program_folder = program;
    ctx.box_version = "2.8.9.3";
    // start_works decides what each start reports, so a failed launch can be tried without a real
    // program.
    ctx.start_program = [&](const std::filesystem::path& p, const std::vector<std::string>& a) {
        run.started.push_back({p.string(), a});
        return start_works;
    };
    ctx.open_url = [&](const std::string& u) { run.opened.push_back(u); };
    ctx.dns_repair = [&] { ++run.repairs; };
    run.outcome = jx::box::self_update_check(ctx);
    run.boxes = boxes.shown();
    jx::set_message_boxes(nullptr);
    return run;
}

TEST(ShellSelfUpdate, EqualVersionsGoOnAfterOneGetAndOneHead) {
    ShellEnv env;
    FakeSite site;
    site.values["version/jxbbh"] = "2.8.9.3";
    auto run = run_update_check(site, env.program(), {});
    EXPECT_EQ(run.outcome, SelfUpdateOutcome::GoOn);
    // The version is read before the reachability check, and equal versions read nothing further.
    EXPECT_EQ(site.calls, (std::vector<std::string>{"GET version/jxbbh", "HEAD"}));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(run.started.empty());
}

TEST(ShellSelfUpdate, ANewerVersionHandsOverWithSixArguments) {
    for (const char* newest : {"2.9.0.0", "2.8.10", "3"}) {
        ShellEnv env;
        jxtest::write_bytes(env.program() / "Update", "");
        FakeSite site;
        site.values = {{"version/jxbbh", newest}, {"version/jxnew", "修复 \"下载\" 问题"}, {"version/update", "http://u/x.zip"}};
        auto run = run_update_check(site, env.program(), {});
        EXPECT_EQ(run.outcome, SelfUpdateOutcome::End) << newest;
        ASSERT_EQ(run.started.size(), 1u);
        EXPECT_EQ(run.started[0].first, (env.program() / "Update").string());
        // The six arguments are the own version, the newest, the site's release notes as given, a
        // display name, "JX_box" and the update link.
        EXPECT_EQ(run.started[0].second, (std::vector<std::string>{"2.8.9.3", newest, "修复 \"下载\" 问题",
                                                                    "Tarvel坦克世界盒子", "JX_box", "http://u/x.zip"}));
        EXPECT_TRUE(run.boxes.empty());
        // Release notes and update link are read only after the site proved reachable.
        EXPECT_EQ(site.calls, (std::vector<std::string>{"GET version/jxbbh", "HEAD", "GET version/jxnew",
                                                         "GET version/update"}));
    }
}

// Without an Update file one box asks; Yes opens the build's download page once and No opens
// nothing, the outcome is End either way and nothing is started.
TEST(ShellSelfUpdate, MissingUpdaterAsksAndOffersTheDownloadPage) {
    for (auto answer : {jx::MsgAnswer::Yes, jx::MsgAnswer::No}) {
        ShellEnv env;
        FakeSite site;
        site.values["version/jxbbh"] = "3.0";
        auto run = run_update_check(site, env.program(), {answer});
        EXPECT_EQ(run.outcome, SelfUpdateOutcome::End);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].kind, 36);
        EXPECT_EQ(run.boxes[0].title, "缺少升级程序");
        EXPECT_EQ(run.boxes[0].text,
                  (env.program() / "Update").string() + " 升级程序不存在无法升级，\r\n是否重新下载Tarvel盒子？");
        EXPECT_EQ(run.opened.size(), answer == jx::MsgAnswer::Yes ? 1u : 0u);
        if (!run.opened.empty()) {
            EXPECT_EQ(run.opened[0], jx::build::kBoxDownloadPage);
        }
        EXPECT_TRUE(run.started.empty());
    }
}

TEST(ShellSelfUpdate, AnUpdaterThatCannotStartIsReportedLikeAMissingOne) {
    ShellEnv env;
    jxtest::write_bytes(env.program() / "Update", "");
    FakeSite site;
    site.values["version/jxbbh"] = "3.0";
    // The Update file exists but its start reports failure: one start is tried, then the same box
    // as for a missing updater follows.
    auto run = run_update_check(site, env.program(), {jx::MsgAnswer::No}, /*start_works=*/false);
    EXPECT_EQ(run.outcome, SelfUpdateOutcome::End);
    EXPECT_EQ(run.started.size(), 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].title, "缺少升级程序");
}

// An unreachable site brings one box; No ends with no repair, Yes runs dns_repair once and asks
// for a Restart, and in both cases no updater starts even though the site's version is newer.
TEST(ShellSelfUpdate, UnreachableSiteAsksTheDnsQuestion) {
    const struct {
        jx::MsgAnswer answer;
        SelfUpdateOutcome outcome;
        int repairs;
    } cases[] = {{jx::MsgAnswer::No, SelfUpdateOutcome::End, 0}, {jx::MsgAnswer::Yes, SelfUpdateOutcome::Restart, 1}};
    for (const auto& c : cases) {
        ShellEnv env;
        jxtest::write_bytes(env.program() / "Update", "");
        FakeSite site;
        site.reachable = false;
        site.values["version/jxbbh"] = "9.9";
        auto run = run_update_check(site, env.program(), {c.answer});
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.repairs, c.repairs);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0].kind, 36);
        EXPECT_EQ(run.boxes[0].text, "服务器连接失败！修复DNS劫持可能解决此问题，是否立即修复？");
        EXPECT_EQ(run.boxes[0].title, "网络连接失败");
        EXPECT_TRUE(run.started.empty());  // never an update from an unreachable site
    }
}

// ---- Process functions --------------------------------------------------------

TEST(ShellProcessFunctions, FindIgnoresCaseUnlessExactAndEndStopsOnlyTheFirst) {
    ShellEnv env;
    // The process id in the name keeps two runs of this suite from seeing each other's processes.
    const std::string name = "JxShellProbe" + std::to_string(::getpid()) + ".exe";
    jxtest::FakeProcess first(env.root() / name), second(env.root() / name);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());

    std::string lower = name;
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(jx::box::find_process(name));
    EXPECT_TRUE(jx::box::find_process(lower));
    EXPECT_TRUE(jx::box::find_process(name, /*exact=*/true));
    // Exact matching keeps case: the lowercased name is no longer found.
    EXPECT_FALSE(jx::box::find_process(lower, /*exact=*/true));

    EXPECT_TRUE(jx::box::end_process(lower));
    // One of the two has ended; the other still runs.
    for (int i = 0; i < 100 && first.running() && second.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one still runs, so end_process stopped only the first match.
    EXPECT_NE(first.running(), second.running());
    EXPECT_TRUE(jx::box::find_process(name));

    EXPECT_TRUE(jx::box::end_process(name));
    for (int i = 0; i < 100 && (first.running() || second.running()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(jx::box::find_process(name));
    // With nothing left, end_process reports false.
    EXPECT_FALSE(jx::box::end_process(name));  // nothing left to end
}

// ---- Shutdown ----------------------------------------------------------------

TEST(ShellShutdown, SignsOutOnlyWhenAutomaticSignInIsExactlyFalse) {
    // Only the stored word exactly "假" signs out; "真", "false", an empty value and a missing one
    // send nothing.
    const struct {
        const char* value;
        bool signs_out;
    } cases[] = {{"假", true}, {"真", false}, {nullptr, false}, {"", false}, {"false", false}};
    for (const auto& c : cases) {
        ShellEnv env;
        // The server has no routes, so the sign-out request is answered 404 but still logged;
        // JXBOX_SITE_BASE points site_url at it.
        jxtest::RecordingServer server;
        env.set("JXBOX_SITE_BASE", server.base());
        if (c.value) jx::write_setting("用户", "自动登录", c.value);
        // The first argument is null; the other two send requests and build addresses with the
        // site client.
        jx::box::shutdown_steps(
            nullptr, [](const std::string& url) { return jx::site::http_request(url); },
            [](const std::string& path) { return jx::site::site_url(path); });
        const auto requests = server.requests();
        if (c.signs_out) {
            ASSERT_EQ(requests.size(), 1u) << c.value;
            EXPECT_EQ(requests[0], "GET /user/index_do.php?fmdo=login&dopost=exit");
        } else {
            EXPECT_TRUE(requests.empty()) << (c.value ? c.value : "(missing)");
        }
    }
}

}  // namespace

namespace {

// ---- Internet cache -------------------------------------------------------------

TEST(ShellInternetCache, EmptiesTheCacheFilesAndKeepsFoldersAndCookies) {
    ShellEnv env;
    const auto cache = jx::box::web_cache_folder();
    const auto storage = jx::box::web_storage_folder();
    // Cache and storage folders are siblings, so clearing one must not touch the other.
    ASSERT_EQ(cache.parent_path(), storage.parent_path());
    jxtest::write_bytes(cache / "Cache" / "Cache_Data" / "data_0", "cached");
    jxtest::write_bytes(cache / "Cache" / "index", "index");
    jxtest::write_bytes(storage / "Cookies", "the sign-in");
    const auto outside = env.root() / "outside.txt";
    jxtest::write_bytes(outside, "not ours");
    std::filesystem::create_symlink(outside, cache / "Cache" / "link");
    std::filesystem::create_directory_symlink(env.root(), cache / "dirlink");

    // Four entries go: data_0, index, the file link and the folder link, each link removed as a
    // link and not followed; folders and the Cookies file stay.
    EXPECT_EQ(jx::box::clear_internet_cache(cache), 4);
    EXPECT_FALSE(std::filesystem::exists(cache / "Cache" / "index"));
    EXPECT_FALSE(std::filesystem::exists(cache / "Cache" / "Cache_Data" / "data_0"));
    EXPECT_FALSE(std::filesystem::is_symlink(cache / "dirlink"));
    EXPECT_TRUE(std::filesystem::is_directory(cache / "Cache" / "Cache_Data"));  // folders stay
    EXPECT_EQ(jxtest::read_bytes(storage / "Cookies"), "the sign-in");
    EXPECT_EQ(jxtest::read_bytes(outside), "not ours");  // links are not followed
    EXPECT_TRUE(std::filesystem::exists(env.root() / "program"));
    // No cache yet: nothing to do.
    EXPECT_EQ(jx::box::clear_internet_cache(env.root() / "missing"), 0);
}

}  // namespace
