// DNS settings without a window: the interface listing, the console runner,
// the Linux form against stand-in resolvectl and nmcli and a made-up routing
// table, and the Windows command texts with netsh's answer rule.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "box/netrepair/dns_settings.h"
#include "box/netrepair/windows_dns.h"
#include "common/platform/paths.h"
#include "tests/netrepair/standin_tools.h"

namespace {

using jx::netrepair::LinuxDnsSettings;
using jxtest::StandinTools;
using Argv = std::vector<std::string>;

constexpr const char* P = "114.114.114.114";
constexpr const char* S = "8.8.8.8";
constexpr const char* kUuid = "5fd1c4e2-9a0b-4c3d-8e7f-0123456789ab";

LinuxDnsSettings linux_settings(const StandinTools& tools) {
    LinuxDnsSettings::Options o;
    o.route_table = tools.route();
    return LinuxDnsSettings(o);
}

TEST(NetInterfaces, ListedByIndexWithoutLoopback) {
    StandinTools t;
    t.add_interface("lo", 1, 772, "0x9");
    t.add_interface("wlan0", 3);
    t.add_interface("eth0", 2);
    t.add_interface("lo2", 4, 1, "0x49");  // loopback by its flag alone
    t.add_interface("my \"net\" 0", 5, 1, "0x1002");  // down: listed all the same
    jxtest::write_bytes(t.sysfs() / "noindex" / "type", "1\n");
    EXPECT_EQ(jx::netrepair::list_network_interfaces(t.sysfs()),
              (Argv{"eth0", "wlan0", "my \"net\" 0", "noindex"}));
    EXPECT_TRUE(jx::netrepair::list_network_interfaces(t.sysfs() / "missing").empty());
}

TEST(ConsoleRunner, KeepsOutputErrorOutputAndExitStatusAndStopsAHangingProgram) {
    StandinTools t;
    t.add_tool("talk", "printf 'out %s\\n' \"$1\"; printf 'err\\n' >&2; exit 3");
    auto r = jx::netrepair::run_console_command({(t.bin() / "talk").string(), "a b\"c"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "out a b\"c\n");
    EXPECT_EQ(r.error_output, "err\n");

    EXPECT_FALSE(jx::netrepair::run_console_command({(t.bin() / "missing").string()}).started);

    t.add_tool("hang", "exec /bin/sleep 30");
    const auto start = std::chrono::steady_clock::now();
    r = jx::netrepair::run_console_command({(t.bin() / "hang").string()}, std::chrono::milliseconds(300));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ConsoleRunner, FindsProgramsOnlyInAbsolutePathFolders) {
    StandinTools t;
    t.add_tool("resolvectl", "exit 0");
    EXPECT_EQ(jx::platform::find_program("resolvectl"), t.bin() / "resolvectl");
    EXPECT_EQ(jx::platform::find_program("nmcli"), std::filesystem::path());
    t.set_path(":relative:" + (t.bin() / "none").string());
    EXPECT_EQ(jx::platform::find_program("resolvectl"), std::filesystem::path());
}

// One row: the tools present, the interface in use, what is run and what comes of it.
struct LinuxRow {
    const char* name;
    const char* resolvectl;  // script body, nullptr: not installed
    const char* nmcli;
    const char* interface;  // the one with the default route; nullptr: no default route
    bool ok;
    std::vector<Argv> calls;  // "$IF" stands for the interface
    const char* error;        // part of the error text
};

const std::string kNmcliShow = std::string("case \"$1 $2\" in\n"
                                           "  '-t -f') printf 'GENERAL.CON-UUID:") + kUuid + "\\n' ;;\n"
                                                                                         "esac\nexit 0";

std::vector<Argv> nmcli_calls(bool modify, bool reapply) {
    std::vector<Argv> c{{"nmcli", "-t", "-f", "GENERAL.CON-UUID", "device", "show", "$IF"}};
    if (modify)
        c.push_back({"nmcli", "connection", "modify", "uuid", kUuid, "ipv4.dns", std::string(P) + " " + S,
                     "ipv4.ignore-auto-dns", "yes"});
    if (reapply) c.push_back({"nmcli", "device", "reapply", "$IF"});
    return c;
}

TEST(LinuxDns, SetsThePairWithTheToolThatIsThere) {
    const std::string nm_modify_fails = std::string("case \"$1 $2\" in\n  '-t -f') printf 'GENERAL.CON-UUID:") +
                                        kUuid + "\\n' ;;\n  'connection modify') echo 'Error: not authorized' >&2; exit 1 ;;\nesac\nexit 0";
    const std::string nm_reapply_fails = std::string("case \"$1 $2\" in\n  '-t -f') printf 'GENERAL.CON-UUID:") + kUuid +
                                         "\\n' ;;\n  'device reapply') echo 'Error: Reapplying connection failed' >&2; exit 4 ;;\n"
                                         "esac\nexit 0";
    const std::vector<LinuxRow> rows = {
        {"resolvectl sets the pair", "exit 0", nullptr, "eth0", true, {{"resolvectl", "dns", "$IF", P, S}}, ""},
        {"resolvectl is preferred", "exit 0", kNmcliShow.c_str(), "eth0", true, {{"resolvectl", "dns", "$IF", P, S}}, ""},
        {"resolvectl fails: its error output is the error",
         "echo 'Failed to set DNS configuration: Access denied' >&2; exit 1", nullptr, "eth0", false,
         {{"resolvectl", "dns", "$IF", P, S}}, "Failed to set DNS configuration: Access denied"},
        {"resolvectl fails silently", "exit 2", nullptr, "eth0", false, {{"resolvectl", "dns", "$IF", P, S}},
         "resolvectl ended with status 2"},
        {"quote stays in the one argument (resolvectl)", "exit 0", nullptr, "my\"net\"0", true,
         {{"resolvectl", "dns", "$IF", P, S}}, ""},
        {"nmcli: active connection changed and reapplied to the running device", nullptr, kNmcliShow.c_str(), "eth0",
         true, nmcli_calls(true, true), ""},
        {"quote stays in the one argument (nmcli)", nullptr, kNmcliShow.c_str(), "my\"net\"0", true,
         nmcli_calls(true, true), ""},
        {"nmcli: no active connection", nullptr, "printf 'GENERAL.CON-UUID:\\n'; exit 0", "eth0", false,
         nmcli_calls(false, false), "no active connection on eth0"},
        {"nmcli: unknown device", nullptr, "echo \"Error: Device '$6' not found.\" >&2; exit 10", "eth0", false,
         nmcli_calls(false, false), "Error: Device 'eth0' not found."},
        {"nmcli: modify refused, not reapplied", nullptr, nm_modify_fails.c_str(), "eth0", false,
         nmcli_calls(true, false), "Error: not authorized"},
        {"nmcli: reapplying fails", nullptr, nm_reapply_fails.c_str(), "eth0", false, nmcli_calls(true, true),
         "Error: Reapplying connection failed"},
        {"neither tool", nullptr, nullptr, "eth0", false, {}, "neither resolvectl nor nmcli is installed"},
        {"no default route: nothing is run", "exit 0", kNmcliShow.c_str(), nullptr, false, {}, "no default route"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StandinTools t;
        if (row.resolvectl) t.add_tool("resolvectl", row.resolvectl);
        if (row.nmcli) t.add_tool("nmcli", row.nmcli);
        t.add_interface("lo", 1, 772, "0x9");
        t.add_interface("eth9", 2);
        t.add_route("eth9", false);
        if (row.interface) {
            t.add_interface(row.interface, 3);
            t.add_route(row.interface, false);
            t.add_route(row.interface, true);
        }

        auto settings = linux_settings(t);
        std::string adapter, error;
        EXPECT_EQ(settings.set_adapter_dns(adapter, P, S, error), row.ok);
        EXPECT_EQ(adapter, row.interface ? row.interface : "");
        std::vector<Argv> expected = row.calls;
        for (auto& argv : expected)
            for (auto& a : argv)
                if (a == "$IF") a = row.interface;
        EXPECT_EQ(t.calls(), expected);
        if (row.ok) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        }
    }
}

TEST(LinuxDns, AGivenInterfaceIsUsedAndNoPairGivesTheAutomaticServersBack) {
    StandinTools t;
    t.add_tool("resolvectl", "exit 0");
    t.add_interface("eth0", 2);
    t.add_route("eth0", true);
    auto settings = linux_settings(t);
    std::string adapter = "wlan1", error;
    EXPECT_TRUE(settings.set_adapter_dns(adapter, "", S, error));
    EXPECT_TRUE(settings.set_adapter_dns(adapter, "", "", error));
    EXPECT_EQ(adapter, "wlan1");
    std::string spaced = "my \"net\" 0";
    EXPECT_TRUE(settings.set_adapter_dns(spaced, P, S, error));
    EXPECT_EQ(t.calls(), (std::vector<Argv>{{"resolvectl", "dns", "wlan1", S},
                                            {"resolvectl", "revert", "wlan1"},
                                            {"resolvectl", "dns", "my \"net\" 0", P, S}}));

    std::filesystem::remove(t.bin() / "resolvectl");
    t.add_tool("nmcli", kNmcliShow);
    std::filesystem::remove(t.log());
    EXPECT_TRUE(settings.set_adapter_dns(adapter, "", "", error));
    EXPECT_EQ(t.calls()[1], (Argv{"nmcli", "connection", "modify", "uuid", kUuid, "ipv4.dns", "", "ipv4.ignore-auto-dns", "no"}));
}

// Which interface is set: the one whose default route the traffic takes,
// whatever comes first in the system's order, with either tool; none when no
// default route is there.
TEST(LinuxDns, TheInterfaceCarryingTheDefaultRouteIsSet) {
    struct Row {
        const char* name;
        std::function<void(StandinTools&)> routes;
        const char* expected;  // nullptr: a clear failure, no tool run
    };
    const std::vector<Row> rows = {
        {"first card down, default route on the second",
         [](StandinTools& t) {
             t.add_interface("eth0", 2, 1, "0x1002");  // down: no routes
             t.add_interface("wlan0", 3);
             t.add_route("wlan0", false, 600);
             t.add_route("wlan0", true, 600);
         },
         "wlan0"},
        {"two default routes: the lower metric",
         [](StandinTools& t) {
             t.add_interface("eth0", 2);
             t.add_interface("wlan0", 3);
             t.add_route("wlan0", true, 600);
             t.add_route("eth0", true, 100);
             t.add_route("eth0", false, 100);
         },
         "eth0"},
        {"a default route that is not up, a broken line",
         [](StandinTools& t) {
             t.add_interface("eth0", 2);
             t.add_interface("wlan0", 3);
             t.add_route("eth0", true, 0, "0002");
             jxtest::write_bytes(t.route(), jxtest::read_bytes(t.route()) + "eth1\t00000000\tzz\n");
             t.add_route("wlan0", true, 600);
         },
         "wlan0"},
        {"no default route",
         [](StandinTools& t) {
             t.add_interface("eth0", 2);
             t.add_route("eth0", false);
         },
         nullptr},
        {"no routing table", [](StandinTools& t) { std::filesystem::remove(t.route()); }, nullptr},
    };
    for (const auto& row : rows) {
        for (const bool nm : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (nm ? " (nmcli)" : " (resolvectl)"));
            StandinTools t;
            if (nm) t.add_tool("nmcli", kNmcliShow);
            else t.add_tool("resolvectl", "exit 0");
            t.add_interface("lo", 1, 772, "0x9");
            row.routes(t);

            auto settings = linux_settings(t);
            std::string adapter, error;
            const bool ok = settings.set_adapter_dns(adapter, P, S, error);
            EXPECT_EQ(jx::netrepair::default_route_interface(t.route()), row.expected ? row.expected : "");
            if (!row.expected) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(adapter, "");
                EXPECT_NE(error.find("no default route"), std::string::npos) << error;
                EXPECT_TRUE(t.calls().empty());
                continue;
            }
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(adapter, row.expected);
            std::vector<Argv> expected{{"resolvectl", "dns", row.expected, P, S}};
            if (nm) {
                expected = nmcli_calls(true, true);
                for (auto& argv : expected)
                    for (auto& a : argv)
                        if (a == "$IF") a = row.expected;
            }
            EXPECT_EQ(t.calls(), expected);
        }
    }
}

