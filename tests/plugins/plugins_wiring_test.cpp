// The plug-in area joined to the real main window: the management button
// opens the page from the box's game state, the start-up's update count
// fills the badge from the demo site's answers, the region layout finds the
// page's "[ 只清多玩 ]", and the batch update runs through the box's download
// manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <mutex>
#include <thread>

#include "box/downloads/download_manager.h"
#include "box/game/game_state.h"
#include "box/plugins/plugins_area.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/ui/message_box.h"
#include "tests/plugins/plugin_world.h"
#include "tests/site/demosite_process.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

using namespace jx::box;

namespace {

using jxtest::qt_app;
using jxtest::wait_until;

}  // namespace

TEST(PluginsWiring, ManagementButtonBadgeAndLayout) {
    jxtest::DemoSiteProcess site;
    ASSERT_TRUE(site.started()) << site.error();
    jxtest::PluginWorld w;
    w.set("JXBOX_SITE_BASE", site.base());
    qt_app();
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);
    game::GameState game;
    game.set_game_folder(w.game);
    game.set_game_version(jxtest::kVersion);
    w.write_registry({
        w.record("sniper", {}, "2024-05-01", site.base() + "/down/1.html"),
        w.record("allinone", {}, "2023-01-01", site.base() + "/down/2.html"),
    });

    {
        ShellServices services;
        services.open_url = [](const std::string&) {};
        services.shutdown = [] {};
        account::AccountState account;
        downloads::DownloadManager manager(game, downloads::DownloadEnv{});
        MainWindow window(services);
        BoxShared box{game, account, services.site, window.workers(), manager};
        StartupHooks hooks;
        PageHooks page_hooks;
        plugins::PluginsArea* area = wire_plugins_area(box, window, nullptr, hooks, page_hooks);
        ASSERT_NE(area, nullptr);
        window.set_page_hooks(page_hooks);
        ASSERT_TRUE(hooks.count_updates);
        ASSERT_TRUE(hooks.auto_update);

        window.navigate(MainWindow::Nav::Manage);
        QWidget* page = window.management_page_container();
        EXPECT_EQ(window.findChild<QTabWidget*>(QStringLiteral("选择夹_Show"))->currentIndex(), 3);
        ASSERT_TRUE(wait_until([&] { return !area->page()->queries_pending(); }));
        EXPECT_EQ(area->page()->record_count(), 2);
        EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("分组框_插件2"))->isVisibleTo(page));
        EXPECT_EQ(area->page()->slot_state(1), 1);
        EXPECT_EQ(area->page()->slot_state(2), 2);

        // The start-up's count, as the start-up worker runs it.
        int count = 0;
        std::thread([&] { count = hooks.count_updates(); }).join();
        EXPECT_EQ(count, 1);
        ASSERT_TRUE(wait_until([&] { return window.update_badge()->text() == QStringLiteral("1"); }));

        window.apply_asia_layout();
        EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("透明标签_清空多玩"))->isVisibleTo(page));
        window.apply_china_layout();
        EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("透明标签_清空多玩"))->isVisibleTo(page));
        window.wait_for_workers();
    }
    jx::set_message_boxes(nullptr);
}

TEST(PluginsWiring, ABatchWhoseFirstLinkFailsGoesOnAndEnds) {
    jxtest::DemoSiteProcess site;
    ASSERT_TRUE(site.started()) << site.error();
    jxtest::PluginWorld w;
    w.set("JXBOX_SITE_BASE", site.base());
    qt_app();
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);
    game::GameState game;
    game.set_game_folder(w.game);
    game.set_game_version(jxtest::kVersion);
    game.set_download_folder(w.program / "JXW");
    // Two plug-ins with newer packages; the first one's link leads to a
    // package the site does not have.
    w.write_registry({
        w.record("damage", {}, "2024-01-01", site.base() + "/down/4.html"),
        w.record("allinone", {}, "2024-01-01", site.base() + "/down/2.html"),
    });
    ASSERT_EQ(site.control("link?aid=4&location=BASE/uploads/missing.jxw"), "ok");

    // The box's download manager with a stand-in installer that records its
    // starts; no game runs.
    std::mutex m;
    std::vector<std::vector<std::string>> starts;
    downloads::DownloadEnv env = downloads::DownloadEnv::real();
    env.program_folder = [&] { return w.program; };
    env.start_program = [&](const std::filesystem::path& program, const std::vector<std::string>& args) {
        std::lock_guard l(m);
        std::vector<std::string> start{program.filename().string()};
        start.insert(start.end(), args.begin(), args.end());
        starts.push_back(start);
        return true;
    };
    env.find_process = [](std::string_view) { return false; };
    downloads::DownloadManager manager(game, env);
    account::AccountState account;
    const std::string package = (w.program / "JXW" / "allinone.jxw").string();
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& b : boxes.shown()) out.push_back(b.text);
        return out;
    };
    auto recorded = [&] {
        std::lock_guard l(m);
        return starts;
    };

    {
        ShellServices services;
        services.open_url = [](const std::string&) {};
        services.shutdown = [] {};
        MainWindow window(services);
        BoxShared box{game, account, services.site, window.workers(), manager};
        StartupHooks hooks;
        PageHooks page_hooks;
        plugins::PluginsArea* area = wire_plugins_area(box, window, nullptr, hooks, page_hooks);
        ASSERT_NE(area, nullptr);
        window.set_page_hooks(page_hooks);

        // The automatic update, as the start-up worker runs it.
        std::thread([&] { hooks.auto_update(); }).join();
        const bool ended = wait_until(
            [&] {
                const auto t = texts();
                return std::find(t.begin(), t.end(), "已完成所有插件更新！") != t.end();
            },
            30000);
        EXPECT_TRUE(manager.wait_idle(30000));
        ASSERT_TRUE(ended) << "the batch never ended";
        ASSERT_EQ(texts(), (std::vector<std::string>{"下载失败！", "已完成所有插件更新！"}));
        EXPECT_EQ(boxes.shown()[0].title, "错误代码：404");
        EXPECT_EQ(recorded(), (std::vector<std::vector<std::string>>{{"JXWInstaller", package, "2"}}));
        EXPECT_FALSE(area->batch_list().batch_mode());
        EXPECT_EQ(area->batch_list().batch_index(), 0);

        // A later single update of the second plug-in: one installer start,
        // as a single update, and no batch moves.
        boxes.clear();
        {
            std::lock_guard l(m);
            starts.clear();
        }
        manager.start_plugin_download(site.base() + "/plus/download.php?aid=2", true);
        ASSERT_TRUE(manager.wait_idle(30000));
        QTest::qWait(100);
        EXPECT_EQ(recorded(), (std::vector<std::vector<std::string>>{{"JXWInstaller", package, "1"}}));
        EXPECT_TRUE(texts().empty());
        EXPECT_FALSE(area->batch_list().batch_mode());
        window.wait_for_workers();
    }
    jx::set_message_boxes(nullptr);
}

// The application lives on main()'s stack: it and the web engine are shut
// down before the exit handlers run, never by them.
int main(int argc, char** argv) { return jxtest::run_qt_suite(argc, argv); }
