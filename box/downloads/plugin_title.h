#pragma once
// The title of the plug-in whose detail page the catalogue shows, as the web
// views keep it for the next download they start. Empty when no plug-in
// page is shown. Safe to read and write from any thread.
#include <mutex>
#include <string>

namespace jx::box::downloads {

class PluginTitle {
public:
    std::string get() const;
    void set(std::string title);
    void clear() { set({}); }

private:
    mutable std::mutex mutex_;
    std::string title_;
};

}  // namespace jx::box::downloads
