#pragma once
// The demo site on a free loopback port for the updater's tests, with the
// update archive built from a folder of the test's choosing.
#include <filesystem>
#include <string>

#include "tests/updater/child_process.h"

namespace jxtest {

class DemoSite {
public:
    // Starts bin_dir()/demosite. `update_dir`, when given, is the folder whose
    // files make up the update archive. False (with error()) when it did not
    // come up.
    bool start(const std::filesystem::path& update_dir = {});

    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;
    // Address of the update archive.
    std::string archive_url() const { return url("/update/JX_box_update.zip"); }

    // A control request (path with query); true when the site answered "ok".
    bool control(const std::string& path_and_query);
    // What the archive address serves: good, tampered, nosig, wrongkey, damaged.
    bool set_update_mode(const std::string& mode) { return control("/__control/update?mode=" + mode); }
    // Bytes per second of transfers under /update/ (0: unlimited).
    bool throttle(long long bytes_per_second) {
        return control("/__control/throttle?bps=" + std::to_string(bytes_per_second));
    }

    const std::string& error() const { return error_; }
    int port() const { return port_; }

private:
    ChildProcess process_;
    int port_ = 0;
    std::string error_;
};

}  // namespace jxtest
