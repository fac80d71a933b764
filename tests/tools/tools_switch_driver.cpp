// One player's click on an effect switch, as a program of its own: the tools
// page is opened (its worker's work, then the changes it hands over) and the
// named check box clicked; the program ends once the switch is done. The kill
// tests run it with a shim that ends it in the middle.
//   tools_switch_driver <program folder> <game folder> <mod folder> <check box name>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <cstdio>
#include <thread>

#include "box/tools/tools_page.h"
#include "common/ui/message_box.h"
#include "tests/support/temp_dir.h"

namespace stdfs = std::filesystem;
using namespace jx::box::tools;

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    jxtest::set_test_environment();
    QApplication app(argc, argv);
    const stdfs::path program = argv[1], game = argv[2], mods = argv[3];
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);

    QWidget window;
    auto* page = new QWidget(&window);
    auto* label = new QLabel(&window);
    auto* bar = new QProgressBar(&window);
    ToolsServices s;
    s.program_folder = [&] { return program; };
    s.game_folder = [&] { return game; };
    s.mod_folder = [&] { return mods; };
    auto* area = new ToolsArea({&window, page, label, bar}, std::move(s), &window);
    window.show();

    std::thread opening([area] { area->open_page_work(); });
    opening.join();
    QTest::qWait(20);

    auto* box = window.findChild<QCheckBox*>(QString::fromUtf8(argv[4]));
    if (!box || !box->isEnabled()) return 3;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    while (area->switch_running()) QTest::qWait(5);
    QTest::qWait(20);
    std::printf("%s\n", box->isChecked() ? "on" : "off");
    jx::set_message_boxes(nullptr);
    return 0;
}
