#include "box/netrepair/dns_repair_dialog.h"

#include <QAbstractEventDispatcher>
#include <QCursor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/ui/message_box.h"
#include "jx/build_config.h"

namespace jx::netrepair {

namespace {

// One repair at a time; only the GUI thread runs the dialog.
bool g_repair_running = false;

// The busy pointer while the adapter is being set (clicks still work).
class BusyCursor {
public:
    BusyCursor() : active_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (active_) QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    }
    ~BusyCursor() {
        if (active_) QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool active_;
};

QAbstractEventDispatcher* this_thread_dispatcher() {
    if (!QCoreApplication::instance()) return nullptr;
    return QAbstractEventDispatcher::instance(QThread::currentThread());
}

}  // namespace

void wait_pumping(int ms) {
    if (ms <= 0) return;
    if (!this_thread_dispatcher()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    // The timer only wakes the wait below when nothing else happens.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    wake.start(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void run_pumping(const std::function<void()>& work) {
    QAbstractEventDispatcher* dispatcher = this_thread_dispatcher();
    if (!dispatcher) {
        work();
        return;
    }
    // processEvents() rather than a nested event loop: a loop would end early
    // when the box is asked to quit meanwhile, and the work must still be
    // waited for.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done.store(true);
        dispatcher->wakeUp();
    });
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
}

RepairOutcome dns_repair_dialog(DnsSettings& settings, const std::string& primary, const std::string& secondary) {
    if (g_repair_running) return RepairOutcome::AlreadyRunning;
    g_repair_running = true;
    struct Release {
        ~Release() { g_repair_running = false; }
    } release;

    if (show_message(msg::kQuestion | msg::kYesNo, kRepairQuestion, kRepairQuestionTitle) != MsgAnswer::Yes)
        return RepairOutcome::Declined;

    std::string adapter;
    std::string error;
    bool ok = false;
    {
        BusyCursor busy;
        run_pumping([&] { ok = settings.set_adapter_dns(adapter, primary, secondary, error); });
    }
    if (!ok) {
        // The player sees only that it failed; the reason is for the log.
        std::fprintf(stderr, "JX_box: DNS repair of interface \"%s\" failed: %s\n", adapter.c_str(), error.c_str());
        std::fflush(stderr);
    }
    show_message(msg::kInformation, ok ? kRepairSucceeded : kRepairFailed, kRepairResultTitle);
    return ok ? RepairOutcome::Succeeded : RepairOutcome::Failed;
}

RepairOutcome dns_repair_dialog() {
    const auto settings = machine_dns_settings();
    return dns_repair_dialog(*settings, jx::build::kDnsPrimary, jx::build::kDnsSecondary);
}

}  // namespace jx::netrepair
