// The real JXWInstaller killed at points spread over an update of a 300-file
// plug-in, then started once more with another package: the game folder and
// the registry must come out whole. The same run with the journal switched
// off counts what a kill did before it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/package/registry.h"
#include "common/package/registry_edit.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

using jxtest::read_bytes;
using jxtest::write_bytes;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kVersion = "1.24.0.1";

struct Kill {
    std::string at;          // where the first installer dies
    std::string recover_at;  // where the recovering installer dies too ("" none)
};

// The environment that kills the installer at `point`: a point the installer
// passes ("copy:150"), or the moment a file written under a temporary name is
// complete but not yet renamed into place: "copy-temp:n" before the n-th
// copied file's rename, "image-temp" before the picture's.
std::string kill_env(const std::string& point) {
    std::string rename_at;
    // The writers rename by names relative to the opened folder; the package
    // files all end in ".txt", the journal's own files do not.
    if (point.rfind("copy-temp:", 0) == 0) rename_at = ".txt.jxcopy:" + point.substr(10);
    else if (point == "image-temp") rename_at = "big.jpg.jxcopy:0";
    if (rename_at.empty()) return "JXBOX_TEST_KILL_AT=" + point;
    return std::string("LD_PRELOAD='") + JX_KILL_SHIM + "' ASAN_OPTIONS=verify_asan_link_order=0 " +
           "JXBOX_TEST_KILL_AT_RENAME='" + rename_at + "'";
}

// A file a writer was still filling or had not renamed into place yet.
bool write_temporary(const std::string& rel) {
    static const std::regex pattern(R"(\.jxcopy|\.tmp[0-9]+_[0-9]+$)");
    return std::regex_search(rel, pattern);
}

