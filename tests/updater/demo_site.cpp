#include "tests/updater/demo_site.h"

namespace jxtest {

bool DemoSite::start(const std::filesystem::path& update_dir) {
    std::vector<std::string> args;
    if (!update_dir.empty()) args = {"--update-dir", update_dir.string()};
    process_ = std::make_unique<DemoSiteProcess>(args);
    // The updater fetches only from its site's host: this site is it, for the
    // test and for the programs it starts.
    if (process_->started()) process_->export_site_base();
    return process_->started();
}

}  // namespace jxtest
