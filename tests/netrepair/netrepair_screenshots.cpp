// Screenshots of the DNS repair dialog's boxes (question, success, failure),
// for a person to look at; not a test. The adapter is a stand-in that takes a
// moment and succeeds, then fails.
//   netrepair_screenshots <output folder>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

#include "box/netrepair/dns_repair_dialog.h"
#include "widgets/message_boxes_qt.h"

namespace {

class StandInSettings : public jx::netrepair::DnsSettings {
public:
    bool succeed = true;
    bool set_adapter_dns(std::string& adapter, const std::string&, const std::string&, std::string& error) override {
        adapter = "eth0";
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!succeed) error = "stand-in failure";
        return succeed;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    jx::install_qt_message_boxes();

    // Each box that comes up is saved under the next name and answered with
    // 是 or 确定.
    const QStringList names = {"dns-repair-question", "dns-repair-succeeded", "dns-repair-question-2",
                               "dns-repair-failed"};
    int next = 0;
    QTimer watch;
    watch.setInterval(300);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        // Boxes live on the stack one after another: mark the one handled.
        if (!box || box->property("jx_shot").toBool() || next >= names.size()) return;
        box->setProperty("jx_shot", true);
        const QString file = out + "/" + names[next++] + ".png";
        const bool ok = box->grab().save(file);
        std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
        QAbstractButton* answer = box->button(QMessageBox::Yes);
        if (!answer) answer = box->button(QMessageBox::Ok);
        if (answer) answer->click();
        else box->reject();
    });
    watch.start();

    StandInSettings settings;
    jx::netrepair::dns_repair_dialog(settings, "114.114.114.114", "8.8.8.8");
    settings.succeed = false;
    jx::netrepair::dns_repair_dialog(settings, "114.114.114.114", "8.8.8.8");
    return next == names.size() ? 0 : 1;
}
