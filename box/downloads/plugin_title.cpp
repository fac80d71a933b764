#include "box/downloads/plugin_title.h"

namespace jx::box::downloads {

std::string PluginTitle::get() const {
    std::lock_guard lock(mutex_);
    return title_;
}

void PluginTitle::set(std::string title) {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
}

}  // namespace jx::box::downloads
