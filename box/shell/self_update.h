#pragma once
// The check the box makes before its window exists: is the site there, and is
// this box the newest release? A newer release (by version number) hands over
// to the updater program, which replaces the box and starts it again.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "box/shell/site_access.h"

namespace jx::box {

// The question when the site cannot be reached.
inline constexpr const char* kDnsQuestion = "服务器连接失败！修复DNS劫持可能解决此问题，是否立即修复？";
inline constexpr const char* kDnsQuestionTitle = "网络连接失败";
inline constexpr const char* kUpdaterMissingTitle = "缺少升级程序";

// The updater's arguments, one value each, in the order it reads them:
// current version, newest version, release notes, window title, the box's
// file name in the program folder, update archive address.
std::vector<std::string> update_arguments(const std::string& box_version, const std::string& newest,
                                          const std::string& release_notes, const std::string& update_address);

// program folder + "/Update 升级程序不存在无法升级，\r\n是否重新下载Tarvel盒子？"
std::string updater_missing_text(const std::filesystem::path& program_folder);

struct SelfUpdateContext {
    SiteAccess site;
    std::filesystem::path program_folder;
    std::string box_version;
    // Starts a program with an argument vector, without waiting (no shell).
    std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> start_program;
    // Opens an address in the player's browser.
    std::function<void(const std::string&)> open_url;
    // The DNS repair with its own confirmation and report.
    std::function<void()> dns_repair;
};

enum class SelfUpdateOutcome {
    GoOn,     // no newer release: start-up goes on
    End,      // the box ends now (declined, handed over, updater missing)
    Restart,  // the DNS repair ran: restart the box after 2 seconds
};

// The check itself: one GET and one HEAD of the version document, and two
// further GETs when it hands over. Questions go through jx::show_message.
SelfUpdateOutcome self_update_check(const SelfUpdateContext& ctx);

}  // namespace jx::box
