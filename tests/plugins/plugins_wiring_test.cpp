// The plug-in area joined to the real main window: the management button
// opens the page from the box's game state, the start-up's update count
// fills the badge from the demo site's answers, and the region layout finds
// the page's "[ 只清多玩 ]".
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include "box/game/game_state.h"
#include "box/plugins/plugins_area.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/ui/message_box.h"
#include "tests/plugins/plugin_world.h"
#include "tests/site/demosite_process.h"

using namespace jx::box;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "plugins_wiring_test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return new QApplication(argc, argv);
    }();
    return *a;
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms) return pred();
        QTest::qWait(10);
    }
    return true;
}

}  // namespace

TEST(PluginsWiring, ManagementButtonBadgeAndLayout) {
    jxtest::DemoSiteProcess site;
    ASSERT_TRUE(site.started()) << site.error();
    jxtest::PluginWorld w;
    w.set("JXBOX_SITE_BASE", site.base());
    app();
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);
    game::box_game_state().set_game_folder(w.game);
    game::box_game_state().set_game_version(jxtest::kVersion);
    w.write_registry({
        w.record("sniper", {}, "2024-05-01", site.base() + "/down/1.html"),
        w.record("allinone", {}, "2023-01-01", site.base() + "/down/2.html"),
    });

    {
        ShellServices services;
        services.open_url = [](const std::string&) {};
        services.shutdown = [] {};
        MainWindow window(services);
        StartupHooks hooks;
        PageHooks page_hooks;
        plugins::PluginsArea* area = wire_plugins_area(window, hooks, page_hooks);
        ASSERT_NE(area, nullptr);
        window.set_page_hooks(page_hooks);
        ASSERT_TRUE(hooks.count_updates);
        ASSERT_TRUE(hooks.auto_update);

        window.navigate(MainWindow::Nav::Guanli);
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
    game::box_game_state().set_game_folder({});
    jx::set_message_boxes(nullptr);
}
