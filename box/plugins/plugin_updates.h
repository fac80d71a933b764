#pragma once
// Plug-in updates without widgets: the count of plug-ins with a newer
// package, the batch-update list shared with the download manager, and the
// batch run that walks it one download at a time.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "box/plugins/plugin_ops.h"

namespace jx::box::plugins {

// How the date answers are fetched.
struct DateSource {
    using HttpGet = std::function<std::string(const std::string& url)>;
    // Body of a GET; empty when the request failed. Called from any thread.
    HttpGet http_get;
    // Scheme and host of the site, without a trailing "/".
    std::string site_base;
    // When set, each thread that runs a series of queries opens a getter of
    // its own with it and sends its queries through that one after another
    // (so they can share a connection, closed when the getter goes);
    // otherwise each goes through http_get.
    std::function<HttpGet()> open_getter;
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

// The batch-update list of a run. Safe from any thread.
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
    std::uint64_t run_ = 0;  // which run the list belongs to (a new update_all makes a new one)
    std::vector<std::string> links_;
    std::vector<std::string> names_;
};

// How the start of one batch step went: its download runs; no download
// started (an error answer, a page, a refused name, the game-running
// question answered No, ...); or refused because another download runs.
enum class StepStart { Started, NotStarted, Busy };

// The download manager as the updates need it. Bound by the box to the real
// manager; tests put a fake in.
struct DownloadPort {
    // Starts the download of a site link (the manager asks for the package
    // address itself) in update mode, for a single update, shown under
    // `title` (UTF-8); false when no download started. May be called from
    // any thread.
    std::function<bool(const std::string& link, bool update_mode, const std::string& title)> start_plugin_download;
    // One step of a batch run: the download of `link` in update mode, shown
    // under `name` (registry bytes) and handed to the installer in batch
    // mode. `on_end` runs once, on a thread of its own, after that download
    // has ended, or, for Busy, after the download that ran has ended; never
    // for NotStarted. It is the only thing that moves a batch run on: no
    // other download's end does. When missing, no batch run starts.
    std::function<StepStart(const std::string& link, const std::string& name, std::function<void()> on_end)>
        start_batch_step;
};

// When the automatic update runs: updates were found, [自动更新] 插件更新 is
// "真" and the player is signed in. The start-up and the trigger after a
// sign-in both ask this.
bool automatic_update_due(int updates, const std::string& setting, bool signed_in);

// update_all: a run that walks the list one download at a time. Each step
// moves on only at the end of its own download (the step's on_end), finished,
// failed or cancelled; a step that starts no download is passed over.
class BatchRun {
public:
    // `on_finished` runs (on the thread that ended the last step, or the
    // caller of update_all when no step started a download) when the run is
    // past its last link: it hides the badge, tells the player
    // "已完成所有插件更新！" and opens the management page.
    BatchRun(BatchList& list, DownloadPort port, std::function<void()> on_finished);

    // Replaces the list with `items` and starts the first download. False
    // when there is nothing to update, or no way to start a batch step.
    bool update_all(const std::vector<BatchItem>& items);

private:
    // Starts the step at the list's index of run `run`, passing over every
    // step that starts no download; past the last link the run ends.
    void start_steps(std::uint64_t run);
    // The end of step `index` of run `run`: the next step, unless the run
    // has moved on or was replaced meanwhile.
    void step_ended(std::uint64_t run, int index);

    BatchList& list_;
    DownloadPort port_;
    std::function<void()> on_finished_;
};

}  // namespace jx::box::plugins
