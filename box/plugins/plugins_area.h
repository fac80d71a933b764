#pragma once
// The installed-plug-in area as the box wires it in: the management page,
// the update count badge, the batch-update list with its run, and the two
// forms of the automatic-update trigger.
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "box/plugins/management_page.h"
#include "box/plugins/plugin_updates.h"
#include "widgets/workers.h"

class QLabel;

namespace jx::box::plugins {

struct AreaServices {
    ManagementServices page;
    // The badge 透明标签_更新数量 of the main window.
    QLabel* badge = nullptr;
    // Sets the caption of 标签_进度 (GUI thread).
    std::function<void(const QString&)> set_progress_text;
    // [自动更新] 插件更新, read anew.
    std::function<std::string()> auto_update_setting;
    // Milliseconds between the notice and a triggered batch run.
    int trigger_delay_ms = 5000;
    // Where a triggered batch run works; null: workers of the area's own.
    Workers* workers = nullptr;
};

class PluginsArea {
public:
    // Builds the management page into `container`.
    PluginsArea(AreaServices services, QWidget* container);
    ~PluginsArea();

    ManagementPage* page() const { return page_; }
    BatchList& batch_list() { return *batch_; }
    // Binds the download manager (before any update starts).
    void set_download_port(DownloadPort port);

    // Start-up (worker thread): counts the plug-ins with updates; each one
    // found adds 1 to the badge and shows it. Gives the count.
    int count_updates();
    // The number the badge holds.
    int badge_count() const { return badge_count_.load(); }

    // update_all: collects the plug-ins to update and starts the first
    // download. Blocks on the date queries; run it off the GUI thread.
    void update_all();

    // The trigger at the end of a refresh of the sign-in display (any
    // thread): signed in, a badge above 0 and automatic updates on give the
    // notice, then the batch run after the delay, off the GUI thread.
    void after_sign_in_refresh(bool signed_in);

private:
    void post(std::function<void()> fn);
    void on_batch_finished();

    AreaServices services_;
    std::unique_ptr<Workers> own_workers_;
    Workers* workers_ = nullptr;
    QPointer<ManagementPage> page_;
    QPointer<QObject> page_guard_;  // made on the GUI thread: posts run while the page lives
    BatchList own_batch_;
    BatchList* batch_ = &own_batch_;
    std::unique_ptr<BatchRun> run_;
    std::atomic<int> badge_count_{0};
};

}  // namespace jx::box::plugins
