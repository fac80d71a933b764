/*
 * Wires the plug-in management page, the update badge and the batch-update run together on a
 * Workers pool that is either supplied or owned by the area. Work runs on that pool, and GUI
 * changes are handed back through Workers::post with page_guard_, so they only run while the page
 * lives. count_updates bumps an atomic counter once per plug-in found and posts the badge change.
 * update_all collects the batch into the list that BatchRun works through, and BatchRun's end
 * callback hides the badge, tells the user, and reopens the page. after_sign_in_refresh starts
 * that same run after the notice and delay, on a worker.
 */
#include "box/plugins/plugins_area.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>


#include "common/ui/message_box.h"

namespace jx::box::plugins {

PluginsArea::PluginsArea(AreaServices services, QWidget* container)
    : services_(std::move(services)), workers_(services_.workers) {
    if (!workers_) {
        // Owned workers are waited for in the destructor, because their lambdas capture this.
        own_workers_ = std::make_unique<Workers>();
        workers_ = own_workers_.get();
    }
    // The page's date queries run on the same workers.
    services_.page.workers = workers_;
    page_ = new ManagementPage(services_.page, container);
    // Taken on the GUI thread; every post() below is tied to this object's lifetime, so lambdas
    // capturing this die with the page.
    page_guard_ = page_.data();
    // batch_ already points at own_batch_ here, since default member initialisers run before the
    // body; the end callback captures this.
    run_ = std::make_unique<BatchRun>(*batch_, services_.page.downloads, [this] { on_batch_finished(); });
}

PluginsArea::~PluginsArea() {
    // A run of the area's own workers still uses the members below.
    if (own_workers_) own_workers_->wait_all();
}

void PluginsArea::set_download_port(DownloadPort port) {
    services_.page.downloads = port;
    page_->set_download_port(port);
    // The run is rebuilt on the same batch list so later steps start through the new port.
    run_ = std::make_unique<BatchRun>(*batch_, std::move(port), [this] { on_batch_finished(); });
}

void PluginsArea::post(std::function<void()> fn) { Workers::post(page_guard_, std::move(fn)); }

int PluginsArea::count_updates() {
    const auto& s = services_.page;
    // Missing callbacks give an empty place and region rather than failing.
    const Place place = s.place ? s.place() : Place{};
    const std::string region = s.region ? s.region() : std::string();
    QPointer<QLabel> badge = services_.badge;
    return plugins::count_updates(place, region, s.date_source, [this, badge] {
        // The atomic increment gives each answer its own number; three answers yield 1, 2 and 3 in
        // whatever order they arrive.
        const int shown = ++badge_count_;
        post([badge, shown] {
            if (!badge) return;
            // Answers come in any order; the badge only grows.
            if (badge->text().toInt() < shown) badge->setText(QString::number(shown));
            badge->show();
        });
    });
}

void PluginsArea::update_all() {
    const auto& s = services_.page;
    const Place place = s.place ? s.place() : Place{};
    const std::string region = s.region ? s.region() : std::string();
    run_->update_all(collect_batch(place, region, s.date_source));
}

void PluginsArea::on_batch_finished() {
    QPointer<QLabel> badge = services_.badge;
    post([badge] {
        if (badge) badge->hide();
    });
    show_message(msg::kInformation, "已完成所有插件更新！", msg::kDefaultTitle);
    post([this] {
        if (page_) page_->reopen();
    });
}

void PluginsArea::after_sign_in_refresh(bool signed_in) {
    const std::string setting = services_.auto_update_setting ? services_.auto_update_setting() : std::string();
    // The count is read as it stands, so a count_updates still running may not be fully reflected.
    if (!automatic_update_due(badge_count_.load(), setting, signed_in)) return;
    // From any thread: the notice and the timer belong to the GUI thread.
    post([this] {
        if (services_.set_progress_text) services_.set_progress_text(QStringLiteral("5秒后开始更新插件！"));
        // The timer is parented to page_ and dropped with it; on expiry update_all goes to a
        // worker, because it blocks on the date queries.
        QTimer::singleShot(services_.trigger_delay_ms, page_, [this] { workers_->run([this] { update_all(); }); });
    });
}

}  // namespace jx::box::plugins
