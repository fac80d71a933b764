// An install cut short at any step is settled by the next start: rolled back
// while files were being moved, cleaned up before and after; never by two
// programs at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "common/update/install_journal.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/folder_snapshot.h"

namespace {

namespace fs = std::filesystem;
using jx::update::InstallJournal;
using jx::update::PlanEntry;
using jx::update::Recovery;
using jxtest::read_bytes;
using jxtest::write_bytes;

std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".update-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

class InstallRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program);
        write_bytes(program / "JX_box", "old box");
        write_bytes(program / "sub" / "b.txt", "old b");
        write_bytes(program / "keep.txt", "not in the update");
        fs::create_directories(program / "empty-before");
    }

    // The update: two replaced files, new files in an existing folder, in a
    // new folder and in a folder that was there empty.
    const std::map<std::string, std::string> release{
        {"JX_box", "new box"},           {"sub/b.txt", "new b"},         {"sub/c.txt", "new c"},
        {"newdir/deep/d.txt", "new d"}, {"empty-before/e.txt", "new e"}, {"z.txt", "new z"},
    };

    // Unpacks the release into the staging folder and writes the "placing"
    // state, as an install does; the plan it wrote.
    std::vector<PlanEntry> stage_and_plan(InstallJournal& journal) {
        EXPECT_TRUE(journal.begin_unpacking());
        for (const auto& [rel, bytes] : release) write_bytes(journal.staging() / rel, bytes);
        std::vector<fs::path> staged;
        for (fs::recursive_directory_iterator it(journal.staging()), end; it != end; ++it) staged.push_back(it->path());
        std::sort(staged.begin(), staged.end());
        std::vector<PlanEntry> plan;
        for (const auto& p : staged) {
            const fs::path rel = p.lexically_relative(journal.staging());
            plan.push_back({rel, fs::is_directory(p), fs::exists(fs::symlink_status(program / rel))});
        }
        EXPECT_TRUE(journal.begin_placing(plan));
        return plan;
    }

    // Carries out the first `steps` moves of the plan; with `half`, the next
    // file is moved aside but its replacement not yet moved in.
    void place(InstallJournal& journal, const std::vector<PlanEntry>& plan, size_t steps, bool half) {
        for (size_t i = 0; i < plan.size() && i <= steps; ++i) {
            const auto& e = plan[i];
            const fs::path target = program / e.rel;
            if (e.folder) {
                if (i < steps) fs::create_directories(target);
                continue;
            }
            if (i == steps && !half) break;
            if (fs::exists(target)) {
                fs::create_directories((journal.backup() / e.rel).parent_path());
                fs::rename(target, journal.backup() / e.rel);
            }
            if (i < steps) fs::rename(journal.staging() / e.rel, target);
        }
    }

    jxtest::TempDir dir;
    fs::path program = dir / "program";
};

TEST_F(InstallRecovery, AMoveCutShortAtAnyStepIsRolledBack) {
    const auto before = jxtest::folder_snapshot(program);
    InstallJournal probe(program);
    const size_t steps = stage_and_plan(probe).size();
    probe.clear();
    ASSERT_EQ(jxtest::folder_snapshot(program), before);

    for (size_t cut = 0; cut <= steps; ++cut) {
        for (bool half : {false, true}) {
            SCOPED_TRACE("cut after " + std::to_string(cut) + (half ? " and a half" : "") + " steps");
            InstallJournal journal(program);
            const auto plan = stage_and_plan(journal);
            place(journal, plan, cut, half);
            EXPECT_EQ(jx::update::recover_interrupted_install(program), Recovery::RolledBack);
            EXPECT_EQ(jxtest::folder_snapshot(program), before);
            EXPECT_TRUE(leftovers(program).empty());
        }
    }
}

