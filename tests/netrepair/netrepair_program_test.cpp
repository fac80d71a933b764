// The real JX_box when its site cannot be reached: Yes to the start-up
// question runs the DNS repair with the build's pair through the stand-in
// tool, and the box restarts whatever the repair's outcome.
#include <gtest/gtest.h>


#include <chrono>
#include <map>
#include <thread>

#include "box/netrepair/dns_repair_dialog.h"
#include "box/netrepair/dns_settings.h"
#include "jx/build_config.h"
#include "tests/netrepair/standin_tools.h"
#include "tests/support/env_guard.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace {

using jxtest::wait_until;

using Argv = std::vector<std::string>;

// Runs the program with this process's environment; gives its exit code,
// or nullopt when it is still running after `timeout_ms` (it is then killed).
std::optional<int> run_program(const std::filesystem::path& program, const std::filesystem::path& log, int timeout_ms) {
    jxtest::ChildProcess child;
    child.log_to(log);
    if (!child.start(program, {})) return std::nullopt;
    const std::optional<int> code = child.wait(timeout_ms);
    if (!code) child.kill();
    return code;
}

TEST(DnsRepairProgram, StartUpQuestionYesRepairsWithTheBuildPairThenRestarts) {
    // The repair targets the interface that carries this machine's default
    // route; the tool is a stand-in.
    const std::string in_use = jx::netrepair::default_route_interface();
    struct Row {
        const char* answers;
        bool repairs;
    };
    for (const Row& row : {Row{"yes,yes", true}, Row{"yes,no", false}}) {
        SCOPED_TRACE(row.answers);
        jxtest::TempDir dir;
        jxtest::StandinTools tools;
        tools.set_path(tools.bin().string() + ":/usr/bin:/bin");
        tools.add_tool("resolvectl", "exit 0");
        const auto program = dir.path() / "program";
        const auto msgbox_log = dir.path() / "msgbox.log";
        jxtest::EnvGuard env;
        for (const char* sub : {"home", "run", "tmp"}) std::filesystem::create_directories(dir.path() / sub);
        env.set("HOME", (dir.path() / "home").string());
        env.set("XDG_DATA_HOME", (dir.path() / "home" / ".local" / "share").string());
        env.set("XDG_CONFIG_HOME", (dir.path() / "home" / ".config").string());
        env.set("XDG_RUNTIME_DIR", (dir.path() / "run").string());
        env.set("TMPDIR", (dir.path() / "tmp").string());
        env.set("JXBOX_PROGRAM_FOLDER", program.string());
        env.set("JXBOX_SITE_BASE", "http://127.0.0.1:1");  // nothing answers there
        env.set("JXBOX_MSGBOX_LOG", msgbox_log.string());
        env.set("JXBOX_MSGBOX_ANSWERS", row.answers);
        jxtest::write_bytes(program / "JXWInstaller", "");
        // The restarted box is a stand-in that records how it was started.
        std::filesystem::create_directories(program);
        std::filesystem::copy_file(tools.bin() / "resolvectl", program / "JX_box");

        EXPECT_EQ(run_program(jxtest::bin_dir() / "JX_box", dir.path() / "box.log", 60000), std::optional<int>(0));
        ASSERT_TRUE(wait_until(
            [&] {
                for (const auto& c : tools.calls())
                    if (c[0] == "JX_box") return true;
                return false;
            },
            10000));

        std::string expected_boxes = std::string("36|网络连接失败|服务器连接失败！修复DNS劫持可能解决此问题，是否立即修复？\n") +
                                     "36|修复DNS劫持|" + jx::netrepair::kRepairQuestion + "\n";
        std::vector<Argv> expected_calls;
        if (row.repairs && !in_use.empty()) {
            expected_boxes += "64|修复DNS|修复DNS成功！\n";
            expected_calls.push_back({"resolvectl", "dns", in_use, jx::build::kDnsPrimary, jx::build::kDnsSecondary});
        } else if (row.repairs) {
            expected_boxes += "64|修复DNS|修复DNS失败！\n";
        }
        expected_calls.push_back({"JX_box", "--restart-delay=2"});
        EXPECT_EQ(jxtest::read_bytes(msgbox_log), expected_boxes);
        EXPECT_EQ(tools.calls(), expected_calls);
    }
}

}  // namespace
