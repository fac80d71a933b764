#include "updater/staged_install.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "common/fs/files.h"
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

struct Step {
    enum Kind { CreatedFolder, PlacedFile } kind;
    stdfs::path target;
    stdfs::path backup;  // empty: the file was new
};

class Installer {
public:
    Installer(stdfs::path program_folder, std::string box_program)
        : folder_(std::move(program_folder)), box_program_(std::move(box_program)) {
        const std::string pid = std::to_string(::getpid());
        staging_ = folder_ / (".update-staging-" + pid);
        backup_ = folder_ / (".update-backup-" + pid);
    }

    InstallResult run(const stdfs::path& archive) {
        std::error_code ec;
        stdfs::remove_all(staging_, ec);
        stdfs::remove_all(backup_, ec);
        switch (jx::zip::extract_all(archive, staging_)) {
        case jx::zip::ExtractResult::Ok: break;
        case jx::zip::ExtractResult::OpenFailed:
        case jx::zip::ExtractResult::ReadFailed: return discard(InstallResult::Damaged);
        case jx::zip::ExtractResult::UnsafeEntry: return discard(InstallResult::UnsafeEntry);
        case jx::zip::ExtractResult::WriteFailed: return discard(InstallResult::WriteFailed);
        }

        // Parents sort before their children, so each folder is settled
        // before anything is moved into it.
        std::vector<stdfs::path> staged;
        for (stdfs::recursive_directory_iterator it(staging_, ec), end; !ec && it != end; it.increment(ec))
            staged.push_back(it->path());
        if (ec) return discard(InstallResult::WriteFailed);
        std::sort(staged.begin(), staged.end());

        const auto modes = entry_modes(archive, staging_);
        for (const auto& from : staged) {
            const stdfs::path rel = from.lexically_relative(staging_);
            const stdfs::path target = folder_ / rel;
            const auto staged_status = stdfs::symlink_status(from, ec);
            if (ec) return undo(InstallResult::Conflict);
            if (stdfs::is_directory(staged_status)) {
                if (!place_folder(target)) return undo(InstallResult::Conflict);
            } else {
                set_mode(from, target, rel, modes);
                if (!place_file(from, target, rel)) return undo(InstallResult::Conflict);
            }
        }
        stdfs::remove_all(backup_, ec);
        stdfs::remove_all(staging_, ec);
        return InstallResult::Ok;
    }

private:
    InstallResult discard(InstallResult r) {
        std::error_code ec;
        stdfs::remove_all(staging_, ec);
        return r;
    }

    bool place_folder(const stdfs::path& target) {
        std::error_code ec;
        const auto st = stdfs::symlink_status(target, ec);
        if (stdfs::is_directory(st)) return true;
        if (stdfs::exists(st)) return false;  // a file (or a link) where the archive has a folder
        if (!stdfs::create_directory(target, ec) || ec) return false;
        steps_.push_back({Step::CreatedFolder, target, {}});
        return true;
    }

    bool place_file(const stdfs::path& from, const stdfs::path& target, const stdfs::path& rel) {
        std::error_code ec;
        const auto st = stdfs::symlink_status(target, ec);
        if (stdfs::is_directory(st)) return false;  // never replace a folder by a file
        stdfs::path backup;
        if (stdfs::exists(st)) {
            backup = backup_ / rel;
            stdfs::create_directories(backup.parent_path(), ec);
            stdfs::rename(target, backup, ec);
            if (ec) return false;
        }
        stdfs::rename(from, target, ec);
        if (ec) {
            if (!backup.empty()) {
                std::error_code restore;
                stdfs::rename(backup, target, restore);
                if (restore) keep_backup_ = true;
            }
            return false;
        }
        steps_.push_back({Step::PlacedFile, target, backup});
        return true;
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

    // Undoes every step in reverse order. The backup folder is removed only
    // when every replaced file went back, so nothing is ever lost.
    InstallResult undo(InstallResult r) {
        std::error_code ec;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            if (it->kind == Step::CreatedFolder) {
                stdfs::remove(it->target, ec);
                continue;
            }
            stdfs::remove(it->target, ec);
            if (!it->backup.empty()) {
                stdfs::rename(it->backup, it->target, ec);
                if (ec) keep_backup_ = true;
            }
        }
        steps_.clear();
        if (!keep_backup_) stdfs::remove_all(backup_, ec);
        stdfs::remove_all(staging_, ec);
        return r;
    }

    stdfs::path folder_;
    std::string box_program_;
    stdfs::path staging_;
    stdfs::path backup_;
    std::vector<Step> steps_;
    bool keep_backup_ = false;
};

}  // namespace

InstallResult install_archive(const stdfs::path& archive, const stdfs::path& program_folder,
                              const std::string& box_program) {
    if (!jx::fs::folder_exists(program_folder)) return InstallResult::WriteFailed;
    return Installer(program_folder, box_program).run(archive);
}

}  // namespace jx::updater
