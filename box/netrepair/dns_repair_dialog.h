#pragma once
// The DNS repair the player starts from the main menu, or from the question
// the box asks at start when the site cannot be reached: a confirmation, the
// DNS pair of the build set on the network adapter, and a report.
//
// Runs on the GUI thread. The adapter is set on a worker thread while the
// GUI thread keeps handling its events, so the window stays responsive.
#include <functional>
#include <string>

#include "box/netrepair/dns_settings.h"

namespace jx::netrepair {

inline constexpr const char* kRepairQuestion =
    "部分地区网络运营商会利用DNS劫持来弹广告，这也可能影响到Tarvel盒子正常使用。修复DNS劫持可能解决此问题，是否修复？";
inline constexpr const char* kRepairQuestionTitle = "修复DNS劫持";
inline constexpr const char* kRepairSucceeded = "修复DNS成功！";
inline constexpr const char* kRepairFailed = "修复DNS失败！";
inline constexpr const char* kRepairResultTitle = "修复DNS";

// Waits `ms` milliseconds while the calling thread keeps handling its events.
void wait_pumping(int ms);

// Runs `work` on a worker thread and returns when it has ended; meanwhile the
// calling thread keeps handling its events (timers, clicks, repaints). On a
// thread without an event loop the work simply runs here.
void run_pumping(const std::function<void()>& work);

enum class RepairOutcome {
    Declined,        // the player said No: nothing changed
    Succeeded,       // "修复DNS成功！"
    Failed,          // "修复DNS失败！"; the reason went to the log (stderr)
    AlreadyRunning,  // a repair was under way: this request did nothing
};

// The dialog: asks, sets `primary` and `secondary` on the first adapter
// through `settings`, reports. A second request while one repair is under
// way (the menu stays usable meanwhile) is ignored rather than run alongside.
RepairOutcome dns_repair_dialog(DnsSettings& settings, const std::string& primary, const std::string& secondary);

// The dialog with this machine's settings and the build's DNS pair.
RepairOutcome dns_repair_dialog();

}  // namespace jx::netrepair
