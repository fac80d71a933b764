// The box's uninstall (as a program without widgets) killed at ten of its
// file deletions, then the recovery the box runs at its next start: the
// plug-in must be either whole or gone, with its record, and the other
// plug-in untouched.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include "common/package/journal.h"
#include "common/package/registry.h"
#include "common/package/registry_edit.h"
#include "tests/support/temp_dir.h"

using jxtest::read_bytes;
using jxtest::write_bytes;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kVersion = "1.24.0.1";

class UninstallKill : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = dir / "game";
        const std::string g = game_.string() + "/";
        jx::registry::Registry reg;
        reg.load("<jxwList/>");
        for (const auto& [id, count] : {std::pair<std::string, int>{"big", 120}, {"keep", 3}}) {
            jx::registry::Record r;
            r.id = id;
            r.type = "0";
            r.name = id;
            r.version = kVersion;
            r.image = g + "res_jxw/images/" + id + ".jpg";
            write_bytes(r.image, "picture " + id);
            for (int i = 0; i < count; ++i) {
                const std::string name = id + "/f" + std::to_string(i) + ".txt";
                r.files.push_back("res_mods\\" + std::string(kVersion) + "\\" + id + "\\f" + std::to_string(i) + ".txt");
                write_bytes(game_ / "res_mods" / kVersion / name, name);
            }
            reg.append(r);
        }
        ASSERT_TRUE(reg.save(game_));
        stdfs::copy(game_, dir / "snap", stdfs::copy_options::recursive);
    }

    int run(const std::string& id, const std::string& env) {
        const std::string cmd = "exec env -u JXBOX_TEST_KILL_AT_DELETE " + env + " '" + JX_UNINSTALL_DRIVER + "' '" +
                                game_.string() + "/' " + kVersion + " " + id + " > '" + (dir / "out.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Files a record lists that are gone, and files of "big" left without
    // its record.
    std::vector<std::string> inconsistencies() const {
        std::vector<std::string> bad;
        jx::registry::Registry reg;
        if (reg.open(game_, false) != jx::registry::Registry::OpenResult::Opened) return {"registry does not parse"};
        std::set<std::string> listed;
        for (const auto& r : jx::registry::all_records(reg)) {
            const auto base = jx::registry::base_folder(game_, r.type, kVersion);
            for (const auto& f : r.files) {
                auto p = jx::registry::record_file(base, f);
                if (!p || !stdfs::exists(*p)) bad.push_back(r.id + " lists a missing file: " + f);
                else listed.insert(p->string());
            }
            auto img = jx::registry::record_image(game_, r.image);
            if (!img || !stdfs::exists(*img)) bad.push_back(r.id + " lists a missing picture");
        }
        if (!reg.find("keep")) bad.push_back("the other plug-in's record is gone");
        const auto big = game_ / "res_mods" / kVersion / "big";
        if (stdfs::exists(big)) {
            for (const auto& e : stdfs::directory_iterator(big)) {
                if (!listed.count(e.path().string())) bad.push_back("listed by no record: " + e.path().string());
            }
        }
        if (!reg.find("big") && stdfs::exists(game_ / "res_jxw/images/big.jpg")) bad.push_back("picture left");
        return bad;
    }

    jxtest::TempDir dir;
    stdfs::path game_;
};

TEST_F(UninstallKill, UninstallKilledAtTenDeletionsIsFinishedAtTheNextStart) {
    const long points[] = {0, 1, 2, 15, 30, 50, 70, 90, 110, 120};
    int killed = 0, bad = 0, journals = 0, points_bad = 0;
    for (long at : points) {
        SCOPED_TRACE(at);
        stdfs::remove_all(game_);
        stdfs::copy(dir / "snap", game_, stdfs::copy_options::recursive);
        const std::string env = std::string("LD_PRELOAD='") + JX_KILL_SHIM +
                                "' ASAN_OPTIONS=verify_asan_link_order=0 JXBOX_TEST_KILL_AT_DELETE=" + std::to_string(at);
        const bool died = run("big", env) == 128 + SIGKILL;
        killed += died ? 1 : 0;
        journals += jx::journal::journal_left(game_) ? 1 : 0;
        EXPECT_EQ(run("-", ""), 0);  // the next start: recovery only
        const auto found = inconsistencies();
        bad += static_cast<int>(found.size());
        points_bad += found.empty() ? 0 : 1;
        std::cout << "  uninstall killed at deletion " << at << ": " << found.size() << " inconsistencies"
                  << (found.empty() ? "" : " (" + found.front() + ", ...)") << std::endl;
    }
    std::cout << "uninstall: kill points tried " << std::size(points) << ", reached " << killed << ", journals left "
              << journals << ", inconsistencies after the next start " << bad << " at " << points_bad << " points"
              << std::endl;
    EXPECT_EQ(killed, static_cast<int>(std::size(points)));
    if (jx::journal::disabled_for_test()) {
        // JXBOX_TEST_NO_JOURNAL=1: the figures above show what the kills do
        // without the journal.
        GTEST_SKIP() << "journal switched off: " << bad << " inconsistencies after the kills (figures above)";
    }
    EXPECT_EQ(journals, static_cast<int>(std::size(points)));
    EXPECT_EQ(bad, 0);
}

}  // namespace
