// JXWInstaller: installs one plug-in package per run.
//   JXWInstaller <package> [mode [show [type [ignored]]]]
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "common/settings/settings.h"
#include "installer/details_window.h"
#include "widgets/box_font.h"
#include "widgets/message_boxes_qt.h"

namespace {

// Without any display no box can be shown: each one goes to stderr, and a
// question is answered "Cancel", which changes nothing.
class StderrMessageBoxes : public jx::MessageBoxes {
public:
    jx::MsgAnswer show(int kind, const std::string& text, const std::string& title) override {
        std::fprintf(stderr, "%s %s\n", title.c_str(), text.c_str());
        const int buttons = kind & 7;
        if (buttons == jx::msg::kYesNo) return jx::MsgAnswer::No;
        if (buttons == jx::msg::kOkCancel) return jx::MsgAnswer::Cancel;
        return jx::MsgAnswer::Ok;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool no_display = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (no_display) qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    jx::use_box_font_family();
    QApplication::setQuitOnLastWindowClosed(false);
    jx::use_installer_settings();

    StderrMessageBoxes stderr_boxes;
    auto& boxes = jx::install_qt_message_boxes();
    if (no_display && !jx::scripted_message_boxes()) jx::set_message_boxes(&stderr_boxes);

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    jx::installer::DetailsWindow window;
    boxes.set_owner(&window);
    jx::installer::InstallRun run(window, jx::installer::default_picture_jpeg());
    window.set_run(&run);

    if (run.start(args) == jx::installer::InstallRun::Next::WaitForPlayer && !window.closed()) return app.exec();
    return 0;
}
