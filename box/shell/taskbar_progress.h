#pragma once
// Download progress on the box's launcher button. Docks of KDE, GNOME
// (with the dash-to-dock family) and others show it from the
// com.canonical.Unity.LauncherEntry signal on the session bus. Without a
// session bus every call gives false and nothing is shown.
#include <QDBusConnection>
#include <QString>

namespace jx::box {

class TaskbarProgress {
public:
    // States, as the callers know them from the Windows taskbar.
    enum State { NoProgress = 0, Indeterminate = 1, Normal = 2, Error = 4, Paused = 8 };

    // `desktop_id`: the desktop file name the dock knows the box by.
    explicit TaskbarProgress(QDBusConnection bus = session_bus_if_present(),
                             QString desktop_id = QStringLiteral("JX_box.desktop"));

    // The session bus when this session has one (its address is set, or the
    // user's runtime folder holds its socket); otherwise a connection that is
    // not connected. Never starts a bus of its own.
    static QDBusConnection session_bus_if_present();

    // Shows done/total (0 to 1). True when the signal was sent.
    bool set_progress(qint64 done, qint64 total);
    // NoProgress hides the bar; every other state shows it.
    bool set_state(int flags);
    // Hides the bar.
    bool clear() { return set_state(NoProgress); }

    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/jxbox";

private:
    bool send(const QVariantMap& properties);

    QDBusConnection bus_;
    QString app_uri_;
};

}  // namespace jx::box
