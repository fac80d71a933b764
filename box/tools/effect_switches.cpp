#include "box/tools/effect_switches.h"

#include <system_error>

#include "common/fs/files.h"
#include "common/text/codepage.h"
#include "common/zip/zip_extract.h"

namespace jx::box::tools {

namespace stdfs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// True when some folder between `base` and `target` (both as joined, target
// below base) is a symbolic link: a delete there could land outside.
bool passes_through_link(const stdfs::path& base, const stdfs::path& target) {
    const stdfs::path rel = target.lexically_relative(base);
    if (rel.empty()) return true;
    stdfs::path cur = base;
    std::error_code ec;
    auto it = rel.begin();
    for (auto next = std::next(it); next != rel.end(); it = next, ++next) {
        cur /= *it;
        if (stdfs::is_symlink(stdfs::symlink_status(cur, ec))) return true;
    }
    return false;
}

bool append_line(const stdfs::path& record, std::string_view line) {
    std::string bytes = fs::read_file(record).value_or(std::string());
    bytes.append(line);
    return fs::write_file_atomic(record, bytes);
}

void walk(const stdfs::path& folder, const std::string& prefix, std::vector<std::string>& out) {
    std::error_code ec;
    std::vector<stdfs::path> subfolders;
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code st_ec;
        const auto st = it->symlink_status(st_ec);
        if (st_ec) continue;
        const std::string name = it->path().filename().string();
        if (stdfs::is_regular_file(st)) out.push_back(prefix + name);
        else if (stdfs::is_directory(st) && !name.empty() && name[0] != '.') subfolders.push_back(it->path());
    }
    for (const auto& sub : subfolders) walk(sub, prefix + sub.filename().string() + "/", out);
}

}  // namespace

stdfs::path EffectPaths::record(std::string_view base) const {
    if (record_folder.empty()) return {};
    return record_folder / (std::string(base) + ".info");
}

stdfs::path EffectPaths::package(std::string_view base) const { return unpack_folder / (std::string(base) + ".dat"); }

EffectPaths effect_paths(const stdfs::path& program_folder, const stdfs::path& game_folder,
                         const stdfs::path& mod_folder) {
    EffectPaths p;
    p.data_folder = program_folder / "data";
    p.archive = p.data_folder / "Effect.dat";
    p.unpack_folder = p.data_folder / "Effect";
    p.staging = p.unpack_folder / "tmp";
    // Without a game folder nothing below it is named: a relative path would
    // land in whatever folder the box runs in.
    if (!game_folder.empty() && game_folder.is_absolute()) {
        p.record_folder = fs::resolve_nocase(game_folder, "res_jxw/Effect");
        if (!mod_folder.empty()) p.mod_folder = mod_folder;
    }
    return p;
}

std::vector<RecordEntry> read_effect_record(std::string_view bytes) {
    std::vector<RecordEntry> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        const bool last = end == std::string_view::npos;
        if (last) end = bytes.size();
        const std::string_view raw = bytes.substr(pos, end - pos);
        pos = last ? bytes.size() : end + 2;

        RecordEntry e;
        e.path = gbk_to_utf8(raw);
        // The line is joined straight to the mod folder, so it has to start
        // with a separator; one that does not would name a sibling of the
        // mod folder.
        size_t skip = 0;
        while (skip < e.path.size() && is_separator(e.path[skip])) ++skip;
        const std::string_view rest = std::string_view(e.path).substr(skip);
        e.inside = skip > 0 && raw.find('\0') == std::string_view::npos && fs::is_safe_relative(rest);
        out.push_back(std::move(e));
    }
    return out;
}

std::string effect_record_line(std::string_view relative) {
    std::string path(relative);
    for (char& c : path)
        if (c == '/') c = '\\';
    size_t skip = 0;
    while (skip < path.size() && path[skip] == '\\') ++skip;
    return "\\" + utf8_to_gbk(std::string_view(path).substr(skip)) + "\r\n";
}

std::vector<std::string> walk_files(const stdfs::path& folder) {
    std::vector<std::string> out;
    walk(folder, {}, out);
    return out;
}

bool archive_readable(const stdfs::path& archive) {
    std::vector<zip::Entry> entries;
    return fs::file_exists(archive) && zip::list_entries(archive, entries);
}

