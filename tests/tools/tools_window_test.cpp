// The tools joined to the box's main window as the box wires them: the tools
// button runs the page opening on a worker, the statistics button puts the
// hint in, and a lookup goes out through the shell's open_url with the
// build's rank page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <mutex>

#include "box/game/game_state.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "widgets/picture_button.h"
#include "box/tools/stats_lookup.h"
#include "common/platform/paths.h"
#include "common/ui/message_box.h"
#include "jx/build_config.h"
#include "tests/tools/tools_world.h"
#include "tests/support/wait.h"
#include "tests/support/qt_app.h"

namespace stdfs = std::filesystem;
using jx::box::MainWindow;

namespace {

using jxtest::wait_until;

// Object names in these pages are UTF-8 literals, so each lookup converts with fromUtf8 to match
// them exactly.
QString u(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Builds the main window as the box wires it, opens the tools page, then the statistics page, and
// records every address the shell would open.
TEST(ToolsWindow, TheButtonsRunTheWiredPages) {
    jxtest::ToolsWorld w;
    ::setenv("HOME", (w.tmp / "home").c_str(), 1);
    // Set before the window is built and wired, so the tools area is created against the world's
    // program folder.
    jx::platform::set_program_folder(w.program);
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);
    stdfs::create_directories(w.mods);
    // No package is left out, so every switch has its package in the archive.
    w.write_full_archive();
    // A record listing the cloud file is what the opening reads to show the clouds switch as on.
    jxtest::write_bytes(w.record("yuncai"), "\\particles\\a\\cloud1.xml\r\n");
    jx::box::game::GameState game;
    game.set_game_folder(w.game);
    game.set_game_version("1.0");

    std::mutex m;
    std::vector<std::string> opened;
    jx::box::ShellServices services;
    // Each site service answers empty, false or an address on loopback port 1, so nothing in the
    // window reaches a real site.
    services.site.site_url = [](const std::string& path) { return "http://127.0.0.1:1" + path; };
    services.site.version_value = [](const std::string&) { return std::string(); };
    services.site.site_reachable = [] { return false; };
    services.site.fetch_site_config_text = [] { return std::string(); };
    services.site.fetch = [](const std::string&) { return std::string(); };
    services.site.url_reachable = [](const std::string&) { return false; };
    // The lookup can run on a window worker, so the list is filled under the mutex.
    services.open_url = [&](const std::string& url) {
        std::lock_guard lock(m);
        opened.push_back(url);
    };
    services.register_package_type = [] { return true; };
    services.shutdown = [] {};
    {
        jx::box::account::AccountState account;
        jx::box::downloads::DownloadManager manager(game, {});
        MainWindow window(services);
        jx::box::BoxShared box{game, account, services.site, window.workers(), manager};
        jx::box::PageHooks hooks;
        ASSERT_NE(jx::box::wire_tools_area(box, window, services.open_url, hooks), nullptr);
        window.set_page_hooks(hooks);
        window.show();

        QTest::mouseClick(window.nav_button(MainWindow::Nav::Tools), Qt::LeftButton);
        // The tools button switches the tab widget to its page at index 5.
        EXPECT_EQ(window.findChild<QTabWidget*>(u("选择夹_Show"))->currentIndex(), 5);
        auto* clouds = window.tools_page_container()->findChild<QCheckBox*>(u("选择框_云彩"));
        ASSERT_NE(clouds, nullptr);
        // The opening runs on a worker, so the check box turns on some time after the click;
        // wait_until polls for it.
        EXPECT_TRUE(wait_until([&] { return clouds->isChecked(); }));
        EXPECT_TRUE(clouds->isEnabled());

        QTest::mouseClick(window.nav_button(MainWindow::Nav::Stats), Qt::LeftButton);
        auto* edit = window.stats_page_container()->findChild<QLineEdit*>(u("编辑框_战绩查询"));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), u(jx::box::tools::kNicknameHint));
        // The expected address carries only Tank_01, so this click must leave none of the hint in
        // the box before typing.
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClicks(edit, u("Tank_01"));
        QTest::mouseClick(window.stats_page_container()->findChild<QAbstractButton*>(u("图形按钮_南区")),
                          Qt::LeftButton);
        // The lookup goes out from a worker; waiting here lets it reach open_url before the scope
        // ends.
        window.wait_for_workers();
    }
    // Exactly one address: the rank page with the typed name, the south area and zone, and the
    // blog reference.
    EXPECT_EQ(opened, (std::vector<std::string>{std::string(jx::build::kRankPage) +
                                                "?name=Tank_01&area=south&zone=south&ref=blog"}));
    // A refused or failed step would show a box; none may appear.
    EXPECT_TRUE(boxes.shown().empty());
    jx::set_message_boxes(nullptr);
}

// The Qt suite runner provides the QApplication these widget tests need.
int main(int argc, char** argv) { return jxtest::run_qt_suite(argc, argv); }
