/*
 * Tests the installer's run from command line to finished install, along with its helpers for
 * parsing the command line, naming the extraction folder, managing the temp root and supplying the
 * default picture. The fixture puts the program folder and TMPDIR inside a fresh temporary folder,
 * writes the game settings, and builds packages as in-memory zips. Each run goes through
 * InstallRun::start and, when that returns WaitForPlayer, through install. The UI is either FakeUi
 * or a real DetailsWindow. Tests then check the message boxes recorded by ScriptedMessageBoxes,
 * the files under the game folder, the registry and whether the temp root was removed.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <QApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/fs/files.h"
#include "common/package/registry.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "installer/details_window.h"
#include "installer/install_run.h"
#include "jx/build_config.h"
#include "tests/installer/folder_swap_race.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"
#include "tests/support/qt_app.h"

using namespace jx;
using namespace jx::installer;
using jxtest::read_bytes;
using jxtest::write_bytes;
using jxtest::ZipItem;

namespace {

// Records what InstallRun hands to its UI so tests can inspect it afterwards; closing the wait
// window is ignored because no test checks it.
class FakeUi : public InstallerUi {
public:
    // Keeps the detail texts and the raw picture bytes exactly as passed in, so tests compare them
    // directly, e.g. picture equal to "picture-of-p1".
    void fill(const DetailsTexts& t, const std::string& picture) override {
        texts = t;
        this->picture = picture;
    }
    void show_details() override { shown = true; }
    void open_wait_window() override { waited = true; }
    void close_wait_window() override {}
    void close() override { closed = true; }

    DetailsTexts texts;
    std::string picture;
    // All flags start false; tests reset them by assigning a fresh FakeUi before a run whose
    // effects they check.
    bool shown = false, waited = false, closed = false;
};

// Given to every InstallRun as its fallback picture; a package without an image entry gets these
// bytes stored as its picture, as the reinstall test checks.
const std::string kDefaultPicture = "default-picture-bytes";

// A description in GBK with the version placeholder in its file list and summary.
std::string description(const std::string& id, const std::string& files_xml = "",
                        const std::string& extra = "") {
    // The Version element is left empty and the placeholder folder name appears in the summary, so
    // tests can see both replaced by the game version. Any extra elements go just before FileList.
    return utf8_to_gbk("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Package><ID>" + id +
                       "</ID><Name>测试插件</Name><Version></Version><Author>2026-12-01</Author>"
                       "<Url><![CDATA[http://site/down/1.html]]></Url><Summary><![CDATA[适用于版本]]></Summary>" +
                       extra + "<FileList>" + files_xml + "</FileList></Package>");
}

std::string own_package(const std::string& id, const std::string& payload = "v1") {
    return jxtest::make_zip({
        {"jxwinfo", description(id, "<File Name=\"res_mods\\版本\\gui\\" + id + ".xml\"/>")},
        {"jxwimg.jpg", "picture-of-" + id},
        {utf8_to_gbk("Files/res_mods/版本/gui/" + id + ".xml"), payload},
        {"Files/.svn/entries", "skipped"},
    });
}

class InstallRunTest : public ::testing::Test {
protected:
    // Points the program folder, and so config.ini, at dir/prog, and points TMPDIR at dir/tmp so
    // troot() matches where runs create their folders. Message boxes go to the scripted recorder
    // instead of a screen.
    void SetUp() override {
        platform::set_program_folder(dir / "prog");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::create_directories(dir / "tmp");
        use_installer_settings();
        set_message_boxes(&boxes);
    }
    // Detaches the recorder before the fixture, and with it boxes, is destroyed.
    void TearDown() override {
        set_message_boxes(nullptr);
        platform::set_program_folder({});
        unsetenv("TMPDIR");
    }

    // An empty folder argument means the default dir/game with a trailing slash. So set_game("",
    // "") still names a game folder but leaves the version empty, which start reports as a missing
    // version.
    void set_game(const std::string& folder = "", const std::string& version = "1.24.0.0") {
        SettingsFile s(dir / "prog/Config/config.ini");
        s.write_setting("worldoftanks", "server", "china");
        s.write_setting("游戏", "游戏路径", folder.empty() ? (dir / "game").string() + "/" : folder);
        s.write_setting("游戏", "游戏版本", version);
    }

    // Writes the package bytes to dir/name and returns the path in the string form that the args
    // expect.
    std::string pkg(const std::string& name, const std::string& bytes) {
        auto p = dir / name;
        write_bytes(p, bytes);
        return p.string();
    }

    // Uses a new InstallRun for each call. install runs only when start asked for the player, just
    // as the install button would, so runs that end early or finish inside start are left as they
    // are.
    InstallRun::Next run(const std::vector<std::string>& args) {
        InstallRun r(ui, kDefaultPicture);
        auto next = r.start(args);
        if (next == InstallRun::Next::WaitForPlayer) r.install();
        return next;
    }

    // Formats each shown box as "kind|title|text", so a single vector comparison checks the
    // content, the order and the number of boxes.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : boxes.shown()) out.push_back(std::to_string(s.kind) + "|" + s.title + "|" + s.text);
        return out;
    }

    // This user's private temp folder holds the temp root.
    std::filesystem::path troot() const { return dir / "tmp" / ("tarvel-box-" + std::to_string(geteuid())) / "res_jxw_tmp"; }

    // Opens the registry kept in the game folder so tests can read records by 1-based index.
    registry::Registry registry() {
        registry::Registry reg;
        reg.open(dir / "game", false);
        return reg;
    }

    // Members are built in this order, so dir exists before SetUp uses it and outlives boxes and
    // ui.
    jxtest::TempDir dir;
    ScriptedMessageBoxes boxes;
    FakeUi ui;
};

}  // namespace

// One InstallRun is reused across four starts. Each returns End after a single box, and the boxes
// come in the order the checks run: game folder, version, package argument, argument count.
TEST_F(InstallRunTest, StartChecksInTheirOrder) {
    InstallRun r(ui, kDefaultPicture);
    // No settings file at all: the installer's reads create it, and the
    // missing game folder is reported first.
    EXPECT_EQ(r.start({"x.jxw"}), InstallRun::Next::End);
    // The reads alone create config.ini, GBK-encoded with CRLF line ends, holding empty keys.
    EXPECT_EQ(read_bytes(dir / "prog/Config/config.ini"),
              utf8_to_gbk("[worldoftanks]\r\nserver=\r\n[亚服]\r\n游戏路径=\r\n游戏版本=\r\n"));

    // The folder is set but the version is empty, so the second check fails, here with no
    // arguments at all.
    set_game("", "");
    EXPECT_EQ(r.start({}), InstallRun::Next::End);
    // With full settings and no arguments, the package-format prompt is shown.
    set_game();
    EXPECT_EQ(r.start({}), InstallRun::Next::End);
    // Six arguments, one more than the command-line form accepts, give the argument error.
    EXPECT_EQ(r.start({"a", "0", "0", "0", "0", "6"}), InstallRun::Next::End);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "48|提示|请使用主程序选择游戏目录！",
                           std::string("16|信息：|无法获取最新游戏版本号！请联系QQ:") + build::kSupportQQ,
                           "64|提示|请指定Tarvel插件【.jxw】格式！",
                           "0|信息：|传入参数错误！",
                       }));
    EXPECT_TRUE(ui.closed);
}

// With no mode argument the details window is shown first, and the install follows the simulated
// click.
TEST_F(InstallRunTest, NormalInstallShowsDetailsThenInstallsAndKeepsThePackage) {
    set_game();
    auto p = pkg("demo.jxw", own_package("p1"));
    EXPECT_EQ(run({p}), InstallRun::Next::WaitForPlayer);
    EXPECT_TRUE(ui.shown);
    EXPECT_EQ(ui.texts.name, "名称：测试插件");
    // An empty Version element is displayed, and stored, as the game version.
    EXPECT_EQ(ui.texts.version, "版本：1.24.0.0");  // empty Version shows the game version
    EXPECT_EQ(ui.texts.author, "更新：2026-12-01");
    EXPECT_EQ(ui.texts.summary, "适用于1.24.0.0");
    EXPECT_EQ(ui.picture, "picture-of-p1");

    // The placeholder folder becomes the version folder, and the .svn entry is skipped.
    EXPECT_EQ(read_bytes(dir / "game/res_mods/1.24.0.0/gui/p1.xml"), "v1");
    EXPECT_FALSE(std::filesystem::exists(dir / "game/.svn"));
    // The package picture is copied to res_jxw/images/<ID>.jpg, and that full path is recorded in
    // the Image field.
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/images/p1.jpg"), "picture-of-p1");
    auto reg = registry();
    ASSERT_EQ(reg.count(), 1);
    EXPECT_EQ(reg.field(1, "Version"), "1.24.0.0");
    EXPECT_EQ(reg.field(1, "Summary"), utf8_to_gbk("适用于1.24.0.0"));
    EXPECT_EQ(reg.field(1, "Image"), (dir / "game/res_jxw/images/p1.jpg").string());
    // Entries are stored with backslashes and with the version already substituted.
    EXPECT_EQ(reg.file_entry(1, 1), "res_mods\\1.24.0.0\\gui\\p1.xml");
    // In this mode the package file stays, and the temp root is removed once the run ends.
    EXPECT_TRUE(std::filesystem::exists(p));
    EXPECT_FALSE(std::filesystem::exists(troot()));
    EXPECT_EQ(texts(), std::vector<std::string>{"64|提示|安装完成！"});
}

// Each case reinstalls ID p1 with a given mode argument and show setting. The table gives whether
// the window appears, whether the package file survives, and which boxes the second run shows.
// Mode 1 deletes the package and reports an update. Mode 2 is silent. Mode 3, like no mode with
// show setting "1", asks about reinstalling and keeps the file.
TEST_F(InstallRunTest, ModesDecideWindowQuestionReportAndPackageFile) {
    struct Case {
        std::vector<std::string> extra_args;
        std::string show_setting;
        bool window;
        bool package_kept;
        std::vector<std::string> boxes_after_reinstall;
    } cases[] = {
        {{"1"}, "", false, false, {"64|提示|更新完成！"}},
        {{"2"}, "", false, false, {}},
        {{"2", "0"}, "0", false, false, {}},
        {{"3"}, "", false, true, {"33|信息：|这个插件您已经安装过了！您是否重复安装？", "64|提示|安装完成！"}},
        {{}, "1", false, true, {"33|信息：|这个插件您已经安装过了！您是否重复安装？", "64|提示|安装完成！"}},
    };
    for (const auto& c : cases) {
        // Both folders are wiped so no settings or records carry over from the previous case.
        std::filesystem::remove_all(dir / "game");
        std::filesystem::remove_all(dir / "prog");
        set_game();
        // The first three cases write an empty show setting.
        SettingsFile(dir / "prog/Config/config.ini").write_setting("安装", "显示类型", c.show_setting);
        // First install, then the same ID again in the mode under test.
        run({pkg("first.jxw", own_package("p1", "old")), "2"});
        boxes.clear();
        // A fresh FakeUi makes shown reflect only the second run.
        ui = FakeUi();
        auto p = pkg("second.jxw", own_package("p1", "new"));
        std::vector<std::string> args{p};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        run(args);
        SCOPED_TRACE(c.extra_args.empty() ? "show setting 1" : c.extra_args[0]);
        EXPECT_EQ(ui.shown, c.window);
        EXPECT_EQ(std::filesystem::exists(p), c.package_kept);
        EXPECT_EQ(texts(), c.boxes_after_reinstall);
        // The same ID replaces its record instead of adding one, and the new payload wins.
        EXPECT_EQ(registry().count(), 1);
        EXPECT_EQ(read_bytes(dir / "game/res_mods/1.24.0.0/gui/p1.xml"), "new");
    }
}

TEST_F(InstallRunTest, ReinstallRemovesOldFilesButNotBlockedOnesAndMovesRecordToTheEnd) {
    set_game();
    // Lists a third entry that climbs out of the game folder with two parent steps, but ships only
    // a1 and a2.
    auto a = jxtest::make_zip({
        {"jxwinfo", description("a", "<File Name=\"res_mods\\版本\\a1.txt\"/><File Name=\"res_mods\\版本\\a2.txt\"/>"
                                     "<File Name=\"..\\..\\outside.txt\"/>")},
        {utf8_to_gbk("Files/res_mods/版本/a1.txt"), "1"},
        {utf8_to_gbk("Files/res_mods/版本/a2.txt"), "2"},
    });
    run({pkg("a.jxw", a), "2"});
    run({pkg("b.jxw", own_package("b")), "2"});
    // The player blocked a2; a file outside the game folder carries the entry's name.
    std::filesystem::rename(dir / "game/res_mods/1.24.0.0/a2.txt", dir / "game/res_mods/1.24.0.0/a2.txt_bak");
    write_bytes(dir / "outside.txt", "must stay");

    // Cancel keeps everything as it was.
    boxes.push_answer(MsgAnswer::Cancel);
    const std::string before = read_bytes(dir / "game/res_jxw/list.xml");
    // No mode argument, and ID a is already recorded, so the reinstall question comes up.
    run({pkg("a2.jxw", jxtest::make_zip({{"jxwinfo", description("a")}}))});
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/list.xml"), before);
    EXPECT_TRUE(std::filesystem::exists(dir / "game/res_mods/1.24.0.0/a1.txt"));
    EXPECT_FALSE(std::filesystem::exists(troot()));

    // OK replaces the record: old files deleted, the blocked one untouched.
    boxes.push_answer(MsgAnswer::Ok);
    run({pkg("a3.jxw", jxtest::make_zip({{"jxwinfo", description("a")}}))});
    EXPECT_FALSE(std::filesystem::exists(dir / "game/res_mods/1.24.0.0/a1.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "game/res_mods/1.24.0.0/a2.txt_bak"));
    EXPECT_EQ(read_bytes(dir / "outside.txt"), "must stay");
    auto reg = registry();
    // The replaced record moves to the end, so b, installed second, is now first.
    ASSERT_EQ(reg.count(), 2);
    EXPECT_EQ(reg.field(1, "ID"), "b");
    EXPECT_EQ(reg.field(2, "ID"), "a");
    // The new package has no picture, so the default bytes are stored under a.jpg.
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/images/a.jpg"), kDefaultPicture);
}

// A record whose entries name files inside res_jxw, in mixed case, must not make a reinstall
// delete them.
TEST_F(InstallRunTest, AReinstallDeletesNothingBelowTheRegistryFolderThroughARecordEntry) {
    set_game();
    // Installing q first gives res_jxw/images a picture owned by another package.
    run({pkg("q.jxw", own_package("q")), "2"});
    // A record whose entries name the registry's folder: another plug-in's
    // picture, the journal's folder, the registry itself.
    run({pkg("p.jxw", jxtest::make_zip({{"jxwinfo", description("p", "<File Name=\"res_jxw\\images\\q.jpg\"/>"
                                                                     "<File Name=\"RES_JXW\\list.lock\"/>"
                                                                     "<File Name=\"res_jxw\\list.xml\"/>")}}))});
    // Recording p is enough to set up the test: its package carries no files, only entries.
    ASSERT_TRUE(registry().find("p").has_value());
    const auto lock = dir / "game/res_jxw/list.lock";
    ASSERT_TRUE(std::filesystem::exists(lock));
    // The lock's inode is kept so the later check can tell a file that was kept from one that was
    // deleted and recreated.
    struct stat lock_before {};
    ::stat(lock.c_str(), &lock_before);

    boxes.clear();
    // Reinstalling p in mode 2 walks the old record's entries for deletion. None of them may touch
    // res_jxw, and no boxes appear.
    run({pkg("p2.jxw", own_package("p")), "2"});
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/images/q.jpg"), "picture-of-q");
    struct stat lock_after {};
    ASSERT_EQ(::stat(lock.c_str(), &lock_after), 0);
    EXPECT_EQ(lock_after.st_ino, lock_before.st_ino);
    auto reg = registry();
    // q's record and picture survive next to p's replaced record.
    EXPECT_EQ(reg.count(), 2);
    EXPECT_TRUE(reg.find("q").has_value());
}

// Covers both placeholder roots, a clash with the real version folder, foreign .wbp packages and
// type 7.
TEST_F(InstallRunTest, PackageTypesAndTheVersionFolders) {
    set_game();
    // Both placeholder folders name the game version's folder.
    auto both = jxtest::make_zip({
        {"jxwinfo", description("both")},
        {"Files/res_mods/版本/r.txt", "r", true},
        {"Files/mods/版本/m.txt", "m", true},
    });
    // Both res_mods/<placeholder> and mods/<placeholder> become the version folder.
    run({pkg("both.jxw", both), "2"});
    EXPECT_TRUE(std::filesystem::exists(dir / "game/res_mods/1.24.0.0/r.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "game/mods/1.24.0.0/m.txt"));
    // No folder with the placeholder name is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "game/mods/版本"));
    // A package that also holds the version's own folder cannot have its
    // placeholder renamed: not installed, rather than installed elsewhere.
    auto clash = jxtest::make_zip({
        {"jxwinfo", description("clash")},
        {"Files/res_mods/版本/c.txt", "c", true},
        {"Files/res_mods/1.24.0.0/d.txt", "d", true},
    });
    boxes.clear();
    // The clash fails with the install error, and no record is written for it.
    run({pkg("clash.jxw", clash), "2"});
    EXPECT_EQ(texts(), std::vector<std::string>{"16|错误提示：|安装失败！"});
    EXPECT_FALSE(registry().find("clash").has_value());

    // A foreign package alone on the command line: type 1, files under res_mods/<version>.
    auto wbp = jxtest::make_zip({
        {"wbpinfo", description("w1")},
        {"wbpimg.jpg", "wbp-picture"},
        {"Files/gui/w.xml", "w"},
    });
    // Fresh UI, because this run shows the details window.
    ui = FakeUi();
    // A .wbp given alone reads wbpinfo and wbpimg.jpg, shows a different prefix on the author
    // label, and puts Files/ below res_mods/<version>.
    run({pkg("foreign.wbp", wbp)});
    EXPECT_EQ(ui.texts.author, "作者：2026-12-01");
    EXPECT_EQ(read_bytes(dir / "game/res_mods/1.24.0.0/gui/w.xml"), "w");
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/images/w1.jpg"), "wbp-picture");
    // Record 2, because the clash package was never recorded.
    EXPECT_EQ(registry().field(2, "Type"), "1");

    // With a mode given, a .wbp is taken as an own package; type 7 copies nothing.
    run({pkg("again.wbp", jxtest::make_zip({{"wbpinfo", description("w2")}, {"Files/x.txt", "x"}})), "2"});
    // With a mode argument, type defaults to 0 and Files/ maps straight onto the game folder.
    EXPECT_EQ(registry().field(3, "Type"), "0");
    EXPECT_TRUE(std::filesystem::exists(dir / "game/x.txt"));
    // Arguments are mode 2, show 0 and type 7. The package is recorded with type 7, but its files
    // are not copied.
    run({pkg("seven.jxw", jxtest::make_zip({{"jxwinfo", description("s7")}, {"Files/seven.txt", "x"}})), "2", "0", "7"});
    EXPECT_EQ(registry().field(4, "Type"), "7");
    EXPECT_FALSE(std::filesystem::exists(dir / "game/seven.txt"));
}

namespace {
// A package whose one file is `size` zero bytes, deflated (libzip): a small
// download that would unpack to far more than its size.
std::string deflated_package(const std::filesystem::path& where, const std::string& info, size_t size) {
    // On any libzip open failure the function returns an empty string, which the bad-package loop
    // treats as the missing-file case.
    int err = 0;
    zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return {};
    // libzip reads buffer sources only at zip_close, so the data must outlive that call; a static
    // string lives on after the function returns.
    static const std::string zeros(size, '\0');
    zip_file_add(z, "jxwinfo", zip_source_buffer(z, info.data(), info.size(), 0), ZIP_FL_OVERWRITE);
    zip_file_add(z, "Files/res_mods/big.bin", zip_source_buffer(z, zeros.data(), zeros.size(), 0), ZIP_FL_OVERWRITE);
    zip_close(z);
    // The finished archive is read back so it can be written to bad.jxw like the other cases.
    return read_bytes(where);
}
}  // namespace

// Each bad package must give exactly one format-error box and leave the registry bytes and the
// temp root as they were.
TEST_F(InstallRunTest, BadPackagesAreRefusedAndNothingIsWritten) {
    set_game();
    // A good install first, so the registry exists and there is something to compare against.
    run({pkg("ok.jxw", own_package("keep")), "2"});
    const std::string reg_before = read_bytes(dir / "game/res_jxw/list.xml");
    // The truncated case keeps only the first 60 bytes. The zip-bomb case holds 256 MiB of zeros
    // that deflate to a small file. An empty byte string means the package file is deleted.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"not a zip", "plain text"},
        {"truncated", own_package("t").substr(0, 60)},
        {"no description", jxtest::make_zip({{"Files/a.txt", "a"}})},
        {"empty description", jxtest::make_zip({{"jxwinfo", ""}})},
        {"parent entry", jxtest::make_zip({{"jxwinfo", description("evil")}, {"Files/../../../evil.txt", "x"}})},
        {"unsafe id", jxtest::make_zip({{"jxwinfo", description("../../evil")}, {"Files/a.txt", "a"}})},
        {"unpacks far past its size", deflated_package(dir / "bomb.zip", description("bomb"), 256u << 20)},
        {"missing file", ""},
    };
    for (const auto& [label, bytes] : bad) {
        boxes.clear();
        std::string p = (dir / "bad.jxw").string();
        if (bytes.empty()) std::filesystem::remove(p);
        else write_bytes(p, bytes);
        // Mode 2 keeps boxes for success silent, so only the error box is expected.
        run({p, "2"});
        EXPECT_EQ(texts(), std::vector<std::string>{"16|错误提示：|插件包格式错误！"}) << label;
        EXPECT_EQ(read_bytes(dir / "game/res_jxw/list.xml"), reg_before) << label;
        EXPECT_FALSE(std::filesystem::exists(troot())) << label;
    }
    // Neither the escaping entry nor the unsafe-ID package left a file anywhere.
    EXPECT_FALSE(std::filesystem::exists(dir / "evil.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "game/a.txt"));
}

// A registry that does not parse is left byte for byte as it was, yet the package files are still
// copied.
TEST_F(InstallRunTest, UnreadableRegistryStaysAsItIsWhileFilesAreInstalled) {
    set_game();
    write_bytes(dir / "game/res_jxw/list.xml", "<jxwList><broken");
    run({pkg("p.jxw", own_package("p")), "2"});
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/list.xml"), "<jxwList><broken");
    EXPECT_EQ(read_bytes(dir / "game/res_mods/1.24.0.0/gui/p.xml"), "v1");
}

// Existing folders and files are matched regardless of case: upper-case P.XML is overwritten and
// no lower-case res_mods is created.
TEST_F(InstallRunTest, FilesLandInExistingFoldersWhateverTheirCase) {
    set_game();
    std::filesystem::create_directories(dir / "game/RES_MODS/1.24.0.0/GUI");
    write_bytes(dir / "game/RES_MODS/1.24.0.0/GUI/P.XML", "old");
    run({pkg("p.jxw", own_package("p")), "2"});
    EXPECT_EQ(read_bytes(dir / "game/RES_MODS/1.24.0.0/GUI/P.XML"), "v1");
    EXPECT_FALSE(std::filesystem::exists(dir / "game/res_mods"));
}

// The arguments after the package are mode, show and type. Values that are not numbers read as 0,
// a fraction keeps its whole part ("1.9" gives 1), a negative value stays, and a fifth argument is
// ignored. With only the package given, ".wbp" anywhere in it gives type 1.
TEST(InstallerCommandLine, Forms) {
    struct Case {
        std::vector<std::string> args;
        int mode, show, type;
    } cases[] = {
        {{"a.jxw"}, 0, 0, 0},
        {{"a.wbp"}, 0, 0, 1},
        {{"a.wbp.jxw"}, 0, 0, 1},  // ".wbp" anywhere in the path
        {{"a.wbp", "0"}, 0, 0, 0},
        {{"a", "1", "2"}, 1, 2, 0},
        {{"a", "2", "1", "1"}, 2, 1, 1},
        {{"a", "x", "1.9", "-3", "5"}, 0, 1, -3},
    };
    for (const auto& c : cases) {
        auto cl = parse_command_line(c.args);
        // The message shows the argument count, to tell cases apart on failure.
        EXPECT_EQ(cl.mode, c.mode) << c.args.size();
        EXPECT_EQ(cl.show, c.show) << c.args.size();
        EXPECT_EQ(cl.type, c.type) << c.args.size();
    }
    // The folder is named after the package file without its last extension, so .wbp and .jxw give
    // the same name; a name of ".." becomes "_".
    EXPECT_EQ(extraction_folder("/t", "/x/y/插件.v2.jxw"), std::filesystem::path("/t/插件.v2"));
    EXPECT_EQ(extraction_folder("/t", "/x/y/插件.v2.wbp"), extraction_folder("/t", "/x/y/插件.v2.jxw"));
    EXPECT_EQ(extraction_folder("/t", "/x/.."), std::filesystem::path("/t/_"));
}

// Runs that end remove the shared temp root whenever it is empty; one that
// starts meanwhile still gets its folder. Here another "run" ends as fast as
// it can, removing the empty root, while folders are made in it.
TEST(InstallerTempRoot, ARunGetsItsFolderWhileOthersRemoveTheEmptyRoot) {
    // Checks that make_run_folder survives the root vanishing between its steps.
    jxtest::TempDir dir;
    const auto root = dir / "res_jxw_tmp";
    std::atomic<bool> stop{false};
    std::atomic<long> removed{0};
    // Spins until stop, removing the root whenever it is empty, and counts each success.
    std::thread other([&] {
        while (!stop) {
            if (remove_empty_temp_root(root)) ++removed;
        }
    });
    int failed = 0;
    // Each folder is removed at once, so the root is empty most of the time and the other thread
    // keeps deleting it.
    for (int i = 0; i < 3000; ++i) {
        const auto run = make_run_folder(root);
        // A run fails if it gets an empty path, a path that is not a folder, or a folder that is
        // not directly below root.
        if (run.empty() || !std::filesystem::is_directory(run) || run.parent_path() != root) {
            ++failed;
            continue;
        }
        ::rmdir(run.c_str());
    }
    stop = true;
    other.join();
    EXPECT_EQ(failed, 0);
    // At least one removal shows the race was actually exercised.
    EXPECT_GT(removed.load(), 0);  // the root did vanish under the runs
    // An empty root gives an empty path instead of a folder somewhere else.
    EXPECT_TRUE(make_run_folder("").empty());
    // A root that cannot be made (a file on its way) ends the tries.
    write_bytes(dir / "a-file", "x");
    // A root whose parent is a file can never be made, so make_run_folder gives up and returns
    // empty instead of retrying forever.
    EXPECT_TRUE(make_run_folder(dir / "a-file" / "res_jxw_tmp").empty());
}

TEST(InstallerPicture, DefaultPictureIsAJpeg) {
    // Making the default picture needs a live Qt application.
    jxtest::ScopedQtApp app;
    const std::string jpeg = default_picture_jpeg();
    ASSERT_GT(jpeg.size(), 1000u);
    // More than 1000 bytes that begin with the JPEG start bytes.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
}

// The close button after start installs nothing, and a 10 MiB file triggers the wait window that a
// small package does not.
TEST_F(InstallRunTest, CloseButtonInstallsNothingAndLargePackagesGetTheWaitWindow) {
    set_game();
    InstallRun r(ui, kDefaultPicture);
    // start alone unpacks into a run folder directly below the temp root, in a subfolder named
    // after the package file.
    ASSERT_EQ(r.start({pkg("small.jxw", own_package("s"))}), InstallRun::Next::WaitForPlayer);
    EXPECT_FALSE(ui.waited);
    EXPECT_EQ(r.run_folder().parent_path(), troot());
    EXPECT_TRUE(std::filesystem::exists(r.run_folder() / "small/jxwinfo"));
    // Closing ends the run: the UI is closed, the temp root is removed, no registry is created and
    // no box is shown.
    r.close_button();
    EXPECT_TRUE(ui.closed);
    EXPECT_FALSE(std::filesystem::exists(troot()));
    EXPECT_FALSE(std::filesystem::exists(dir / "game/res_jxw/list.xml"));
    EXPECT_TRUE(boxes.shown().empty());

    ui = FakeUi();
    // 10485760 bytes is 10 MiB, and the whole file must arrive at the game root.
    auto big = jxtest::make_zip({{"jxwinfo", description("big")}, {"Files/big.bin", std::string(10485760, 'x')}});
    run({pkg("big.jxw", big), "2"});
    EXPECT_TRUE(ui.waited);
    EXPECT_EQ(std::filesystem::file_size(dir / "game/big.bin"), 10485760u);
}

// A description that is not well-formed XML still gives the ID, an empty entry list, and an
// install of the package files.
TEST_F(InstallRunTest, DescriptionThatIsNotXmlGivesAnEmptyFileListAndStaleFilesAreIgnored) {
    set_game();
    // Files left below the temp root by an interrupted run.
    write_bytes(troot() / "plain/Files/stale.txt", "stale");
    write_bytes(troot() / "run-OLD123/plain/Files/stale.txt", "stale");
    run({pkg("plain.jxw", jxtest::make_zip({{"jxwinfo", "<ID>plain</ID><Name>n</Name><FileList><File"},
                                            {"Files/new.txt", "n"}})),
         "2"});
    auto reg = registry();
    ASSERT_EQ(reg.count(), 1);
    EXPECT_EQ(reg.entry_count(1), 0);
    // The record is written with an empty FileList element.
    EXPECT_NE(read_bytes(dir / "game/res_jxw/list.xml").find("<FileList/>"), std::string::npos);
    EXPECT_EQ(read_bytes(dir / "game/new.txt"), "n");
    // The stale file is not installed, because this run unpacks only into its own new run folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "game/stale.txt"));
    // Another run's folder (or what looks like one) is not this run's to delete.
    EXPECT_EQ(read_bytes(troot() / "run-OLD123/plain/Files/stale.txt"), "stale");
}

// Uses the real window: start shows it, and a window-manager close removes the temp root without
// installing anything.
TEST_F(InstallRunTest, DetailsWindowShowsThePackageAndAWindowManagerCloseCleansUp) {
    jxtest::ScopedQtApp app;
    set_game();
    DetailsWindow window;
    InstallRun r(window, default_picture_jpeg());
    window.set_run(&r);
    ASSERT_EQ(r.start({pkg("shown.jxw", own_package("shown"))}), InstallRun::Next::WaitForPlayer);
    EXPECT_TRUE(window.isVisible());
    // Fixed window size and label geometry; the labels are found by their object names.
    EXPECT_EQ(window.size(), QSize(610, 330));
    auto* label = window.findChild<QLabel*>(QString::fromUtf8("透明标签_名称"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8("名称：测试插件"));
    EXPECT_EQ(label->geometry(), QRect(317, 31, 290, 24));
    EXPECT_TRUE(std::filesystem::exists(troot()));

    // Calling the base close sends the close event without going through the close button.
    window.QWidget::close();  // as the window manager would
    EXPECT_TRUE(window.closed());
    EXPECT_FALSE(std::filesystem::exists(troot()));
    EXPECT_FALSE(std::filesystem::exists(dir / "game/res_jxw/list.xml"));
}

// Each of these version strings is treated like a missing version, so nothing is created under the
// game folder or outside it.
TEST_F(InstallRunTest, VersionThatIsNotOnePlainFolderNameCountsAsMissing) {
    for (const std::string version : {"../x", "../../outside", "..", "a/b", "a\\b"}) {
        boxes.clear();
        set_game("", version);
        // Arguments are mode 2, show 0 and type 1, so the version check is the only thing that
        // stops the run.
        run({pkg("p.jxw", own_package("p")), "2", "0", "1"});
        EXPECT_EQ(texts(), std::vector<std::string>{std::string("16|信息：|无法获取最新游戏版本号！请联系QQ:") +
                                                    build::kSupportQQ})
            << version;
        EXPECT_FALSE(std::filesystem::exists(dir / "game/res_jxw")) << version;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "outside"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST_F(InstallRunTest, FailedCopyStopsTheUpdateAndKeepsOldRecordAndPackage) {
    // The update brings gui/p.xml (replacing the old one) and extra/e.txt.
    auto update = [&] {
        return jxtest::make_zip({
            {"jxwinfo", description("p", "<File Name=\"res_mods\\版本\\gui\\p.xml\"/><File Name=\"res_mods\\版本\\extra\\e.txt\"/>")},
            {utf8_to_gbk("Files/res_mods/版本/gui/p.xml"), "new"},
            {utf8_to_gbk("Files/res_mods/版本/extra/e.txt"), "e"},
        });
    };
    const std::filesystem::path v = dir / "game/res_mods/1.24.0.0";
    struct Case {
        const char* label;
        std::function<void()> arrange;
        bool old_file_kept;
    } cases[] = {
        {"every write fails", [] { fs::set_copy_hook([](auto&, auto&) { return false; }); }, true},
        {"a file where the package has a folder", [&] { write_bytes(v / "extra", "a file"); }, false},
        {"a folder where the package has a file", [&] { std::filesystem::create_directories(v / "extra/e.txt"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(dir / "game");
        set_game();
        // The old install with payload "old" gives the registry and the files a known earlier
        // state.
        run({pkg("old.jxw", own_package("p", "old")), "2"});
        const std::string reg_before = read_bytes(dir / "game/res_jxw/list.xml");
        boxes.clear();
        c.arrange();
        const std::string p = pkg("update.jxw", update());
        // Mode 1, which deletes the package after a successful update.
        run({p, "1"});
        // The hook is cleared before any check can stop the loop, so later cases and tests copy
        // normally.
        fs::set_copy_hook({});
        EXPECT_EQ(texts(), std::vector<std::string>{"16|错误提示：|安装失败！"});
        // On failure even mode 1 keeps the package, and the registry and old picture stay as
        // before.
        EXPECT_TRUE(std::filesystem::exists(p));
        EXPECT_EQ(read_bytes(dir / "game/res_jxw/list.xml"), reg_before);
        EXPECT_EQ(read_bytes(dir / "game/res_jxw/images/p.jpg"), "picture-of-p");
        if (c.old_file_kept) {
            EXPECT_EQ(read_bytes(v / "gui/p.xml"), "old");
        }
        // Whatever was written, each file is whole: no half copies lying about.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "game"))
            EXPECT_EQ(e.path().filename().string().find(".jxcopy"), std::string::npos) << e.path();
        EXPECT_FALSE(std::filesystem::exists(troot()));
        EXPECT_TRUE(ui.closed);
    }
}

// Each case plants something at this user's temp folder that the run must refuse: open
// permissions, a symbolic link, or another owner.
TEST_F(InstallRunTest, ForeignOrOpenTempFolderIsRefused) {
    // The same folder troot() is built below.
    const auto mine = dir / "tmp" / ("tarvel-box-" + std::to_string(geteuid()));
    struct Case {
        const char* label;
        std::function<void()> arrange;
    } cases[] = {
        {"group and world writable", [&] { std::filesystem::create_directory(mine); ::chmod(mine.c_str(), 0777); }},
        {"a symbolic link", [&] {
             std::filesystem::create_directories(dir / "elsewhere");
             ::chmod((dir / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir / "elsewhere", mine);
         }},
        {"owned by someone else", [&] {
             std::filesystem::create_directory(mine);
             ::chmod(mine.c_str(), 0700);
             // Without root chown fails, so the folder is removed and the check below skips the
             // case.
             if (::chown(mine.c_str(), 65534, 65534) != 0) std::filesystem::remove(mine);
         }},
    };
    set_game();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(mine);
        c.arrange();
        // symlink_status does not follow the link, so the link case counts as present.
        if (!std::filesystem::exists(std::filesystem::symlink_status(mine))) continue;  // chown needs root
        boxes.clear();
        run({pkg("p.jxw", own_package("p")), "2"});
        EXPECT_EQ(texts(), std::vector<std::string>{"16|错误提示：|安装失败！"});
        // The install fails without creating a temp root there or through the link, and no
        // registry is written.
        EXPECT_FALSE(std::filesystem::exists(mine / "res_jxw_tmp"));
        EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/res_jxw_tmp"));
        EXPECT_FALSE(std::filesystem::exists(dir / "game/res_jxw/list.xml"));
    }
}

// Markup in every package text must appear literally, with each label set to plain text.
TEST_F(InstallRunTest, PackageTextsAreShownAsWrittenNotAsMarkup) {
    jxtest::ScopedQtApp app;
    set_game();
    // A UTF-8 description with no declaration. Its fields hold child elements and CDATA that look
    // like HTML.
    const std::string desc = "<Package><ID>rich</ID><Name><b>bold</b></Name><Version><i>2</i></Version>"
                             "<Author><u>me</u></Author><Url><a href=\"x\">l</a></Url>"
                             "<Summary><![CDATA[<img src=\"missing.png\"><h1>big</h1>]]></Summary><FileList/></Package>";
    DetailsWindow window;
    InstallRun r(window, default_picture_jpeg());
    window.set_run(&r);
    ASSERT_EQ(r.start({pkg("rich.jxw", jxtest::make_zip({{"jxwinfo", desc}}))}), InstallRun::Next::WaitForPlayer);
    const std::pair<const char*, const char*> expected[] = {
        {"透明标签_名称", "名称：<b>bold</b>"},
        {"透明标签_版本", "版本：<i>2</i>"},
        {"透明标签_作者", "更新：<u>me</u>"},
        {"透明标签_链接地址", "<a href=\"x\">l</a>"},
        {"透明标签_简介信息", "<img src=\"missing.png\"><h1>big</h1>"},
    };
    for (const auto& [object, text] : expected) {
        auto* label = window.findChild<QLabel*>(QString::fromUtf8(object));
        ASSERT_NE(label, nullptr) << object;
        // Plain text format keeps Qt from rendering the markup or loading the image it names.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << object;
        EXPECT_EQ(label->text(), QString::fromUtf8(text)) << object;
    }
    // Closing cleans up the run folder.
    r.close_button();
}

// Clicks that arrive while the copy runs must neither start a second install nor stop the first.
TEST_F(InstallRunTest, CloseAndSecondInstallClickDuringTheCopyWaitForIt) {
    jxtest::ScopedQtApp app;
    set_game();
    std::vector<ZipItem> items{{"jxwinfo", description("slow")}};
    // Twenty files, so the copy hook runs twenty times.
    for (int i = 0; i < 20; ++i) items.push_back({"Files/slow/f" + std::to_string(i) + ".txt", std::to_string(i)});
    DetailsWindow window;
    InstallRun r(window, default_picture_jpeg());
    window.set_run(&r);
    ASSERT_EQ(r.start({pkg("slow.jxw", jxtest::make_zip(items))}), InstallRun::Next::WaitForPlayer);
    auto* install = window.findChild<QAbstractButton*>(QString::fromUtf8("图形按钮_安装"));
    auto* close = window.findChild<QAbstractButton*>(QString::fromUtf8("图形按钮_close"));
    ASSERT_TRUE(install && close);

    // At the first file copied, the player clicks install again, clicks close
    // and closes the window from the window manager; each reaches the window
    // as an event while the copy is under way.
    int copies = 0;
    bool busy_seen = false, install_enabled = true;
    // On the first copy only, the clicks are sent from the GUI thread. They run directly if the
    // copy is on that thread; otherwise a blocking queued call makes the copying thread wait until
    // they are done.
    fs::set_copy_hook([&](auto&, auto&) {
        if (copies++ == 0) {
            auto clicks = [&] {
                busy_seen = window.busy();
                install_enabled = install->isEnabled();
                QTest::mouseClick(install, Qt::LeftButton);
                QTest::mouseClick(close, Qt::LeftButton);
                window.QWidget::close();
            };
            if (QThread::currentThread() == app.thread()) clicks();
            else QMetaObject::invokeMethod(&window, clicks, Qt::BlockingQueuedConnection);
        }
        return true;
    });
    // This click starts the install; the hook sends the extra clicks while it is under way.
    QTest::mouseClick(install, Qt::LeftButton);
    fs::set_copy_hook({});

    // The window reported busy and had disabled the install button during the copy.
    EXPECT_TRUE(busy_seen);
    EXPECT_FALSE(install_enabled);
    // All twenty copies finished, with one record, one completion box, and then the window closed
    // and the temp root removed.
    EXPECT_EQ(copies, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(read_bytes(dir / ("game/slow/f" + std::to_string(i) + ".txt")), std::to_string(i)) << i;
    EXPECT_EQ(registry().count(), 1);
    EXPECT_EQ(texts(), std::vector<std::string>{"64|提示|安装完成！"});
    EXPECT_TRUE(window.closed());
    EXPECT_FALSE(std::filesystem::exists(troot()));
}

TEST_F(InstallRunTest, AFolderSwappedForALinkWhileInstallsRunLeadsNothingOut) {
    // Each round reinstalls "p": its files replace the last round's, and the
    // file only the last round had (r0 or r1) is deleted as the old record's.
    auto package = [&](int round) {
        // Even and odd rounds alternate between r0 and r1, so each reinstall deletes the file that
        // only the previous round had.
        const std::string r = "r" + std::to_string(round % 2) + ".xml";
        return jxtest::make_zip({
            {"jxwinfo", description("p", "<File Name=\"res_mods\\版本\\gui\\a.xml\"/>"
                                         "<File Name=\"res_mods\\版本\\gui\\sub\\c.xml\"/>"
                                         "<File Name=\"res_mods\\版本\\gui\\" + r + "\"/>")},
            {utf8_to_gbk("Files/res_mods/版本/gui/a.xml"), "a of round " + std::to_string(round)},
            {utf8_to_gbk("Files/res_mods/版本/gui/sub/c.xml"), "c of round " + std::to_string(round)},
            {utf8_to_gbk("Files/res_mods/版本/gui/" + r), r + " of round " + std::to_string(round)},
        });
    };
    // Outside the game, a folder holding the very names the installs write
    // and delete.
    const std::filesystem::path outside = dir / "outside";
    // The outside folder holds every name the installs write or delete, so any write or delete
    // that reaches it changes the snapshot.
    for (const char* name : {"a.xml", "sub/c.xml", "r0.xml", "r1.xml"}) write_bytes(outside / name, std::string("outside ") + name);
    // The snapshot is taken once, and every later state of outside must equal it.
    const auto outside_before = jxtest::tree_snapshot(outside);
    set_game();
    const std::filesystem::path gui = dir / "game/res_mods/1.24.0.0/gui";
    run({pkg("p.jxw", package(1)), "2"});
    ASSERT_EQ(read_bytes(gui / "r1.xml"), "r1.xml of round 1");

    {
        // The swapper works on gui and outside from start() to stop(). A positive swaps()
        // afterwards shows the race was actually exercised.
        jxtest::FolderSwapper swapper(gui, outside);
        swapper.start();
        // 150 reinstalls, each followed by a check that outside is unchanged. Installs may fail
        // while the swapper runs.
        for (int round = 2; round < 152; ++round) {
            run({pkg("p.jxw", package(round)), "2"});
            ASSERT_EQ(jxtest::tree_snapshot(outside), outside_before) << "round " << round;
        }
        swapper.stop();
        EXPECT_GT(swapper.swaps(), 0);
    }
    // Refused or done, every install left the outside folder as it was, and
    // the game's own folder still takes an install.
    EXPECT_EQ(jxtest::tree_snapshot(outside), outside_before);
    boxes.clear();
    // With the swapper stopped, round 200, which is even, must install cleanly and bring back r0.
    run({pkg("p.jxw", package(200)), "2"});
    // gtest builds the failure message only when the check fails, so front() is called only on a
    // non-empty list.
    EXPECT_TRUE(texts().empty()) << texts().front();
    EXPECT_EQ(read_bytes(gui / "a.xml"), "a of round 200");
    EXPECT_EQ(read_bytes(gui / "r0.xml"), "r0.xml of round 200");
    EXPECT_EQ(registry().count(), 1);
    EXPECT_EQ(jxtest::tree_snapshot(outside), outside_before);
}

// Damage that shows only while the files are unpacked (a byte of a late
// entry's data changed, after forty files are in place): the update stops
// there and is undone whole. No temporary file stays beside any target, the
// game folder and the registry are as before, the package is kept, and the
// player is told it is unusable. The same when the damaged entry is one that
// is only checked, not installed (below a folder whose name begins with ".").
TEST_F(InstallRunTest, DamageLateInThePackageUndoesTheWholeUpdate) {
    // About 600 KiB, large enough for a byte flipped 500 KiB in to sit well past the entry's
    // start.
    const std::string late = "LATE" + std::string(600 * 1024, 'L');
    // The damaged entry is either one that gets installed or one below .svn that is only checked.
    for (const std::string& damaged : {utf8_to_gbk("Files/res_mods/版本/more/late.bin"), std::string("Files/.svn/late.bin")}) {
        SCOPED_TRACE(damaged);
        std::filesystem::remove_all(dir / "game");
        set_game();
        run({pkg("old.jxw", own_package("p", "old")), "2"});
        const auto before = jxtest::tree_snapshot(dir / "game");

        std::vector<ZipItem> items{{"jxwinfo", description("p", "<File Name=\"res_mods\\版本\\gui\\p.xml\"/>")},
                                   {"jxwimg.jpg", "picture-of-new-p"},
                                   {utf8_to_gbk("Files/res_mods/版本/gui/p.xml"), "new"}};
        for (int i = 0; i < 40; ++i)
            items.push_back({utf8_to_gbk("Files/res_mods/版本/more/f" + std::to_string(i) + ".txt"), std::to_string(i)});
        items.push_back({damaged, late});
        items.push_back({utf8_to_gbk("Files/res_mods/版本/more/after.txt"), "after"});
        std::string bytes = jxtest::make_zip(items);
        // Finding the entry's first bytes verbatim in the archive requires them to be stored
        // uncompressed; the assert stops the case otherwise.
        const size_t at = bytes.find(late.substr(0, 64));
        ASSERT_NE(at, std::string::npos);
        // Flipping one bit inside the late entry's data leaves the earlier forty files intact, so
        // the damage shows only partway through unpacking.
        bytes[at + 500 * 1024] ^= 1;

        boxes.clear();
        ui = FakeUi();
        const std::string p = pkg("update.jxw", bytes);
        // Mode 1 update: the format error is shown, the game tree matches its earlier snapshot,
        // the package stays and the UI closes.
        run({p, "1"});
        EXPECT_EQ(texts(), std::vector<std::string>{"16|错误提示：|插件包格式错误！"});
        EXPECT_EQ(jxtest::tree_snapshot(dir / "game"), before);
        EXPECT_EQ(read_bytes(dir / "game/res_mods/1.24.0.0/gui/p.xml"), "old");
        EXPECT_TRUE(std::filesystem::exists(p));
        EXPECT_FALSE(std::filesystem::exists(troot()));
        EXPECT_TRUE(ui.closed);
    }
}

// Entries that could not all be unpacked side by side (a file and a folder
// of the same name) make a package as unusable as when it was unpacked into
// a folder first: refused before the details window, nothing written.
TEST_F(InstallRunTest, AFileAndAFolderOfOneNameMakeThePackageUnusable) {
    // Each case has two entries that name one path, once as a file and once as a folder, after
    // backslashes and "." steps are normalised.
    set_game();
    const std::vector<std::vector<ZipItem>> cases = {
        {{"jxwinfo", description("c")}, {"Files/a", "file"}, {"Files/a/b.txt", "below"}},
        {{"jxwinfo", description("c")}, {"Files\\x\\", ""}, {"Files/./x", "file"}},
    };
    for (const auto& items : cases) {
        boxes.clear();
        ui = FakeUi();
        // With no mode the details window would come next, but the package is refused before it:
        // nothing is shown and no game folder is created.
        run({pkg("c.jxw", jxtest::make_zip(items))});
        EXPECT_FALSE(ui.shown);
        EXPECT_EQ(texts(), std::vector<std::string>{"16|错误提示：|插件包格式错误！"});
        EXPECT_FALSE(std::filesystem::exists(dir / "game"));
        EXPECT_FALSE(std::filesystem::exists(troot()));
    }
}