bool switch_is_on(const EffectPaths& paths, std::string_view base) {
    const stdfs::path record = paths.record(base);
    return !record.empty() && fs::file_exists(record);
}

namespace {

// One line of a switch's journal.
struct JournalLine {
    bool kept = false;  // "=": a file was there and its earlier bytes go aside
    RecordEntry entry;
};

std::string journal_line(bool kept, std::string_view record_line) {
    return std::string(kept ? "=" : "+") + std::string(record_line);
}

std::vector<JournalLine> read_journal(std::string_view bytes) {
    std::vector<JournalLine> out;
    size_t pos = bytes.find("\r\n");
    if (pos == std::string_view::npos) return out;
    pos += 2;  // the first line says "on" or "off"; both are completed alike
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 2;
        if (line.size() < 2 || (line[0] != '=' && line[0] != '+')) continue;
        const auto entries = read_effect_record(line.substr(1));
        if (entries.size() != 1) continue;
        out.push_back({line[0] == '=', entries.front()});
    }
    return out;
}

// Temporary files of a copy over `target` that a kill left beside it.
void drop_copy_leftovers(const stdfs::path& target) {
    const std::string prefix = target.filename().string() + ".jxcopy";
    std::error_code ec;
    std::vector<stdfs::path> found;
    for (stdfs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code st_ec;
        if (it->path().filename().string().rfind(prefix, 0) == 0 && stdfs::is_regular_file(it->symlink_status(st_ec)))
            found.push_back(it->path());
    }
    for (const auto& f : found) fs::delete_file(f);
}

// Puts back what is aside and deletes what was added, for every line; then
// the record, the aside folder and the journal go. Safe to run again on
// what a run of it cut short left: a file put back is no longer aside.
int complete_journal(const EffectPaths& paths, std::string_view base, const std::vector<JournalLine>& lines) {
    const stdfs::path aside = paths.aside(base);
    int done = 0;
    for (const JournalLine& l : lines) {
        if (!l.entry.inside) continue;
        const stdfs::path target = fs::resolve_nocase(paths.mod_folder, l.entry.path);
        if (target == paths.mod_folder || passes_through_link(paths.mod_folder, target)) continue;
        drop_copy_leftovers(target);
        std::error_code ec;
        if (!l.kept) {
            // delete_file() never removes a folder.
            if (fs::delete_file(target)) ++done;
            continue;
        }
        const stdfs::path earlier = fs::join_entry(aside, l.entry.path);
        // Not aside: put back already, or the turn on ended before it
        // touched this file.
        if (passes_through_link(paths.record_folder, earlier) ||
            !stdfs::is_regular_file(stdfs::symlink_status(earlier, ec)))
            continue;
        if (stdfs::is_directory(stdfs::symlink_status(target, ec))) continue;
        fs::create_folder_path(target.parent_path());
        // A rename: the target holds either the package's bytes or the
        // earlier ones, never a part of either.
        stdfs::rename(earlier, target, ec);
        if (!ec) ++done;
    }
    fs::delete_file(paths.record(base));
    fs::remove_tree(aside);
    fs::delete_file(paths.journal(base));
    return done;
}

}  // namespace

stdfs::path EffectPaths::aside(std::string_view base) const {
    if (record_folder.empty()) return {};
    return record_folder / (std::string(base) + ".old");
}

stdfs::path EffectPaths::journal(std::string_view base) const {
    if (record_folder.empty()) return {};
    return record_folder / (std::string(base) + ".journal");
}

bool adopt_fetched_archive(const EffectPaths& paths, long long announced_size) {
    const stdfs::path fetched = paths.fetched();
    const long long size = fs::file_size(fetched);
    // An empty body, a body cut short of what the site announced, or bytes
    // that are no zip never take the archive's place.
    const bool whole = size > 0 && (announced_size <= 0 || size == announced_size) && archive_readable(fetched);
    if (whole) {
        std::error_code ec;
        stdfs::rename(fetched, paths.archive, ec);
        if (!ec) return true;
    }
    fs::delete_file(fetched);
    return false;
}

bool recover_switch(const EffectPaths& paths, std::string_view base) {
    const stdfs::path journal = paths.journal(base);
    if (journal.empty() || paths.mod_folder.empty() || !fs::file_exists(journal)) return false;
    const auto bytes = fs::read_file(journal);
    complete_journal(paths, base, read_journal(bytes.value_or(std::string())));
    return true;
}

