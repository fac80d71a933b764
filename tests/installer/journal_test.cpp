// The operation journal of a game folder, in process: hostile journals,
// undo of an install against registries as the box and older versions write
// them, and an uninstall finished by the next start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "common/fs/files.h"
#include "common/package/journal.h"
#include "common/package/registry.h"
#include "common/package/registry_edit.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"

using jxtest::read_bytes;
using jxtest::write_bytes;
namespace stdfs = std::filesystem;
namespace journal = jx::journal;
using Outcome = journal::Recovery::Outcome;

namespace {

// A registry in the exact layout the box writes (also on Windows): GBK text
// under the UTF-8 declaration, CRLF, one tab per level.
std::string windows_registry(const std::string& game) {
    // The name is GBK bytes and Url holds an escaped ampersand. Summary is a self-closing tag, and
    // Image is an absolute path inside the game folder. The tests compare the saved registry with
    // this text byte for byte, so an undo must restore exactly this layout.
    const std::string name = jx::utf8_to_gbk("坦克插件");
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<jxwList>";
    // Each literal is copied into a std::string so it can be joined with +.
    for (const std::string id : {"a", "b"}) {
        s += "\r\n\t<Package>\r\n\t\t<ID>" + id + "</ID>\r\n\t\t<Type>0</Type>\r\n\t\t<Name>" + name +
             "</Name>\r\n\t\t<Version>1.24.0.1</Version>\r\n\t\t<Author>7</Author>\r\n\t\t<Url>x &amp; y</Url>"
             "\r\n\t\t<Summary/>\r\n\t\t<Image>" + game + "res_jxw/images/" + id + ".jpg</Image>"
             "\r\n\t\t<FileList>\r\n\t\t\t<File>res_mods\\1.24.0.1\\" + id + ".txt</File>\r\n\t\t</FileList>\r\n\t</Package>";
    }
    return s + "\r\n</jxwList>";
}

// Differs from the box's records in its name, "new", and author, "8", so a restored registry is
// told apart from the new one. Its second file lies in a folder that does not exist yet, which an
// undo must remove again.
jx::registry::Record record(const std::string& id, const std::string& game) {
    jx::registry::Record r;
    r.id = id;
    r.type = "0";
    r.name = "new";
    r.version = "1.24.0.1";
    r.author = "8";
    r.image = game + "res_jxw/images/" + id + ".jpg";
    r.files = {"res_mods\\1.24.0.1\\" + id + ".txt", "res_mods\\1.24.0.1\\new\\n.txt"};
    return r;
}

}  // namespace

