#include "common/settings/setting.h"
#include "box/plugins/plugin_updates.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/fs/files.h"
#include "common/package/registry_edit.h"

namespace jx::box::plugins {

using registry::Registry;

namespace {

struct Queried {
    int k = 0;
    std::string url;
    std::string author;
};

// Runs the date queries of `records` with at most `parallel` at once and
// gives the update test of each, in the same order.
std::vector<UpdateTest> run_queries(const std::vector<Queried>& records, const std::string& region,
                                    const DateSource& source, int parallel, const std::function<void()>& on_found) {
    std::vector<UpdateTest> results(records.size());
    std::atomic<size_t> next{0};
    const std::string path = date_path_for_region(region);
    auto work = [&] {
        const DateSource::HttpGet get = source.open_getter ? source.open_getter() : source.http_get;
        for (size_t i = next++; i < records.size(); i = next++) {
            const std::string answer = get ? get(date_query_address(source.site_base, path, records[i].url)) : "";
            results[i] = update_test(answer, records[i].author);
            if (results[i].update && on_found) on_found();
        }
    };
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(parallel, 1)), records.size());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return results;
}

}  // namespace

int count_updates(const Place& place, const std::string& region, const DateSource& source,
                  const std::function<void()>& on_found, int parallel) {
    Registry reg;
    if (reg.open(place.game_folder, false) != Registry::OpenResult::Opened) return 0;
    std::vector<Queried> records;
    int k = 0;
    for (const auto& r : registry::all_records(reg)) {
        ++k;
        if (is_queryable(r.url, source.site_base)) records.push_back({k, r.url, r.author});
    }
    const auto results = run_queries(records, region, source, parallel, on_found);
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](const UpdateTest& t) { return t.update; }));
}

std::vector<BatchItem> collect_batch(const Place& place, const std::string& region, const DateSource& source) {
    std::vector<BatchItem> items;
    Registry reg;
    if (reg.open(place.game_folder, false) != Registry::OpenResult::Opened) return items;
    const Records records = registry::all_records(reg);
    std::vector<Queried> queried;
    std::vector<const std::string*> names;
    int k = 0;
    for (const auto& r : records) {
        ++k;
        if (r.type == "1") continue;
        if (is_blocked(records, place, r.id)) continue;
        if (!is_queryable(r.url, source.site_base)) continue;
        queried.push_back({k, r.url, r.author});
        names.push_back(&r.name);
    }
    // One query after another, in registry order.
    const auto results = run_queries(queried, region, source, 1, {});
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].update) items.push_back({results[i].link, *names[i]});
    return items;
}

bool automatic_update_due(int updates, const std::string& setting, bool signed_in) {
    return updates > 0 && flag_of_text(setting) == Flag::True && signed_in;
}

bool BatchList::batch_mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

int BatchList::batch_index() const {
    std::lock_guard lock(mutex_);
    return index_;
}

int BatchList::size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(links_.size());
}

std::vector<std::string> BatchList::links() const {
    std::lock_guard lock(mutex_);
    return links_;
}

std::vector<std::string> BatchList::names() const {
    std::lock_guard lock(mutex_);
    return names_;
}

std::string BatchList::current_name() const {
    std::lock_guard lock(mutex_);
    if (index_ < 1 || index_ > static_cast<int>(names_.size())) return {};
    return names_[static_cast<size_t>(index_ - 1)];
}

int BatchList::installer_mode() const {
    std::lock_guard lock(mutex_);
    return mode_ ? 2 : 1;
}

BatchRun::BatchRun(BatchList& list, DownloadPort port, std::function<void()> on_finished)
    : list_(list), port_(std::move(port)), on_finished_(std::move(on_finished)) {}

bool BatchRun::update_all(const std::vector<BatchItem>& items) {
    if (!port_.start_batch_step) return false;
    std::uint64_t run = 0;
    {
        std::lock_guard lock(list_.mutex_);
        list_.links_.clear();
        list_.names_.clear();
        for (const auto& item : items) {
            list_.links_.push_back(item.link);
            list_.names_.push_back(item.name);
        }
        if (list_.links_.empty()) return false;
        list_.index_ = 1;
        list_.mode_ = true;
        run = ++list_.run_;
    }
    start_steps(run);
    return true;
}

void BatchRun::start_steps(std::uint64_t run) {
    for (;;) {
        std::string link, name;
        int index = 0;
        bool finished = false;
        {
            std::lock_guard lock(list_.mutex_);
            if (!list_.mode_ || list_.run_ != run) return;
            index = list_.index_;
            if (index > static_cast<int>(list_.links_.size())) {
                list_.mode_ = false;
                finished = true;
            } else {
                link = list_.links_[static_cast<size_t>(index - 1)];
                name = list_.names_[static_cast<size_t>(index - 1)];
            }
        }
        if (finished) {
            if (on_finished_) on_finished_();
            std::lock_guard lock(list_.mutex_);
            if (list_.run_ == run && !list_.mode_) list_.index_ = 0;
            return;
        }
        // Busy counts as under way: its on_end comes when the download that
        // ran has ended, and the run moves on then.
        if (port_.start_batch_step(link, name, [this, run, index] { step_ended(run, index); }) !=
            StepStart::NotStarted)
            return;
        // No download for this plug-in: on to the next one.
        std::lock_guard lock(list_.mutex_);
        if (!list_.mode_ || list_.run_ != run || list_.index_ != index) return;
        ++list_.index_;
    }
}

void BatchRun::step_ended(std::uint64_t run, int index) {
    {
        std::lock_guard lock(list_.mutex_);
        if (!list_.mode_ || list_.run_ != run || list_.index_ != index) return;
        ++list_.index_;
    }
    start_steps(run);
}

}  // namespace jx::box::plugins
