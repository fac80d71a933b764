#pragma once
// The demo site for the updater's tests: the shared starter, with the update
// archive built from a folder of the test's choosing and the update controls.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/site/demosite_process.h"

namespace jxtest {

class DemoSite {
public:
    // Starts the site. `update_dir`, when given, is the folder whose files
    // make up the update archive. False (with error()) when it did not come up.
    bool start(const std::filesystem::path& update_dir = {});

    std::string url(const std::string& path) const { return process_ ? process_->url(path) : std::string(); }
    // Address of the update archive.
    std::string archive_url() const { return url("/update/JX_box_update.zip"); }

    // What the archive address serves: good, tampered, nosig, wrongkey, damaged.
    bool set_update_mode(const std::string& mode) { return control("update?mode=" + mode); }
    // Bytes per second of transfers under /update/ (0: unlimited).
    bool throttle(long long bytes_per_second) { return control("throttle?bps=" + std::to_string(bytes_per_second)); }

    std::string error() const { return process_ ? process_->error() : "not started"; }

private:
    bool control(const std::string& query) { return process_ && process_->control(query) == "ok"; }

    std::unique_ptr<DemoSiteProcess> process_;
};

}  // namespace jxtest
