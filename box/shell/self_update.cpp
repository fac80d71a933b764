#include "box/shell/self_update.h"

#include "box/shell/box_identity.h"
#include "common/fs/files.h"
#include "common/platform/data_folders.h"
#include "common/update/version.h"
#include "common/ui/message_box.h"
#include "jx/build_config.h"

namespace jx::box {

std::vector<std::string> update_arguments(const std::string& box_version, const std::string& newest,
                                          const std::string& release_notes, const std::string& update_address) {
    return {box_version, newest, release_notes, kBoxTitle, kBoxProgram, update_address};
}

std::string updater_missing_text(const std::filesystem::path& program_folder) {
    return (program_folder / kUpdaterProgram).string() + " 升级程序不存在无法升级，\r\n是否重新下载Tarvel盒子？";
}

SelfUpdateOutcome self_update_check(const SelfUpdateContext& ctx) {
    const std::string newest = ctx.site.version_value("version/jxbbh");

    if (!ctx.site.site_reachable()) {
        const MsgAnswer a = show_message(msg::kQuestion | msg::kYesNo, kDnsQuestion, kDnsQuestionTitle);
        if (a != MsgAnswer::Yes) return SelfUpdateOutcome::End;
        if (ctx.dns_repair) ctx.dns_repair();
        return SelfUpdateOutcome::Restart;
    }

    // Only a newer release is handed over: compared as version numbers, so an
    // older, equal, empty or malformed newest version lets start-up go on.
    if (!jx::update::is_newer_version(newest, ctx.box_version)) return SelfUpdateOutcome::GoOn;

    // A box the system's package manager installed is updated by it: the
    // player is told, and start-up goes on.
    if (!platform::self_update_allowed(ctx.program_folder)) {
        show_message(msg::kInformation,
                     std::string(platform::kPackagedUpdateText1) + newest + platform::kPackagedUpdateText2,
                     platform::kPackagedUpdateTitle);
        return SelfUpdateOutcome::GoOn;
    }

    const auto updater = ctx.program_folder / kUpdaterProgram;
    if (fs::file_exists(updater)) {
        const std::string notes = ctx.site.version_value("version/jxnew");
        const std::string address = ctx.site.version_value("version/update");
        if (ctx.start_program(updater, update_arguments(ctx.box_version, newest, notes, address)))
            return SelfUpdateOutcome::End;
        // An updater that cannot be started (not a program, no rights) is as
        // good as a missing one: say so, rather than end without a word.
    }
    const MsgAnswer a = show_message(msg::kQuestion | msg::kYesNo, updater_missing_text(ctx.program_folder),
                                     kUpdaterMissingTitle);
    if (a == MsgAnswer::Yes && ctx.open_url) ctx.open_url(jx::build::kBoxDownloadPage);
    return SelfUpdateOutcome::End;
}

}  // namespace jx::box
