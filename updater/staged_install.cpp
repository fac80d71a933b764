#include "updater/staged_install.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "common/fs/files.h"
#include "common/update/install_journal.h"
#include "common/zip/zip_extract.h"

namespace jx::updater {

namespace stdfs = std::filesystem;

namespace {

constexpr stdfs::perms kAnyExec = stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec;

// Unix mode bits the archive stores per entry (only entries made on a Unix
// system carry them), keyed by the path the entry was unpacked to.
std::map<stdfs::path, unsigned> entry_modes(const stdfs::path& archive, const stdfs::path& dest) {
    std::map<stdfs::path, unsigned> modes;
    std::vector<jx::zip::Entry> entries;
    if (!jx::zip::list_entries(archive, entries)) return modes;
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) return modes;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n && static_cast<size_t>(i) < entries.size(); ++i) {
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
            opsys == ZIP_OPSYS_UNIX)
            modes[jx::fs::join_entry(dest, entries[static_cast<size_t>(i)].name)] = attr >> 16;
    }
    zip_discard(z);
    return modes;
}

// Read bits turned into the matching execute bits.
stdfs::perms exec_for_read(stdfs::perms p) {
    stdfs::perms x = stdfs::perms::none;
    if ((p & stdfs::perms::owner_read) != stdfs::perms::none) x |= stdfs::perms::owner_exec;
    if ((p & stdfs::perms::group_read) != stdfs::perms::none) x |= stdfs::perms::group_exec;
    if ((p & stdfs::perms::others_read) != stdfs::perms::none) x |= stdfs::perms::others_exec;
    return x;
}

class Installer {
public:
    Installer(stdfs::path program_folder, std::string box_program)
        : folder_(std::move(program_folder)), box_program_(std::move(box_program)), journal_(folder_) {}

    InstallResult run(const stdfs::path& archive) {
        // One install or recovery at a time in the program folder; one that
        // was cut short is settled before this one begins.
        jx::update::InstallLock lock(folder_);
        if (!lock.held()) return InstallResult::WriteFailed;
        if (jx::update::recover_locked(folder_) == jx::update::Recovery::Failed) return InstallResult::Conflict;

        const stdfs::path staging = journal_.staging();
        if (!journal_.begin_unpacking()) return InstallResult::WriteFailed;
        switch (jx::zip::extract_all(archive, staging)) {
        case jx::zip::ExtractResult::Ok: break;
        case jx::zip::ExtractResult::OpenFailed:
        case jx::zip::ExtractResult::ReadFailed: return discard(InstallResult::Damaged);
        case jx::zip::ExtractResult::UnsafeEntry:
        case jx::zip::ExtractResult::TooLarge: return discard(InstallResult::UnsafeEntry);
        case jx::zip::ExtractResult::WriteFailed: return discard(InstallResult::WriteFailed);
        }

        // Parents sort before their children, so each folder is settled
        // before anything is moved into it.
        std::error_code ec;
        std::vector<stdfs::path> staged;
        for (stdfs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
            staged.push_back(it->path());
        if (ec) return discard(InstallResult::WriteFailed);
        std::sort(staged.begin(), staged.end());

        // The plan, with the final modes given to the staged files, before
        // anything in the program folder moves.
        const auto modes = entry_modes(archive, staging);
        std::vector<jx::update::PlanEntry> plan;
        for (const auto& from : staged) {
            const stdfs::path rel = from.lexically_relative(staging);
            const stdfs::path target = folder_ / rel;
            const auto staged_status = stdfs::symlink_status(from, ec);
            if (ec) return discard(InstallResult::Conflict);
            const bool existed = stdfs::exists(stdfs::symlink_status(target, ec));
            const bool folder = stdfs::is_directory(staged_status);
            if (!folder) set_mode(from, target, rel, modes);
            plan.push_back({rel, folder, existed});
        }

        if (!journal_.begin_placing(plan)) return discard(InstallResult::WriteFailed);
        for (const auto& entry : plan) {
            const bool placed = entry.folder ? place_folder(folder_ / entry.rel)
                                             : place_file(staging / entry.rel, folder_ / entry.rel, entry.rel);
            if (!placed) return undo(plan, InstallResult::Conflict);
        }
        if (!journal_.mark_placed()) return undo(plan, InstallResult::WriteFailed);
        journal_.clear();
        return InstallResult::Ok;
    }

private:
    InstallResult discard(InstallResult r) {
        journal_.clear();
        return r;
    }

    bool place_folder(const stdfs::path& target) {
        std::error_code ec;
        const auto st = stdfs::symlink_status(target, ec);
        if (stdfs::is_directory(st)) return true;
        if (stdfs::exists(st)) return false;  // a file (or a link) where the archive has a folder
        return stdfs::create_directory(target, ec) && !ec;
    }

    bool place_file(const stdfs::path& from, const stdfs::path& target, const stdfs::path& rel) {
        std::error_code ec;
        const auto st = stdfs::symlink_status(target, ec);
        if (stdfs::is_directory(st)) return false;  // never replace a folder by a file
        if (stdfs::exists(st)) {
            const stdfs::path backup = journal_.backup() / rel;
            stdfs::create_directories(backup.parent_path(), ec);
            stdfs::rename(target, backup, ec);
            if (ec) return false;
        }
        stdfs::rename(from, target, ec);
        return !ec;
    }

    void set_mode(const stdfs::path& from, const stdfs::path& target, const stdfs::path& rel,
                  const std::map<stdfs::path, unsigned>& modes) {
        std::error_code ec;
        auto perms = stdfs::status(from, ec).permissions();
        if (ec) return;
        const auto old = stdfs::symlink_status(target, ec);
        if (!ec && stdfs::is_regular_file(old)) {
            perms = old.permissions();
        } else if (auto m = modes.find(from); m != modes.end() && (m->second & 0111) != 0) {
            perms |= exec_for_read(perms);
        }
        if (rel == stdfs::path(box_program_)) perms |= exec_for_read(perms) | stdfs::perms::owner_exec;
        stdfs::permissions(from, perms & (stdfs::perms::all), ec);
    }

    // Undoes the moves made so far, as a recovery at the next start would.
    // When a replaced file cannot go back, the journal stays, so that the
    // next start tries again and nothing is ever lost.
    InstallResult undo(const std::vector<jx::update::PlanEntry>& plan, InstallResult r) {
        if (journal_.roll_back(plan)) journal_.clear();
        return r;
    }

    stdfs::path folder_;
    std::string box_program_;
    jx::update::InstallJournal journal_;
};

}  // namespace

InstallResult install_archive(const stdfs::path& archive, const stdfs::path& program_folder,
                              const std::string& box_program) {
    if (!jx::fs::folder_exists(program_folder)) return InstallResult::WriteFailed;
    return Installer(program_folder, box_program).run(archive);
}

}  // namespace jx::updater