TEST(Journal, InstallCutShortLeavesRegistryAndFilesAsTheyWere) {
    struct Case {
        const char* label;
        bool registry_there;
    } cases[] = {{"registry written by the box", true}, {"no registry yet", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        jxtest::TempDir dir;
        const stdfs::path game = dir / "game";
        const std::string g = game.string() + "/";
        const stdfs::path v = game / "res_mods/1.24.0.1";
        write_bytes(v / "a.txt", "old a");
        write_bytes(game / "res_jxw/images/a.jpg", "old picture");
        const std::string reg_bytes = windows_registry(g);
        if (c.registry_there) write_bytes(game / "res_jxw/list.xml", reg_bytes);
        {
            journal::Session session(game);
            ASSERT_TRUE(session.locked());
            // Creating the session takes the lock and looks for a journal; with none, there is
            // nothing to recover.
            EXPECT_EQ(session.recovered().outcome, Outcome::Nothing);
            jx::registry::Registry reg;
            reg.open(game, true);
            // find gives the record's 1-based index, and 0 stands for absent. That choice decides
            // between Update and Install and becomes old_index.
            const int k = reg.find("a").value_or(0);
            EXPECT_EQ(k, c.registry_there ? 1 : 0);
            journal::Plan plan;
            plan.op = k ? journal::Op::Update : journal::Op::Install;
            plan.id = "a";
            // writes must name every path the work will create or replace, including new/n.txt in
            // a folder not made yet, before begin records the journal.
            plan.writes = {v / "a.txt", v / "new/n.txt", game / "res_jxw/images/a.jpg"};
            plan.old_index = k;
            plan.new_record = record("a", g);
            ASSERT_TRUE(session.begin(plan, reg));
            // The work done in full (files replaced by rename, as the
            // installer writes them), the registry saved, but no commit: the
            // session undoes it as the next start would.
            ASSERT_TRUE(jx::fs::write_file_atomic(v / "a.txt", "new a"));
            write_bytes(v / "new/n.txt", "n");
            ASSERT_TRUE(jx::fs::write_file_atomic(game / "res_jxw/images/a.jpg", "new picture"));
            // An update removes the old record and appends the new one, the same order the
            // installer uses, so the undo faces a registry whose records have moved.
            if (k) reg.remove(k);
            reg.append(*plan.new_record);
            ASSERT_TRUE(reg.save(game));
        }
        EXPECT_EQ(read_bytes(v / "a.txt"), "old a");
        EXPECT_EQ(read_bytes(game / "res_jxw/images/a.jpg"), "old picture");
        EXPECT_FALSE(stdfs::exists(v / "new"));  // the folder it made, empty again, is gone
        // Without a registry before the install, the undo leaves no list.xml at all rather than an
        // empty one.
        EXPECT_EQ(stdfs::exists(game / "res_jxw/list.xml"), c.registry_there);
        if (c.registry_there) {
            EXPECT_EQ(read_bytes(game / "res_jxw/list.xml"), reg_bytes);
        }
        EXPECT_FALSE(stdfs::exists(game / "res_jxw/journal"));
    }
}

// Only a planned path followed by .jxcopy or .tmp, then digits, an underscore and digits, counts
// as a write's temporary. The kept list tries a name not in the plan, missing digits, a letter in
// place of digits, a suffix after the digits, a different word, and a path behind a link.
TEST(Journal, TemporaryFilesOfWritesCutShortGoWithTheUndo) {
    jxtest::TempDir dir;
    const stdfs::path game = dir / "game";
    const stdfs::path v = game / "res_mods/1.24.0.1";
    write_bytes(v / "a.txt", "old a");
    write_bytes(dir / "outside/x.txt", "outside");
    stdfs::create_directory_symlink(dir / "outside", v / "link");
    // Names like a temporary's but of no file of the plan, or not of that
    // form, stay; so does anything behind a link.
    const std::vector<stdfs::path> kept = {v / "other.txt.jxcopy8375_1", v / "a.txt.jxcopy", v / "a.txt.jxcopy1_x",
                                           v / "a.txt.jxcopy1_2.bak", v / "a.txt.bak8375_1",
                                           dir / "outside/x.txt.jxcopy1_1"};
    for (const auto& p : kept) write_bytes(p, "keep");
    {
        journal::Session session(game);
        jx::registry::Registry reg;
        reg.open(game, true);
        journal::Plan plan;
        plan.id = "a";
        // big/f1431.bin lies in a folder that does not exist yet, so the undo must also remove the
        // folder the copy created.
        plan.writes = {v / "a.txt", v / "big/f1431.bin", game / "res_jxw/images/a.jpg"};
        ASSERT_TRUE(session.begin(plan, reg));
        // Cut short while copying and writing: each file still under a
        // temporary name beside the one it replaces or creates.
        write_bytes(v / "big/f1431.bin.jxcopy8375_363", "half a copy");
        write_bytes(v / "a.txt.jxcopy8375_12", "new a");
        write_bytes(game / "res_jxw/images/a.jpg.tmp8375_0", "picture");
    }
    EXPECT_EQ(read_bytes(v / "a.txt"), "old a");
    EXPECT_FALSE(stdfs::exists(v / "a.txt.jxcopy8375_12"));
    EXPECT_FALSE(stdfs::exists(v / "big"));  // its temporary gone, the folder the install made is empty again
    EXPECT_FALSE(stdfs::exists(game / "res_jxw/images/a.jpg.tmp8375_0"));
    for (const auto& p : kept) EXPECT_EQ(read_bytes(p), "keep") << p;
    EXPECT_FALSE(journal::journal_left(game));

    // A journal left by a run that died, one of its paths behind the link.
    write_bytes(game / "res_jxw/journal/journal", "jxjournal 1\nop install\nid a\nregistry absent\nold-index 0\n"
                                                  "C res_mods/1.24.0.1/link/x.txt\n"
                                                  "C res_mods/1.24.0.1/n.txt\n"
                                                  "end\n");
    // The temporary of the journal's second C entry; its final file n.txt was never renamed into
    // place.
    write_bytes(v / "n.txt.jxcopy9_9", "new n");
    // The entry through the link is refused and counted in refused, and the other entry is the one
    // file counted in files. Nothing is done outside the game folder.
    const journal::Recovery r = journal::recover(game);
    EXPECT_EQ(r.outcome, Outcome::Undone);
    EXPECT_EQ(r.refused, 1);
    EXPECT_EQ(r.files, 1);
    EXPECT_FALSE(stdfs::exists(v / "n.txt.jxcopy9_9"));
    EXPECT_EQ(read_bytes(dir / "outside/x.txt"), "outside");
    EXPECT_EQ(read_bytes(dir / "outside/x.txt.jxcopy1_1"), "keep");
}

TEST(Journal, UninstallKilledHalfwayIsFinishedByTheNextStart) {
    jxtest::TempDir dir;
    const stdfs::path game = dir / "game";
    const std::string g = game.string() + "/";
    const stdfs::path v = game / "res_mods/1.24.0.1";
    write_bytes(game / "res_jxw/list.xml", windows_registry(g));
    for (const char* f : {"a.txt", "b.txt"}) write_bytes(v / f, f);
    write_bytes(game / "res_jxw/images/a.jpg", "pa");
    {
        journal::Session session(game);
        jx::registry::Registry reg;
        reg.open(game, false);
        journal::Plan plan;
        plan.op = journal::Op::Uninstall;
        plan.id = "a";
        // deletes lists what the uninstall removes, and old_index 1 is a's place in the registry.
        // Only the picture is deleted before the session ends without commit.
        plan.deletes = {game / "res_jxw/images/a.jpg", v / "a.txt"};
        plan.old_index = 1;
        ASSERT_TRUE(session.begin(plan, reg));
        ASSERT_TRUE(jx::fs::delete_file(game / "res_jxw/images/a.jpg"));
        // Killed here: the journal stays for the next start.
    }
    ASSERT_TRUE(journal::journal_left(game));
    const journal::Recovery r = journal::recover(game);
    EXPECT_EQ(r.outcome, Outcome::Finished);
    EXPECT_EQ(r.id, "a");
    // files is 1 because only a.txt was left to delete when recovery ran.
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(journal::describe(r), "已完成上次中断的插件卸载。");
    EXPECT_FALSE(stdfs::exists(v / "a.txt"));
    EXPECT_EQ(read_bytes(v / "b.txt"), "b.txt");
    jx::registry::Registry reg;
    ASSERT_EQ(reg.open(game, false), jx::registry::Registry::OpenResult::Opened);
    ASSERT_EQ(reg.count(), 1);
    EXPECT_EQ(reg.field(1, "ID"), "b");
    // The remaining record keeps the box's GBK bytes after the registry is rewritten.
    EXPECT_EQ(reg.field(1, "Name"), jx::utf8_to_gbk("坦克插件"));
    EXPECT_FALSE(journal::journal_left(game));
    // With the journal gone, a second recovery finds nothing to do.
    EXPECT_EQ(journal::recover(game).outcome, Outcome::Nothing);
}

TEST(Journal, PathsOutsideTheGameFolderAreRefusedOnReplay) {
    jxtest::TempDir dir;
    const stdfs::path game = dir / "game";
    write_bytes(dir / "outside/victim.txt", "victim");
    write_bytes(dir / "outside/abs.txt", "abs");
    write_bytes(game / "res_mods/ok.txt", "created by the install");
    stdfs::create_directory_symlink(dir / "outside", game / "res_mods/link");
    const stdfs::path j = game / "res_jxw/journal";
    // A planted saved copy that the R entry below would bring back through the link.
    write_bytes(j / "old/0", "planted");
    write_bytes(j / "journal", "jxjournal 1\nop install\nid x\nregistry present\nold-index 0\n"
                               "C ../outside/victim.txt\n"
                               "C " + (dir / "outside/abs.txt").string() + "\n"
                               "C res_mods/link/victim.txt\n"
                               "R 0 res_mods/link/victim.txt\n"
                               "C res_mods/./../../outside/victim.txt\n"
                               "C res_mods\\..\\..\\outside\\victim.txt\n"
                               "F ../outside\n"
                               "C res_mods/ok.txt\n"
                               "end\n");
    const journal::Recovery r = journal::recover(game);
    EXPECT_EQ(r.outcome, Outcome::Undone);
    // Seven entries are refused: a ../ path, an absolute path, a C entry and the R entry through
    // the link, ./ mixed with .., .. written with backslashes, and the F entry. Only
    // res_mods/ok.txt is handled: as a file the install created, it is deleted.
    EXPECT_EQ(r.refused, 7);
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(read_bytes(dir / "outside/victim.txt"), "victim");
    EXPECT_EQ(read_bytes(dir / "outside/abs.txt"), "abs");
    EXPECT_TRUE(stdfs::is_directory(dir / "outside"));
    EXPECT_FALSE(stdfs::exists(game / "res_mods/ok.txt"));
    EXPECT_FALSE(stdfs::exists(j));
}

TEST(Journal, UnreadableJournalIsSetAsideUntouched) {
    jxtest::TempDir dir;
    const stdfs::path game = dir / "game";
    write_bytes(game / "res_mods/keep.txt", "keep");
    // No header at all, a journal without its end line, an unknown op, and a path with an
    // unreadable % escape. Each must be refused as a whole, not half replayed.
    for (const std::string text : {"garbage", "jxjournal 1\nop install\nC res_mods/keep.txt\n",
                                   "jxjournal 1\nop format-disk\nend\n", "jxjournal 1\nop install\nC res%ZZ\nend\n"}) {
        SCOPED_TRACE(text);
        write_bytes(game / "res_jxw/journal/journal", text);
        const journal::Recovery r = journal::recover(game);
        EXPECT_EQ(r.outcome, Outcome::Damaged);
        EXPECT_FALSE(journal::describe(r).empty());
        // The text is set aside byte for byte. Each loop pass replaces the copy the previous pass
        // set aside.
        EXPECT_EQ(read_bytes(game / "res_jxw/journal-damaged/journal"), text);
        EXPECT_EQ(read_bytes(game / "res_mods/keep.txt"), "keep");
        // Once moved aside, the journal no longer counts as left, so later starts do not report it
        // again.
        EXPECT_FALSE(journal::journal_left(game));
    }
}

TEST(Journal, RecoveryWaitsForNoLiveOperation) {
    jxtest::TempDir dir;
    const stdfs::path game = dir / "game";
    write_bytes(game / "res_mods/new.txt", "being written");
    journal::Session session(game);
    jx::registry::Registry reg;
    reg.open(game, true);
    journal::Plan plan;
    plan.id = "x";
    plan.writes = {game / "res_mods/new.txt"};
    ASSERT_TRUE(session.begin(plan, reg));
    // Another program starting now finds the journal of a live operation:
    // it is left alone.
    const pid_t child = ::fork();
    // The child tries to recover while the parent's session holds the lock, and must report Busy.
    // _exit passes the result as the exit code without running the child's copy of the test
    // framework's exit handling.
    if (child == 0) ::_exit(journal::recover(game).outcome == Outcome::Busy ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(journal::journal_left(game));
    // After commit the journal folder is removed and the written file stays as it is; no undo
    // happens.
    EXPECT_TRUE(session.commit());
    EXPECT_FALSE(stdfs::exists(game / "res_jxw/journal"));
    EXPECT_EQ(read_bytes(game / "res_mods/new.txt"), "being written");
}

TEST(Journal, PlanReachingOutsideTheGameFolderIsRefusedBeforeAnythingChanges) {
    jxtest::TempDir dir;
    const stdfs::path game = dir / "game";
    stdfs::create_directories(dir / "outside");
    stdfs::create_directories(game / "res_mods");
    stdfs::create_directory_symlink(dir / "outside", game / "res_mods/link");
    // Three ways out: an absolute path outside the folder, a path through a link inside it, and a
    // .. step. Each is paired with a harmless path, so one bad entry must fail the whole plan.
    for (const stdfs::path& bad : {dir / "outside/x.txt", game / "res_mods/link/x.txt", game / "../elsewhere.txt"}) {
        SCOPED_TRACE(bad.string());
        // Each pass has its own session, so the lock is released before the next one is taken.
        journal::Session session(game);
        jx::registry::Registry reg;
        reg.open(game, true);
        journal::Plan plan;
        plan.id = "x";
        plan.writes = {game / "res_mods/fine.txt", bad};
        EXPECT_FALSE(session.begin(plan, reg));
        // A refused plan leaves not even a journal folder behind.
        EXPECT_FALSE(stdfs::exists(game / "res_jxw/journal"));
    }
}