bool switch_on(const EffectPaths& paths, std::string_view base) {
    if (paths.mod_folder.empty() || paths.record_folder.empty()) return false;
    // What a run cut short left is completed first; a switch that is on
    // already goes off, so that its earlier files are put back before they
    // could be taken for the plug-in's.
    recover_switch(paths, base);
    if (switch_is_on(paths, base)) switch_off(paths, base);
    // Leftovers of a switch-on cut short go first.
    fs::remove_tree(paths.unpack_folder);

    zip::extract_all(paths.archive, paths.unpack_folder);
    const stdfs::path package = paths.package(base);
    const bool unpacked =
        fs::file_exists(package) && zip::extract_all(package, paths.staging) == zip::ExtractResult::Ok;
    const auto give_up = [&] {
        fs::remove_tree(paths.unpack_folder);
        return false;
    };
    if (!unpacked) return give_up();

    fs::create_folder_path(paths.record_folder);
    fs::create_folder_path(paths.mod_folder);
    const stdfs::path record = paths.record(base);
    const stdfs::path aside = paths.aside(base);

    // The plan: every file, and whether one is there already.
    struct Item {
        std::string rel;
        stdfs::path target;
        bool kept;
    };
    std::vector<Item> items;
    std::string plan = "on\r\n";
    for (const std::string& rel : walk_files(paths.staging)) {
        const stdfs::path target = fs::resolve_nocase(paths.mod_folder, rel);
        if (target == paths.mod_folder || passes_through_link(paths.mod_folder, target)) return give_up();
        std::error_code ec;
        const auto st = stdfs::symlink_status(target, ec);
        // Only a plain file is replaced (and kept aside).
        if (stdfs::exists(st) && !stdfs::is_regular_file(st)) return give_up();
        items.push_back({rel, target, stdfs::is_regular_file(st)});
        plan += journal_line(items.back().kept, effect_record_line(rel));
    }
    if (!fs::write_file_atomic(paths.journal(base), plan)) return give_up();

    // Every earlier file goes aside before the first one is replaced.
    bool ok = true;
    for (const Item& it : items) {
        if (!it.kept) continue;
        const stdfs::path earlier = fs::join_entry(aside, it.rel);
        if (passes_through_link(paths.record_folder, earlier) || !fs::create_folder_path(earlier.parent_path()) ||
            !fs::copy_file_replace(it.target, earlier)) {
            ok = false;
            break;
        }
    }
    for (size_t i = 0; ok && i < items.size(); ++i) {
        // The line goes first: a record always names every file the switch
        // may have put in place.
        if (!append_line(record, effect_record_line(items[i].rel))) {
            ok = false;
            break;
        }
        fs::create_folder_path(items[i].target.parent_path());
        if (!fs::copy_file_replace(fs::join_entry(paths.staging, items[i].rel), items[i].target)) ok = false;
    }
    fs::remove_tree(paths.staging);
    fs::remove_tree(paths.unpack_folder);
    // Done: the journal goes. Otherwise the journal undoes what was done.
    if (ok && fs::delete_file(paths.journal(base))) return true;
    recover_switch(paths, base);
    return false;
}

int switch_off(const EffectPaths& paths, std::string_view base) {
    const stdfs::path record = paths.record(base);
    // Without a mod folder the files cannot be found: the record stays.
    if (record.empty() || paths.mod_folder.empty()) return 0;
    recover_switch(paths, base);
    const auto bytes = fs::read_file(record);
    if (!bytes) return 0;
    const stdfs::path aside = paths.aside(base);
    std::vector<JournalLine> lines;
    std::string plan = "off\r\n";
    for (const RecordEntry& e : read_effect_record(*bytes)) {
        if (!e.inside) continue;
        std::error_code ec;
        const bool kept = stdfs::is_regular_file(stdfs::symlink_status(fs::join_entry(aside, e.path), ec));
        lines.push_back({kept, e});
        plan += journal_line(kept, utf8_to_gbk(e.path) + "\r\n");
    }
    // Without its journal a turn off cut short could not tell a file put
    // back from one never kept aside; it is done all the same, unjournaled.
    fs::write_file_atomic(paths.journal(base), plan);
    return complete_journal(paths, base, lines);
}

}  // namespace jx::box::tools