class InstallerKill : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(dir / "tmp");
        jx::SettingsFile s(dir / "prog/Config/config.ini");
        s.write_setting("worldoftanks", "server", "china");
        s.write_setting("游戏", "游戏路径", (dir / "game").string() + "/");
        s.write_setting("游戏", "游戏版本", kVersion);

        // What the game folder holds before any plug-in: the update below
        // overwrites the shared/ files.
        const stdfs::path v = dir / "game/res_mods" / kVersion;
        write_bytes(dir / "game/WorldOfTanks.exe", "exe");
        write_bytes(dir / "game/res_mods/readme.txt", "readme");
        for (int i = 0; i < 10; ++i) write_bytes(v / "shared" / ("s" + std::to_string(i) + ".txt"), "orig" + std::to_string(i));
        before_ = snapshot();

        // Version 1 of "big": f0..f279 and g0..g19, installed whole.
        std::vector<std::pair<std::string, std::string>> v1;
        for (int i = 0; i < 280; ++i) v1.push_back({"big/f" + std::to_string(i) + ".txt", "v1-f" + std::to_string(i)});
        for (int i = 0; i < 20; ++i) v1.push_back({"big/g" + std::to_string(i) + ".txt", "v1-g" + std::to_string(i)});
        make_package(dir / "v1.jxw", "big", "1", v1);
        EXPECT_EQ(run({(dir / "v1.jxw").string(), "2"}, ""), 0);
        v1_ = v1;
        stdfs::copy(dir / "game", dir / "snap", stdfs::copy_options::recursive);
    }

    // An own package whose files go below res_mods/<version>.
    void make_package(const stdfs::path& file, const std::string& id, const std::string& author,
                      const std::vector<std::pair<std::string, std::string>>& files) {
        std::string list;
        std::vector<jxtest::ZipItem> items;
        for (const auto& [name, bytes] : files) {
            std::string entry = name;
            for (char& c : entry) c = c == '/' ? '\\' : c;
            list += "<File Name=\"res_mods\\版本\\" + entry + "\"/>";
            items.push_back({jx::utf8_to_gbk("Files/res_mods/版本/" + name), bytes});
        }
        items.push_back({"jxwinfo", jx::utf8_to_gbk("<Package><ID>" + id + "</ID><Name>n</Name><Author>" + author +
                                                    "</Author><Url></Url><Summary></Summary><FileList>" + list +
                                                    "</FileList></Package>")});
        write_bytes(file, jxtest::make_zip(items));
    }

    // Runs the installer; the exit code, or 128 + the signal that ended it.
    int run(const std::vector<std::string>& args, const std::string& env) {
        std::string cmd = "exec env -u XDG_RUNTIME_DIR -u JXBOX_TEST_KILL_AT -u JXBOX_TEST_KILL_AT_RENAME "
                          "-u JXBOX_TEST_NO_JOURNAL " + env +
                          " JXBOX_PROGRAM_FOLDER='" + (dir / "prog").string() + "' TMPDIR='" + (dir / "tmp").string() +
                          "' JXBOX_MSGBOX_LOG='" + (dir / "boxes.log").string() + "' '" +
                          (jxtest::bin_dir() / "JXWInstaller").string() + "'";
        for (const auto& a : args) cmd += " '" + a + "'";
        const int status = std::system(cmd.c_str());
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Every file below the game folder by its path there, with its bytes;
    // the registry's own files left out.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        const stdfs::path game = dir / "game";
        for (auto it = stdfs::recursive_directory_iterator(game); it != stdfs::recursive_directory_iterator(); ++it) {
            if (it->is_directory()) continue;
            const std::string rel = it->path().lexically_relative(game).generic_string();
            if (rel == "res_jxw/list.xml" || rel == "res_jxw/list.lock") continue;
            files[rel] = read_bytes(it->path());
        }
        return files;
    }

    // What is wrong with the game folder: an unreadable registry, a file no
    // record lists that was not there before (a writer's temporary file above
    // all), a file that was there before changed, a file a record lists that
    // is gone.
    std::vector<std::string> inconsistencies() const {
        std::vector<std::string> bad;
        jx::registry::Registry reg;
        if (reg.open(dir / "game", false) != jx::registry::Registry::OpenResult::Opened) {
            bad.push_back("registry does not parse");
            return bad;
        }
        const stdfs::path game = dir / "game";
        std::set<std::string> listed;
        for (const auto& rec : jx::registry::all_records(reg)) {
            auto add = [&](const std::optional<stdfs::path>& p, const std::string& what) {
                if (!p) return bad.push_back(rec.id + ": unusable entry " + what);
                const std::string rel = p->lexically_relative(game).generic_string();
                listed.insert(rel);
                if (!stdfs::exists(*p)) bad.push_back(rec.id + " lists a missing file: " + rel);
            };
            add(jx::registry::record_image(game, rec.image), rec.image);
            const auto base = jx::registry::base_folder(game, rec.type, kVersion);
            for (const auto& f : rec.files) add(jx::registry::record_file(base, f), f);
        }
        const auto now = snapshot();
        for (const auto& [rel, bytes] : now) {
            if (listed.count(rel) || before_.count(rel)) continue;
            bad.push_back((write_temporary(rel) ? "temporary file left: " : "listed by no record: ") + rel);
        }
        for (const auto& [rel, bytes] : before_) {
            if (listed.count(rel)) continue;
            auto it = now.find(rel);
            if (it == now.end()) bad.push_back("gone: " + rel);
            else if (it->second != bytes) bad.push_back("changed: " + rel);
        }
        return bad;
    }

    struct Outcome {
        bool killed = false;
        std::vector<std::string> bad;
    };

    // The game folder as after version 1, an update to version 2 killed at
    // `kill.at`, then one more installer run with another package.
    Outcome kill_and_restart(const Kill& kill, bool journal) {
        Outcome out;
        stdfs::remove_all(dir / "game");
        stdfs::copy(dir / "snap", dir / "game", stdfs::copy_options::recursive);
        stdfs::remove(dir / "boxes.log");
        // Version 2: f0..f289 rewritten, and the ten shared/ files of the
        // game overwritten (300 files); g0..g19 are deleted as the old
        // version's leftovers.
        std::vector<std::pair<std::string, std::string>> v2;
        for (int i = 0; i < 290; ++i) v2.push_back({"big/f" + std::to_string(i) + ".txt", "v2-f" + std::to_string(i)});
        for (int i = 0; i < 10; ++i) v2.push_back({"shared/s" + std::to_string(i) + ".txt", "v2-s" + std::to_string(i)});
        make_package(dir / "v2.jxw", "big", "2", v2);
        make_package(dir / "other.jxw", "other", "1", {{"other/o.txt", "o"}});
        const std::string off = journal ? "" : "JXBOX_TEST_NO_JOURNAL=1";

        out.killed = run({(dir / "v2.jxw").string(), "2"}, off + " " + kill_env(kill.at)) == 128 + SIGKILL;
        if (!kill.recover_at.empty()) {
            EXPECT_EQ(run({(dir / "other.jxw").string(), "2"}, off + " JXBOX_TEST_KILL_AT=" + kill.recover_at),
                      128 + SIGKILL);
        }
        EXPECT_EQ(run({(dir / "other.jxw").string(), "2"}, off), 0);
        out.bad = inconsistencies();

        jx::registry::Registry reg;
        reg.open(dir / "game", false);
        EXPECT_TRUE(reg.find("other").has_value());
        EXPECT_EQ(read_bytes(dir / "game/res_mods" / kVersion / "other/o.txt"), "o");
        return out;
    }

    // After a recovery: version 1 whole again, its record unchanged, the
    // player told, no journal left.
    void expect_version_1_whole(bool told) {
        jx::registry::Registry reg;
        ASSERT_EQ(reg.open(dir / "game", false), jx::registry::Registry::OpenResult::Opened);
        const auto k = reg.find("big");
        ASSERT_TRUE(k.has_value());
        EXPECT_EQ(reg.field(*k, "Author"), "1");
        EXPECT_EQ(reg.entry_count(*k), 300);
        for (const auto& [name, bytes] : v1_) {
            ASSERT_EQ(read_bytes(dir / "game/res_mods" / kVersion / name), bytes) << name;
        }
        EXPECT_FALSE(stdfs::exists(dir / "game/res_jxw/journal"));
        const std::string told_text = told ? "64|提示|已撤销上次中断的插件更新。\n" : "";
        EXPECT_EQ(read_bytes(dir / "boxes.log"), told_text);
    }

    jxtest::TempDir dir;
    std::map<std::string, std::string> before_;
    std::vector<std::pair<std::string, std::string>> v1_;
};

