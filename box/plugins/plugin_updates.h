#pragma once
// Plug-in updates without widgets: the count of plug-ins with a newer
// package, the batch-update list shared with the download manager, and the
// batch run that walks it one download at a time.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "box/plugins/plugin_ops.h"

namespace jx::box::plugins {

// How the date answers are fetched.
struct DateSource {
    // Body of a GET; empty when the request failed. Called from any thread.
    std::function<std::string(const std::string& url)> http_get;
    // Scheme and host of the site, without a trailing "/".
    std::string site_base;
};

// Number of queryable records (any Type, blocked or not) whose date answer
// holds an update, with the date query of the region. Up to `parallel`
// queries run side by side; `on_found` is called once per update found (from
// a query thread). 0 without a registry.
int count_updates(const Place& place, const std::string& region, const DateSource& source,
                  const std::function<void()>& on_found = {}, int parallel = 8);

struct BatchItem {
    std::string link;  // field 2 of the date answer
    std::string name;  // the record's Name (registry bytes)
};

// The plug-ins a batch run updates, in registry order: own packages (Type
// other than "1"), not blocked, queryable, with an update.
std::vector<BatchItem> collect_batch(const Place& place, const std::string& region, const DateSource& source);

// The batch-update list, read by the download manager (progress label,
// installer mode) while the run writes it. Safe from any thread.
class BatchList {
public:
    bool batch_mode() const;
    // 1-based position of the plug-in now updated; 0 when no batch runs.
    int batch_index() const;
    int size() const;
    std::vector<std::string> links() const;
    std::vector<std::string> names() const;
    // Name (registry bytes) of the plug-in now updated, or "".
    std::string current_name() const;
    // What the installer gets after the package: 2 inside a batch, else 1.
    int installer_mode() const;

private:
    friend class BatchRun;
    mutable std::mutex mutex_;
    bool mode_ = false;
    int index_ = 0;
    std::vector<std::string> links_;
    std::vector<std::string> names_;
};

// The box's one batch-update list: the plug-in area runs its batches on it and
// the download manager reads it (bind DownloadEnv::batch to it).
BatchList& box_batch_list();

// The download manager as the updates need it. Bound by the box to the real
// manager; tests put a fake in.
struct DownloadPort {
    // Starts the download of a site link (the manager asks for the package
    // address itself) in update mode; false when it refused (another
    // download runs). May be called from any thread.
    std::function<bool(const std::string& link, bool update_mode)> start_plugin_download;
    // Sets the title the download shows (the current plug-in title).
    std::function<void(const std::string& title)> set_current_title;
};

// update_all and continue_batch.
class BatchRun {
public:
    // `on_finished` runs (on the calling thread of the last continue_batch)
    // when the run is past its last link: it hides the badge, tells the
    // player "已完成所有插件更新！" and opens the management page.
    BatchRun(BatchList& list, DownloadPort port, std::function<void()> on_finished);

    // Replaces the list with `items` and starts the first download. False
    // when there is nothing to update.
    bool update_all(const std::vector<BatchItem>& items);
    // After every end of a download (finished, failed or cancelled): the next
    // plug-in, or the end of the run. Nothing unless a batch runs.
    void continue_batch();

private:
    BatchList& list_;
    DownloadPort port_;
    std::function<void()> on_finished_;
};

}  // namespace jx::box::plugins
