#include "box/shell/taskbar_progress.h"

#include <QDBusMessage>
#include <QFileInfo>

namespace jx::box {

TaskbarProgress::TaskbarProgress(QDBusConnection bus, QString desktop_id)
    : bus_(std::move(bus)), app_uri_(QStringLiteral("application://") + desktop_id) {}

QDBusConnection TaskbarProgress::session_bus_if_present() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists()))
        return QDBusConnection::sessionBus();
    return QDBusConnection(QStringLiteral("jxbox-no-session-bus"));
}

bool TaskbarProgress::send(const QVariantMap& properties) {
    if (!bus_.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, kInterface, QStringLiteral("Update"));
    signal << app_uri_ << properties;
    return bus_.send(signal);
}

bool TaskbarProgress::set_progress(qint64 done, qint64 total) {
    double value = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    if (value < 0) value = 0;
    if (value > 1) value = 1;
    return send({{QStringLiteral("progress"), value}, {QStringLiteral("progress-visible"), true}});
}

bool TaskbarProgress::set_state(int flags) {
    QVariantMap props{{QStringLiteral("progress-visible"), flags != NoProgress}};
    if (flags & Error) props.insert(QStringLiteral("urgent"), true);
    else props.insert(QStringLiteral("urgent"), false);
    return send(props);
}

}  // namespace jx::box