TEST_F(InstallRecovery, BeforeAndAfterTheMoveOnlyLeftoversGo) {
    const auto before = jxtest::folder_snapshot(program);
    // Cut short while unpacking: the program folder was not touched.
    {
        InstallJournal journal(program);
        ASSERT_TRUE(journal.begin_unpacking());
        write_bytes(journal.staging() / "JX_box", "half unpacked");
        write_bytes(program / jx::update::kArchiveFile, "PK...");
        EXPECT_EQ(jx::update::recover_interrupted_install(program), Recovery::RolledBack);
        EXPECT_EQ(jxtest::folder_snapshot(program), before);
    }
    // Cut short after every file was placed, while cleaning up: all new.
    {
        InstallJournal journal(program);
        const auto plan = stage_and_plan(journal);
        place(journal, plan, plan.size(), false);
        ASSERT_TRUE(journal.mark_placed());
        EXPECT_EQ(jx::update::recover_interrupted_install(program), Recovery::Finished);
        for (const auto& [rel, bytes] : release) EXPECT_EQ(read_bytes(program / rel), bytes) << rel;
        EXPECT_EQ(read_bytes(program / "keep.txt"), "not in the update");
        EXPECT_TRUE(leftovers(program).empty());
    }
    // Nothing cut short: nothing to do, nothing touched.
    const auto now = jxtest::folder_snapshot(program);
    EXPECT_EQ(jx::update::recover_interrupted_install(program), Recovery::Nothing);
    EXPECT_EQ(jxtest::folder_snapshot(program), now);
}

TEST_F(InstallRecovery, AStateCutShortWhileBeingWrittenGoesToo) {
    // Killed between writing the new state beside the old one and renaming
    // it: once with an install under way, once before the first state.
    const std::string half = std::string(jx::update::kStateFile) + ".new";
    {
        InstallJournal journal(program);
        const auto plan = stage_and_plan(journal);
        place(journal, plan, plan.size(), false);
        write_bytes(program / half, "placed\n");
        EXPECT_EQ(jx::update::recover_interrupted_install(program), Recovery::RolledBack);
        EXPECT_TRUE(leftovers(program).empty());
    }
    write_bytes(program / half, "unpacking\n");
    EXPECT_EQ(jx::update::recover_interrupted_install(program), Recovery::Nothing);
    EXPECT_TRUE(leftovers(program).empty());
}

TEST_F(InstallRecovery, AStateThatCannotBeReadNeverLosesTheBackup) {
    InstallJournal journal(program);
    const auto plan = stage_and_plan(journal);
    place(journal, plan, plan.size() / 2, true);
    // Garbled, and a plan that would lead out of the program folder.
    for (const std::string state : {"plac", "placing\nf- ../../outside.txt\n"}) {
        write_bytes(journal.state_file(), state);
        const auto mixed = jxtest::folder_snapshot(program);
        EXPECT_EQ(jx::update::recover_interrupted_install(program), Recovery::Failed);
        EXPECT_EQ(jxtest::folder_snapshot(program), mixed);
    }
}

TEST_F(InstallRecovery, TwoProgramsStartingTogetherRecoverOnce) {
    // Many files, so that two unguarded roll-backs would cross each other:
    // one putting a file back while the other takes it for a new one.
    for (int i = 0; i < 400; ++i) write_bytes(program / "many" / (std::to_string(i) + ".dat"), "old");
    const auto before = jxtest::folder_snapshot(program);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        InstallJournal journal(program);
        ASSERT_TRUE(journal.begin_unpacking());
        for (int i = 0; i < 400; ++i) write_bytes(journal.staging() / "many" / (std::to_string(i) + ".dat"), "new");
        std::vector<PlanEntry> plan{{"many", true, true}};
        for (int i = 0; i < 400; ++i) plan.push_back({fs::path("many") / (std::to_string(i) + ".dat"), false, true});
        ASSERT_TRUE(journal.begin_placing(plan));
        place(journal, plan, 300, true);

        std::vector<Recovery> results(4);
        std::vector<std::thread> starts;
        for (size_t t = 0; t < results.size(); ++t)
            starts.emplace_back([&, t] { results[t] = jx::update::recover_interrupted_install(program); });
        for (auto& t : starts) t.join();
        EXPECT_EQ(std::count(results.begin(), results.end(), Recovery::RolledBack), 1);
        EXPECT_EQ(jxtest::folder_snapshot(program), before);
        EXPECT_TRUE(leftovers(program).empty());
    }
}

}  // namespace
