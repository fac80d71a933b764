// The bottom strip's progress label shows plug-in titles from the site as
// written, never as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "box/downloads/download_manager.h"
#include "box/downloads/download_strip.h"
#include "common/ui/message_box.h"
#include "tests/support/qt_app.h"

namespace {

using jxtest::qt_app;

using namespace jx::box::downloads;

TEST(DownloadStripLabel, ASiteTitleWithMarkupIsShownAsItsText) {
    qt_app();
    jx::ScriptedMessageBoxes boxes;  // the manager asks for the game folder
    jx::set_message_boxes(&boxes);
    QWidget window;
    auto* label = new QLabel(QStringLiteral("就绪"), &window);  // as the window makes it: automatic format
    label->setObjectName(QStringLiteral("标签_进度"));
    jx::box::game::GameState game;
    {
        DownloadManager manager(game, DownloadEnv{});
        DownloadStrip strip(&window, {label}, manager);
        const std::string site_title = "<table bgcolor=yellow><tr><td>大字</td></tr></table>";
        manager.start({"http://127.0.0.1:1/plus/download.php?aid=1", {}, site_title, InstallerMode::Update, {}});
        QCoreApplication::processEvents();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text().toStdString(), "更新：" + site_title);
    }
    jx::set_message_boxes(nullptr);
}

}  // namespace
