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

bool switch_on(const EffectPaths& paths, std::string_view base) {
    if (paths.mod_folder.empty() || paths.record_folder.empty()) return false;
    // Leftovers of a switch-on cut short go first.
    fs::remove_tree(paths.unpack_folder);

    zip::extract_all(paths.archive, paths.unpack_folder);
    const stdfs::path package = paths.package(base);
    const bool unpacked =
        fs::file_exists(package) && zip::extract_all(package, paths.staging) == zip::ExtractResult::Ok;
    if (!unpacked) {
        fs::remove_tree(paths.unpack_folder);
        return false;
    }

    fs::create_folder_path(paths.record_folder);
    fs::create_folder_path(paths.mod_folder);
    const stdfs::path record = paths.record(base);
    bool ok = true;
    for (const std::string& rel : walk_files(paths.staging)) {
        // The line goes first: a switch-on cut short leaves a record that
        // still names every file it may have put in place.
        if (!append_line(record, effect_record_line(rel))) {
            ok = false;
            break;
        }
        const stdfs::path target = fs::resolve_nocase(paths.mod_folder, rel);
        if (passes_through_link(paths.mod_folder, target)) {
            ok = false;
            break;
        }
        fs::create_folder_path(target.parent_path());
        if (!fs::copy_file_replace(fs::join_entry(paths.staging, rel), target)) {
            ok = false;
            break;
        }
    }
    fs::remove_tree(paths.staging);
    fs::remove_tree(paths.unpack_folder);
    return ok;
}

int switch_off(const EffectPaths& paths, std::string_view base) {
    const stdfs::path record = paths.record(base);
    // Without a mod folder the files cannot be found: the record stays.
    if (record.empty() || paths.mod_folder.empty()) return 0;
    const auto bytes = fs::read_file(record);
    if (!bytes) return 0;
    int deleted = 0;
    for (const RecordEntry& e : read_effect_record(*bytes)) {
        if (!e.inside) continue;
        const stdfs::path target = fs::resolve_nocase(paths.mod_folder, e.path);
        if (target == paths.mod_folder || passes_through_link(paths.mod_folder, target)) continue;
        // delete_file() never removes a folder.
        if (fs::delete_file(target)) ++deleted;
    }
    fs::delete_file(record);
    return deleted;
}

}  // namespace jx::box::tools
