// The box's hand-over to the updater: only for a newest version greater than
// its own, compared as version numbers.
#include <gtest/gtest.h>

#include "box/shell/self_update.h"
#include "common/ui/message_box.h"
#include "tests/shell/shell_env.h"

namespace {

using jx::box::SelfUpdateOutcome;

// One check's record: started counts updater launches, args keeps the last launch's arguments,
// calls lists every key the site was asked for, and boxes counts message boxes shown.
struct HandOver {
    SelfUpdateOutcome outcome;
    int started = 0;
    std::vector<std::string> args;
    std::vector<std::string> calls;
    size_t boxes = 0;
};

HandOver check_with_newest(const std::string& newest, const std::string& own = "2.8.9.3") {
    jxtest::ShellEnv env;
    jxtest::write_bytes(env.program() / "Update", "");
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);
    HandOver h{};
    jx::box::SelfUpdateContext ctx;
    ctx.site.version_value = [&](const std::string& key) {
        h.calls.push_back(key);
        if (key == "version/jxbbh") return newest;
        if (key == "version/update") return std::string("http://site.test/update/JX_box_update.zip");
        return std::string("说明");
    };
    ctx.site.site_reachable = [] { return true; };
    ctx.program_folder = env.program();
    ctx.box_version = own;
    ctx.start_program = [&](const std::filesystem::path&, const std::vector<std::string>& a) {
        ++h.started;
        h.args = a;
        return true;
    };
    h.outcome = jx::box::self_update_check(ctx);
    h.boxes = boxes.shown().size();
    jx::set_message_boxes(nullptr);
    return h;
}

TEST(ShellSelfUpdateRule, HandsOverOnlyForANewerVersionNumber) {
    const struct {
        const char* newest;
        bool hands_over;
    } cases[] = {
        {"2.9.0.0", true},
        {"2.8.9.4", true},
        {"2.8.10.0", true},  // "10" is greater than "9" as a number, not as text
        {"2.8.9.3.1", true},
        {"3", true},
        {"2.8.9.3", false},    // equal
        {"2.8.9.3.0", false},  // equal as numbers
        {"2.8.9.2", false},    // older
        {"2.8.9", false},      // older: the missing component is 0
        {"1.99.99.99", false},
        {"", false},  // malformed: never newer
        {"2.9.0.0 ", false},
        {"v2.9.0.0", false},
        {"2.9.0.0-beta", false},
        {"<html>", false},
    };
    for (const auto& c : cases) {
        const HandOver h = check_with_newest(c.newest);
        if (c.hands_over) {
            EXPECT_EQ(h.outcome, SelfUpdateOutcome::End) << c.newest;
            EXPECT_EQ(h.started, 1) << c.newest;
            // A hand-over always passes six arguments, the second being the newest version as the
            // site gave it.
            ASSERT_EQ(h.args.size(), 6u) << c.newest;
            EXPECT_EQ(h.args[1], c.newest);
        } else {
            EXPECT_EQ(h.outcome, SelfUpdateOutcome::GoOn) << c.newest;
            EXPECT_EQ(h.started, 0) << c.newest;
            // Without a hand-over the site is asked for the version key alone and nothing more.
            EXPECT_EQ(h.calls, std::vector<std::string>{"version/jxbbh"}) << c.newest;
        }
        // No case shows a message box, whether it hands over or not.
        EXPECT_EQ(h.boxes, 0u) << c.newest;
    }
}

TEST(ShellSelfUpdateRule, ABoxWhoseOwnVersionIsMalformedNeverHandsOver) {
    const HandOver h = check_with_newest("9.9.9.9", "");
    EXPECT_EQ(h.outcome, SelfUpdateOutcome::GoOn);
    EXPECT_EQ(h.started, 0);
}

}  // namespace