// After the journal, through the copy (between files and inside a file's
// copy), on the inflating thread in the middle of an entry, after the last
// file is renamed into place, at the image, the old version's deletions,
// before the flush of the game folder's file system and on both sides of the
// registry save.
const std::vector<std::string> kPoints = {
    "journal",  "copy:0",   "copy:1",   "copy:25",  "copy:50",  "copy:75",  "copy:100",
    "copy:125", "copy:150", "copy:175", "copy:200", "copy:225", "copy:250", "copy:275",
    "copy:299", "copy-temp:0", "copy-temp:150", "copy-temp:299", "image-temp", "image",
    "delete:0", "delete:19", "before-save", "after-save",
    "inflate:25", "inflate:150", "inflate:299", "renamed", "before-flush",
};

TEST_F(InstallerKill, UpdateKilledAnywhereIsUndoneAtTheNextStart) {
    ASSERT_TRUE(inconsistencies().empty());
    int reached = 0, bad = 0;
    for (const auto& point : kPoints) {
        SCOPED_TRACE(point);
        const Outcome out = kill_and_restart({point, ""}, true);
        EXPECT_TRUE(out.killed) << "the installer did not reach " << point;
        reached += out.killed ? 1 : 0;
        bad += static_cast<int>(out.bad.size());
        for (const auto& b : out.bad) ADD_FAILURE() << b;
        expect_version_1_whole(true);
    }
    std::cout << "with the journal: kill points tried " << kPoints.size() << ", reached " << reached
              << ", inconsistencies " << bad << std::endl;
    RecordProperty("inconsistencies", bad);
    EXPECT_EQ(reached, static_cast<int>(kPoints.size()));
}

