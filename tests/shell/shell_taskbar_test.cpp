// Taskbar progress over a private session bus: the launcher-entry signal a
// dock reads, and nothing at all without a bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include "box/shell/taskbar_progress.h"

namespace {

// Collects each Update signal message in got, in the order the bus delivers them.
class Listener : public QObject {
    Q_OBJECT
public:
    std::vector<QDBusMessage> got;
public slots:
    void on_update(const QDBusMessage& m) { got.push_back(m); }
};

// One application object for both tests, made on the first call and never deleted; argc and argv
// are static because QCoreApplication keeps references to them for its whole life.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "shell_taskbar_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

// A session bus of the test's own, so no dock or other client of the desktop sees the signals.
struct PrivateBus {
    QProcess daemon;
    QString address;
    bool start() {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (exe.isEmpty()) return false;
        // --print-address=1 writes the bus address to standard output; its first line is read
        // below. start gives false when dbus-daemon is missing, does not start within 5 s, or
        // prints no address.
        daemon.start(exe, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    // Killing the daemon in the destructor ends it on every path, including a start that failed
    // after the process began.
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished(3000);
    }
};

TEST(ShellTaskbarProgress, SendsTheLauncherEntrySignalADockReads) {
    app();
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not installed";
    // Two named connections to the same bus: the signal leaves one and arrives at the other, as it
    // would at a dock.
    QDBusConnection sender = QDBusConnection::connectToBus(bus.address, QStringLiteral("sender"));
    QDBusConnection receiver = QDBusConnection::connectToBus(bus.address, QStringLiteral("receiver"));
    ASSERT_TRUE(sender.isConnected());
    ASSERT_TRUE(receiver.isConnected());
    Listener listener;
    // Empty service and path match any sender and object; only the interface and the member name
    // Update filter the messages.
    ASSERT_TRUE(receiver.connect(QString(), QString(), QString::fromLatin1(jx::box::TaskbarProgress::kInterface),
                                 QStringLiteral("Update"), &listener, SLOT(on_update(QDBusMessage))));

    jx::box::TaskbarProgress progress(sender);
    EXPECT_TRUE(progress.set_progress(25, 100));
    // 300 of 100 arrives as progress 1.0, checked below.
    EXPECT_TRUE(progress.set_progress(300, 100));  // clamped
    EXPECT_TRUE(progress.clear());
    QElapsedTimer t;
    t.start();
    while (listener.got.size() < 3 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(listener.got.size(), 3u);

    for (const auto& m : listener.got) {
        EXPECT_EQ(m.path(), QString::fromLatin1(jx::box::TaskbarProgress::kObjectPath));
        ASSERT_EQ(m.arguments().size(), 2);
        EXPECT_EQ(m.arguments()[0].toString(), QStringLiteral("application://JX_box.desktop"));
    }
    // The second argument of each message is a string-to-variant map, turned into a QVariantMap by
    // qdbus_cast.
    auto props = [&](int i) { return qdbus_cast<QVariantMap>(listener.got[i].arguments()[1]); };
    // 25 of 100 arrives as 0.25.
    EXPECT_DOUBLE_EQ(props(0).value(QStringLiteral("progress")).toDouble(), 0.25);
    EXPECT_TRUE(props(0).value(QStringLiteral("progress-visible")).toBool());
    EXPECT_DOUBLE_EQ(props(1).value(QStringLiteral("progress")).toDouble(), 1.0);
    EXPECT_FALSE(props(2).value(QStringLiteral("progress-visible")).toBool());
}

TEST(ShellTaskbarProgress, WithoutASessionBusEveryCallGivesFalse) {
    app();
    // The socket path does not exist, so the connection never opens and each call below returns
    // false.
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    jx::box::TaskbarProgress progress(none);
    EXPECT_FALSE(progress.set_progress(1, 2));
    EXPECT_FALSE(progress.set_state(jx::box::TaskbarProgress::Normal));
    EXPECT_FALSE(progress.clear());
}

}  // namespace

#include "shell_taskbar_test.moc"
