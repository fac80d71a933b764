// Update: replaces the box with its newest release and starts it again.
// Started by the box with six arguments: current version, newest version,
// release notes, product title, the box's file name, the archive address.
#include <QApplication>

#include <string>
#include <vector>

#include "common/platform/data_folders.h"
#include "common/platform/paths.h"
#include "common/ui/message_box.h"
#include "common/update/install_journal.h"
#include "updater/update_run.h"
#include "updater/update_window.h"
#include "widgets/box_font.h"
#include "widgets/message_boxes_qt.h"

int main(int argc, char** argv) {
    // An update that was cut short (killed, power lost) is finished or
    // rolled back before anything else, so the box never runs half updated.
    jx::update::recover_interrupted_install(jx::platform::program_folder());

    // The arguments are the box's values, each exactly as passed: Qt gets
    // none of them, so none is ever taken for one of its own options.
    const std::vector<std::string> args(argv + 1, argv + argc);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    jx::use_box_font_family();
    jx::QtMessageBoxes& boxes = jx::install_qt_message_boxes();

    const auto parsed = jx::updater::parse_update_args(args);
    if (!parsed) {
        jx::show_message(jx::msg::kInformation, jx::updater::text::kRefusal, jx::updater::text::kRefusalTitle);
        return 0;
    }
    // The package manager's program folder is never replaced from here.
    if (!jx::platform::self_update_allowed(jx::platform::program_folder())) {
        jx::show_message(jx::msg::kInformation,
                         std::string(jx::platform::kPackagedUpdateText1) + parsed->newest_version +
                             jx::platform::kPackagedUpdateText2,
                         jx::platform::kPackagedUpdateTitle);
        return 0;
    }

    jx::updater::UpdateWindow window;
    boxes.set_owner(&window);
    jx::updater::UpdateRun run(*parsed, window);
    window.attach(&run);
    QObject::connect(&window, &jx::updater::UpdateWindow::ended, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    run.start();
    return app.exec();
}