// The same kills with the journal switched off, as the installer was before
// it: the check above finds the half-done work they leave.
TEST_F(InstallerKill, WithoutTheJournalTheSameKillsLeaveHalfDoneWork) {
    int reached = 0, bad = 0, points_bad = 0;
    for (const auto& point : kPoints) {
        SCOPED_TRACE(point);
        const Outcome out = kill_and_restart({point, ""}, false);
        std::cout << "  killed at " << point << ": " << out.bad.size() << " inconsistencies"
                  << (out.bad.empty() ? "" : " (" + out.bad.front() + ", ...)") << std::endl;
        reached += out.killed ? 1 : 0;
        bad += static_cast<int>(out.bad.size());
        points_bad += out.bad.empty() ? 0 : 1;
    }
    std::cout << "without the journal: kill points tried " << kPoints.size() << ", reached " << reached
              << ", inconsistencies " << bad << " at " << points_bad << " points" << std::endl;
    RecordProperty("inconsistencies", bad);
    EXPECT_EQ(reached, static_cast<int>(kPoints.size()));
    // Kills during the copy leave files no record lists and changed game
    // files; kills among the deletions leave a record whose files are gone.
    EXPECT_GE(points_bad, static_cast<int>(kPoints.size()) - 3);
}

// The bytes and names of the installed files reach the disk before the
// registry names the new version: one flush of the game folder's file system
// after the last file is renamed into place, before the registry is written.
TEST_F(InstallerKill, FilesAreFlushedBeforeTheRegistryNamesThem) {
    std::vector<std::pair<std::string, std::string>> v2;
    for (int i = 0; i < 50; ++i) v2.push_back({"big/f" + std::to_string(i) + ".txt", "v2-f" + std::to_string(i)});
    make_package(dir / "v2.jxw", "big", "2", v2);
    const stdfs::path log = dir / "fs.log";
    ASSERT_EQ(run({(dir / "v2.jxw").string(), "2"}, std::string("LD_PRELOAD='") + JX_KILL_SHIM +
                                                        "' ASAN_OPTIONS=verify_asan_link_order=0 JXBOX_TEST_FS_LOG='" +
                                                        log.string() + "'"),
              0);
    std::vector<std::string> lines;
    std::istringstream in(read_bytes(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    long last_file = -1, flush = -1, registry = -1;
    for (long i = 0; i < static_cast<long>(lines.size()); ++i) {
        const std::string& l = lines[static_cast<size_t>(i)];
        if (l.rfind("rename ", 0) == 0 && l.find(".txt.jxcopy") != std::string::npos) last_file = i;
        if (l.rfind("rename list.xml.", 0) == 0) registry = i;
    }
    // The first flush after the last file.
    for (long i = last_file + 1; i < static_cast<long>(lines.size()) && last_file >= 0 && flush < 0; ++i) {
        if (lines[static_cast<size_t>(i)] == "syncfs ") flush = i;
    }
    ASSERT_GE(last_file, 0) << read_bytes(log);
    EXPECT_GT(flush, last_file) << read_bytes(log);
    EXPECT_GT(registry, flush) << read_bytes(log);
    EXPECT_EQ(read_bytes(dir / "game/res_mods" / kVersion / "big/f49.txt"), "v2-f49");
}

TEST_F(InstallerKill, KillWhileKeepingOldBytesOrWhileUndoing) {
    const Kill cases[] = {
        {"old-kept", ""},            // the journal not yet in place: nothing was touched
        {"copy:150", "recover:40"},  // the undo itself killed, then done by the next start
        {"delete:5", "recover:305"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at + " " + c.recover_at);
        const Outcome out = kill_and_restart(c, true);
        EXPECT_TRUE(out.killed);
        for (const auto& b : out.bad) ADD_FAILURE() << b;
        expect_version_1_whole(c.at != "old-kept");
    }
}

}  // namespace
