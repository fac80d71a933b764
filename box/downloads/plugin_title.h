#pragma once
// The current plug-in title: the title of the plug-in whose detail page the
// catalogue shows (or that an update action works on), shown in the download
// progress label. Empty when no plug-in page is shown. One object for the
// whole box, safe to read and write from any thread.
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

// The box's one current plug-in title.
PluginTitle& box_plugin_title();

}  // namespace jx::box::downloads
