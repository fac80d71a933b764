#include "common/update/install_journal.h"

#include <fstream>
#include <system_error>

#include "common/fs/durable.h"

namespace jx::update {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kUnpacking = "unpacking";
constexpr const char* kPlacing = "placing";
constexpr const char* kPlaced = "placed";

// One line per entry: a path may hold any byte but NUL, so "%", CR and LF
// are escaped.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%') out += "%25";
        else if (c == '\n') out += "%0A";
        else if (c == '\r') out += "%0D";
        else out += c;
    }
    return out;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const std::string hex = s.substr(i + 1, 2);
            if (hex == "25") out += '%';
            else if (hex == "0A") out += '\n';
            else if (hex == "0D") out += '\r';
            else out += s.substr(i, 3);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool exists_nofollow(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(p, ec));
}

}  // namespace

InstallLock::InstallLock(const stdfs::path& program_folder) : lock_(fs::FileLock::on_folder(program_folder)) {}

InstallJournal::InstallJournal(stdfs::path program_folder) : folder_(std::move(program_folder)) {}

bool InstallJournal::write_state(const std::string& text) {
    // A new state replaces the old one whole: written beside it (under the one
    // name recovery looks for), flushed to disk, renamed over it, and the
    // rename flushed with the folder.
    fs::ReplaceOptions options;
    options.fixed_temporary = std::string(kStateFile) + ".new";
    return fs::replace_file(state_file(), text, options).ok();
}

bool InstallJournal::begin_unpacking() { return write_state(std::string(kUnpacking) + "\n"); }

bool InstallJournal::begin_placing(const std::vector<PlanEntry>& plan) {
    std::string text = std::string(kPlacing) + "\n";
    for (const PlanEntry& e : plan) {
        text += e.folder ? 'd' : 'f';
        text += e.existed ? '+' : '-';
        text += ' ';
        text += escape(e.rel.string());
        text += '\n';
    }
    return write_state(text);
}

bool InstallJournal::mark_placed() {
    // Every rename of the move is on disk before the state says so.
    fs::sync_folder(folder_);
    return write_state(std::string(kPlaced) + "\n");
}

Phase InstallJournal::phase(std::vector<PlanEntry>* plan) const {
    if (!exists_nofollow(state_file())) return Phase::None;
    std::ifstream in(state_file(), std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first)) return Phase::Unknown;
    if (first == kUnpacking) return Phase::Unpacking;
    if (first == kPlaced) return Phase::Placed;
    if (first != kPlacing) return Phase::Unknown;
    std::vector<PlanEntry> entries;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 4 || (line[0] != 'd' && line[0] != 'f') || (line[1] != '+' && line[1] != '-') ||
            line[2] != ' ')
            return Phase::Unknown;
        const stdfs::path rel(unescape(line.substr(3)));
        // Only paths inside the program folder are ever touched.
        if (rel.empty() || rel.is_absolute()) return Phase::Unknown;
        for (const auto& part : rel)
            if (part == "..") return Phase::Unknown;
        entries.push_back({rel, line[0] == 'd', line[1] == '+'});
    }
    if (plan) *plan = std::move(entries);
    return Phase::Placing;
}

bool InstallJournal::roll_back(const std::vector<PlanEntry>& plan) {
    bool all_back = true;
    std::error_code ec;
    // Children before their folders: the plan lists parents first.
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
        const stdfs::path target = folder_ / it->rel;
        if (it->folder) {
            // A folder the install made goes again once it is empty.
            if (!it->existed) stdfs::remove(target, ec);
            continue;
        }
        const stdfs::path saved = backup() / it->rel;
        if (it->existed) {
            // Moved aside (and perhaps replaced): the old file comes back.
            // Not in the backup: it was never touched.
            if (exists_nofollow(saved)) {
                stdfs::rename(saved, target, ec);
                if (ec) all_back = false;
            }
        } else if (!exists_nofollow(staging() / it->rel)) {
            // A new file that left the staging folder is in the program folder.
            stdfs::remove(target, ec);
        }
    }
    return all_back;
}

void InstallJournal::clear() {
    std::error_code ec;
    stdfs::remove_all(backup(), ec);
    stdfs::remove_all(staging(), ec);
    fs::sync_folder(folder_);
    stdfs::remove(state_file(), ec);
    // A state being written when the run was cut short.
    stdfs::path tmp = state_file();
    tmp += ".new";
    stdfs::remove(tmp, ec);
    fs::sync_folder(folder_);
}

Recovery recover_locked(const stdfs::path& program_folder) {
    InstallJournal journal(program_folder);
    std::vector<PlanEntry> plan;
    Recovery result = Recovery::Nothing;
    std::error_code ec;
    switch (journal.phase(&plan)) {
    case Phase::None:
        // No install under way: a staging folder alone holds nothing of the
        // program folder's own.
        if (exists_nofollow(journal.staging())) stdfs::remove_all(journal.staging(), ec);
        stdfs::remove(program_folder / (std::string(kStateFile) + ".new"), ec);
        return Recovery::Nothing;
    case Phase::Unpacking:
        result = Recovery::RolledBack;
        break;
    case Phase::Placing:
        if (!journal.roll_back(plan)) return Recovery::Failed;
        result = Recovery::RolledBack;
        break;
    case Phase::Placed:
        result = Recovery::Finished;
        break;
    case Phase::Unknown:
        // Without a readable plan the backup cannot be put back: keep it.
        if (exists_nofollow(journal.backup())) return Recovery::Failed;
        result = Recovery::RolledBack;
        break;
    }
    journal.clear();
    // The archive of the run that was cut short is of no further use.
    for (const char* name : {kDownloadFile, kArchiveFile}) {
        const stdfs::path p = program_folder / name;
        const auto st = stdfs::symlink_status(p, ec);
        if (stdfs::is_regular_file(st) || stdfs::is_symlink(st)) stdfs::remove(p, ec);
    }
    return result;
}

Recovery recover_interrupted_install(const stdfs::path& program_folder) {
    // Nothing to look at: no lock taken (the common case of every start).
    if (!exists_nofollow(program_folder / kStateFile) && !exists_nofollow(program_folder / kStagingFolder) &&
        !exists_nofollow(program_folder / (std::string(kStateFile) + ".new")))
        return Recovery::Nothing;
    InstallLock lock(program_folder);
    if (!lock.held()) return Recovery::Failed;
    return recover_locked(program_folder);
}

}  // namespace jx::update
