#include "box/tools/effect_switches.h"

#include <system_error>

#include "common/fs/beneath.h"
#include "common/fs/files.h"
#include "common/text/codepage.h"
#include "common/zip/zip_extract.h"

namespace jx::box::tools {

namespace stdfs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

using Kind = fs::Beneath::Kind;

// Entries beneath the game folder.
std::string record_entry(const EffectPaths& p, std::string_view base) {
    return p.record_entry + "/" + std::string(base) + ".info";
}
std::string aside_entry(const EffectPaths& p, std::string_view base) {
    return p.record_entry + "/" + std::string(base) + ".old";
}
std::string journal_entry(const EffectPaths& p, std::string_view base) {
    return p.record_entry + "/" + std::string(base) + ".journal";
}
// A record line (or a walked path) joined to the mod folder; the line's own
// leading separator is dropped with the empty component.
std::string mod_entry_of(const EffectPaths& p, std::string_view line) {
    return p.mod_entry + "/" + std::string(line);
}

// The folder's path relative to `root`, "/"-separated; empty when it does
// not lie below it.
std::string entry_below(const stdfs::path& root, const stdfs::path& folder) {
    stdfs::path r = root.lexically_normal();
    if (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
    stdfs::path f = folder.lexically_normal();
    if (f.has_relative_path() && f.filename().empty()) f = f.parent_path();
    const std::string rel = f.lexically_relative(r).generic_string();
    if (rel.empty() || rel == "." || !fs::is_safe_relative(rel)) return {};
    return rel;
}

bool append_line(fs::Beneath& game, const std::string& record, std::string_view line) {
    std::string bytes = game.read(record).value_or(std::string());
    bytes.append(line);
    return game.write(record, bytes);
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
        p.game_folder = game_folder;
        p.record_entry = "res_jxw/Effect";
        p.record_folder = fs::resolve_nocase(game_folder, p.record_entry);
        if (!mod_folder.empty()) {
            p.mod_folder = mod_folder;
            p.mod_entry = entry_below(game_folder, mod_folder);
        }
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
    if (paths.record_entry.empty()) return false;
    return fs::Beneath(paths.game_folder).is_file(record_entry(paths, base));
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
void drop_copy_leftovers(fs::Beneath& game, const std::string& target) {
    const auto where = game.locate(target);
    if (!where) return;
    const size_t slash = where->rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : where->substr(0, slash);
    const std::string prefix = where->substr(slash == std::string::npos ? 0 : slash + 1) + ".jxcopy";
    const auto names = game.list(folder);
    if (!names) return;
    for (const auto& e : *names) {
        if (e.kind == Kind::File && e.name.rfind(prefix, 0) == 0) game.remove_file(folder + "/" + e.name);
    }
}

// Puts back what is aside and deletes what was added, for every line; then
// the record, the aside folder and the journal go. Safe to run again on
// what a run of it cut short left: a file put back is no longer aside.
// Everything is done beneath the game folder: a line whose way passes a
// link (or a link standing at its end) is skipped.
int complete_journal(fs::Beneath& game, const EffectPaths& paths, std::string_view base,
                     const std::vector<JournalLine>& lines) {
    const std::string aside = aside_entry(paths, base);
    int done = 0;
    for (const JournalLine& l : lines) {
        if (!l.entry.inside) continue;
        const std::string target = mod_entry_of(paths, l.entry.path);
        drop_copy_leftovers(game, target);
        if (!l.kept) {
            // remove_file() never removes a folder or a link.
            if (game.remove_file(target)) ++done;
            continue;
        }
        // Not aside: put back already, or the turn on ended before it
        // touched this file.
        const std::string earlier = aside + "/" + l.entry.path;
        if (!game.is_file(earlier)) continue;
        const auto there = game.kind(target);
        if (!there || *there == Kind::Folder) continue;
        game.create_parents(target);
        // A rename: the target holds either the package's bytes or the
        // earlier ones, never a part of either.
        if (game.rename(earlier, target)) ++done;
    }
    game.remove_file(record_entry(paths, base));
    game.remove_tree(aside);
    game.remove_file(journal_entry(paths, base));
    return done;
}

bool recover(fs::Beneath& game, const EffectPaths& paths, std::string_view base) {
    const std::string journal = journal_entry(paths, base);
    if (!game.is_file(journal)) return false;
    const auto bytes = game.read(journal);
    complete_journal(game, paths, base, read_journal(bytes.value_or(std::string())));
    return true;
}

int turn_off(fs::Beneath& game, const EffectPaths& paths, std::string_view base) {
    recover(game, paths, base);
    const auto bytes = game.read(record_entry(paths, base));
    if (!bytes) return 0;
    const std::string aside = aside_entry(paths, base);
    std::vector<JournalLine> lines;
    std::string plan = "off\r\n";
    for (const RecordEntry& e : read_effect_record(*bytes)) {
        if (!e.inside) continue;
        const bool kept = game.is_file(aside + "/" + e.path);
        lines.push_back({kept, e});
        plan += journal_line(kept, utf8_to_gbk(e.path) + "\r\n");
    }
    // Without its journal a turn off cut short could not tell a file put
    // back from one never kept aside; it is done all the same, unjournaled.
    game.write(journal_entry(paths, base), plan);
    return complete_journal(game, paths, base, lines);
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
    if (paths.record_entry.empty() || paths.mod_entry.empty()) return false;
    fs::Beneath game(paths.game_folder);
    return game.valid() && recover(game, paths, base);
}

bool switch_on(const EffectPaths& paths, std::string_view base) {
    if (paths.mod_entry.empty() || paths.record_entry.empty()) return false;
    fs::Beneath game(paths.game_folder);
    if (!game.valid()) return false;
    // What a run cut short left is completed first; a switch that is on
    // already goes off, so that its earlier files are put back before they
    // could be taken for the plug-in's.
    recover(game, paths, base);
    if (game.is_file(record_entry(paths, base))) turn_off(game, paths, base);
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
    if (!game.create_folders(paths.record_entry) || !game.create_folders(paths.mod_entry)) return give_up();
    const std::string record = record_entry(paths, base);
    const std::string aside = aside_entry(paths, base);
    const std::string journal = journal_entry(paths, base);

    // The plan: every file, and whether one is there already.
    struct Item {
        std::string rel;
        std::string target;  // beneath the game folder
        bool kept;
    };
    std::vector<Item> items;
    std::string plan = "on\r\n";
    for (const std::string& rel : walk_files(paths.staging)) {
        const std::string target = mod_entry_of(paths, rel);
        // A link or a file on the way, or anything but a plain file at the
        // end: the package does not go in.
        const auto there = game.kind(target);
        if (!there || (*there != Kind::Missing && *there != Kind::File)) return give_up();
        items.push_back({rel, target, *there == Kind::File});
        plan += journal_line(items.back().kept, effect_record_line(rel));
    }
    if (!game.write(journal, plan)) return give_up();

    // Every earlier file goes aside before the first one is replaced.
    bool ok = true;
    for (const Item& it : items) {
        if (!it.kept) continue;
        const std::string earlier = aside + "/" + it.rel;
        if (!game.create_parents(earlier) || !game.copy(it.target, earlier)) {
            ok = false;
            break;
        }
    }
    for (size_t i = 0; ok && i < items.size(); ++i) {
        // The line goes first: a record always names every file the switch
        // may have put in place.
        if (!append_line(game, record, effect_record_line(items[i].rel))) {
            ok = false;
            break;
        }
        if (!game.create_parents(items[i].target) ||
            !game.copy_in(items[i].target, fs::join_entry(paths.staging, items[i].rel)))
            ok = false;
    }
    fs::remove_tree(paths.staging);
    fs::remove_tree(paths.unpack_folder);
    // Done: the journal goes. Otherwise the journal undoes what was done.
    if (ok && game.remove_file(journal)) return true;
    recover(game, paths, base);
    return false;
}

int switch_off(const EffectPaths& paths, std::string_view base) {
    // Without a mod folder the files cannot be found: the record stays.
    if (paths.record_entry.empty() || paths.mod_entry.empty()) return 0;
    fs::Beneath game(paths.game_folder);
    if (!game.valid()) return 0;
    return turn_off(game, paths, base);
}

}  // namespace jx::box::tools