TEST(LinuxDns, ReadsNmcliTerseValues) {
    EXPECT_EQ(jx::netrepair::nmcli_terse_value("GENERAL.CON-UUID:abc\n", "GENERAL.CON-UUID"), "abc");
    EXPECT_EQ(jx::netrepair::nmcli_terse_value("GENERAL.DEVICE:eth0\nGENERAL.CONNECTION:Home\\: 5\\\\G\n",
                                               "GENERAL.CONNECTION"),
              "Home: 5\\G");
    EXPECT_EQ(jx::netrepair::nmcli_terse_value("GENERAL.DEVICE:eth0\n", "GENERAL.CON-UUID"), "");
}

// ---- The Windows form, as texts -------------------------------------------

namespace win = jx::netrepair::windows;

TEST(WindowsDns, AdapterNameIsOneQuotedArgumentOrRefused) {
    struct Row {
        std::string name;
        std::optional<std::string> quoted;
    };
    const std::vector<Row> rows = {
        {"本地连接", "\"本地连接\""},
        {"Ethernet 2", "\"Ethernet 2\""},
        {"A&B", "\"A&B\""},
        {"x^y", "\"x^y\""},
        {"a|b <c> (d)", "\"a|b <c> (d)\""},
        {"ends\\", "\"ends\\\\\""},
        {"", "\"\""},
        {"say \"hi\"", std::nullopt},
        {"\" & calc & \"", std::nullopt},
        {"50%", std::nullopt},
        {"%PATH%", std::nullopt},
        {"wow!x!", std::nullopt},
        {"a\nb", std::nullopt},
        {"a\r\nnetsh", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(win::netsh_name_argument(row.name), row.quoted) << row.name;
}

TEST(WindowsDns, CommandTexts) {
    const std::string n = *win::netsh_name_argument("A&B ^C");
    EXPECT_EQ(win::netsh_dhcp_command(n), "cmd /c netsh interface ip set dns name=\"A&B ^C\" source=dhcp");
    EXPECT_EQ(win::netsh_static_primary_command(n, P),
              "cmd /c netsh interface ip set dns name=\"A&B ^C\" source=static addr=114.114.114.114");
    EXPECT_EQ(win::netsh_add_secondary_command(n, S),
              "cmd /c netsh interface ip add dns name=\"A&B ^C\" addr=8.8.8.8 index=2");
    EXPECT_EQ(win::console_command_line(win::netsh_dhcp_command(n)),
              "cmd.exe /c cmd /c netsh interface ip set dns name=\"A&B ^C\" source=dhcp");
}

TEST(WindowsDns, CommandsRunInOrderAndAnEmptyLineIsSuccess) {
    const std::string ok = "\r\n";
    const std::string denied = "The requested operation requires elevation (Run as administrator).\r\n\r\n";
    const std::string q = "\"Ethernet 2\"";
    const std::string stat = "cmd /c netsh interface ip set dns name=" + q + " source=static addr=" + P;
    const std::string add = "cmd /c netsh interface ip add dns name=" + q + " addr=" + S + " index=2";
    const std::string dhcp = "cmd /c netsh interface ip set dns name=" + q + " source=dhcp";
    struct Row {
        const char* name;
        std::string primary, secondary;
        std::vector<std::string> outputs;  // answers of the commands, in order
        std::vector<std::string> run;
        bool result;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"both set", P, S, {ok, ok}, {stat, add}, true, ""},
        {"first fails: second not run", P, S, {denied}, {stat}, false,
         "The requested operation requires elevation (Run as administrator).\r\n"},
        {"second fails: failure", P, S, {ok, "Element not found.\r\n"}, {stat, add}, false, "Element not found."},
        {"not started: empty output", P, S, {""}, {stat}, false, ""},
        {"output beyond the empty line", P, S, {ok, "\r\n\r\n"}, {stat, add}, false, "\r\n"},
        {"primary only", P, "", {ok}, {stat}, true, ""},
        {"secondary only", "", S, {ok}, {add}, true, ""},
        {"neither: back to DHCP", "", "", {ok}, {dhcp}, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> run;
        std::size_t next = 0;
        win::WindowsDnsSettings settings({
            [] { return std::vector<std::string>{"Ethernet 2", "Wi-Fi"}; },
            [] { return std::vector<std::string>{"unused"}; },
            [&](const std::string& command) {
                run.push_back(command);
                return next < row.outputs.size() ? row.outputs[next++] : std::string();
            },
        });
        std::string adapter, error;
        EXPECT_EQ(settings.set_adapter_dns(adapter, row.primary, row.secondary, error), row.result);
        EXPECT_EQ(adapter, "Ethernet 2");
        EXPECT_EQ(run, row.run);
        EXPECT_EQ(error, row.error);
    }
}

TEST(WindowsDns, AdapterComesFromTheFirstListingThenTheSecondAndAnUnsafeNameRunsNothing) {
    struct Row {
        std::vector<std::string> first, second;
        std::string adapter;
        std::size_t commands;
        bool result;
    };
    const std::vector<Row> rows = {
        {{"本地连接"}, {"friendly"}, "本地连接", 2, true},
        {{}, {"Wireless 3"}, "Wireless 3", 2, true},
        {{}, {}, "", 2, true},  // netsh itself refuses an empty name on Windows
        {{"50% & more"}, {}, "50% & more", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.adapter);
        std::vector<std::string> run;
        win::WindowsDnsSettings settings({[&] { return row.first; }, [&] { return row.second; },
                                          [&](const std::string& c) {
                                              run.push_back(c);
                                              return std::string("\r\n");
                                          }});
        std::string adapter, error;
        EXPECT_EQ(settings.set_adapter_dns(adapter, P, S, error), row.result);
        EXPECT_EQ(adapter, row.adapter);
        ASSERT_EQ(run.size(), row.commands);
        if (!run.empty()) {
            EXPECT_NE(run[0].find("name=\"" + row.adapter + "\" "), std::string::npos);
        }
        if (!row.result) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
