#include "box/plugins/plugin_ops.h"

#include <QFile>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>

#include "common/fs/beneath.h"
#include "common/fs/files.h"
#include "common/package/journal.h"
#include "common/package/registry_edit.h"
#include "common/package/registry_lock.h"
#include "common/region.h"
#include "common/site_paths.h"
#include "common/text/codepage.h"

namespace jx::box::plugins {

namespace stdfs = std::filesystem;
using registry::Registry;

namespace {

stdfs::path base_of(const registry::Record& r, const Place& place) {
    return registry::base_folder(place.game_folder, r.type, place.game_version);
}

std::string with_marker(const std::string& entry) { return entry + registry::kBlockMarker; }

bool is_real_folder(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_directory(stdfs::symlink_status(p, ec));
}

bool exists_no_follow(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(p, ec));
}

bool is_plain_file(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_regular_file(stdfs::symlink_status(p, ec));
}

std::string key_of(const stdfs::path& p) { return p.lexically_normal().string(); }

// The file an entry of a record names for block, unblock and the block test:
// only inside the mod folders (so never the registry's res_jxw), nothing
// otherwise.
std::optional<stdfs::path> mod_file(const registry::Record& r, const Place& place, const std::string& entry) {
    auto p = registry::record_file(base_of(r, place), entry);
    if (!p || !registry::in_mod_folders(place.game_folder, *p)) return std::nullopt;
    return p;
}

// registry::record_file() for the many entries of an uninstall. A name not
// found in its exact letter case is looked up without case in a listing of
// its folder, made once per folder instead of once per name: the answers are
// the same while nothing in the folders changes, which holds under the
// registry lock until the first deletion.
class FileLookup {
public:
    std::optional<stdfs::path> record_file(const stdfs::path& base, const std::string& entry) {
        const std::string name = legacy_to_utf8(entry);
        if (!fs::is_safe_relative(name)) return std::nullopt;
        // The folders on the way as record_file() finds them, then the last
        // component here.
        std::string folder_entry, last;
        for (char c : name) {
            if (c != '/' && c != '\\') {
                last.push_back(c);
                continue;
            }
            if (!last.empty() && last != ".") folder_entry += (folder_entry.empty() ? "" : "/") + last;
            last.clear();
        }
        if (last.empty() || last == ".") return registry::record_file(base, entry);  // no file name: as it says
        const stdfs::path folder = fs::resolve_nocase(base, folder_entry);
        stdfs::path p = folder / last;
        std::error_code ec;
        if (fs::folder_exists(folder) && !stdfs::exists(stdfs::symlink_status(p, ec))) {
            const auto& names = listing(folder);
            if (auto it = names.find(lower(last)); it != names.end()) p = folder / it->second;
        }
        if (registry::leaves_folder(base, p.parent_path())) return std::nullopt;
        return p;
    }

private:
    static std::string lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Lower-case name -> the first entry of the folder with that name.
    const std::map<std::string, std::string>& listing(const stdfs::path& folder) {
        auto [it, added] = listings_.try_emplace(folder.string());
        if (added) {
            std::error_code ec;
            for (stdfs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec)) {
                const std::string n = d->path().filename().string();
                it->second.try_emplace(lower(n), n);
            }
        }
        return it->second;
    }
    std::map<std::string, std::map<std::string, std::string>> listings_;
};

// Renames a file of the game folder to a name that is free, beneath the game
// folder (never through a link); false when refused or failed.
bool rename_beneath(fs::Beneath& game, const stdfs::path& from, const stdfs::path& to) {
    const auto f = game.entry_of(from), t = game.entry_of(to);
    return f && t && game.rename(*f, *t, fs::Beneath::Replace::No);
}

// Nothing is touched without a game folder to work in.
bool usable(const Place& place) {
    return place.game_folder.is_absolute() && path_check(place.game_folder.string(), true);
}

}  // namespace

std::optional<size_t> find_record(const Records& records, const std::string& id) {
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].id == id) return i;
    return std::nullopt;
}

bool is_blocked(const Records& records, const Place& place, const std::string& id) {
    for (const auto& r : records) {
        if (r.id != id) continue;
        for (const auto& entry : r.files) {
            auto bak = mod_file(r, place, with_marker(entry));
            if (bak && is_plain_file(*bak)) return true;
        }
    }
    return false;
}

bool is_well_formed_file_path(const stdfs::path& p) {
    if (!p.is_absolute()) return false;
    const std::string last = p.filename().string();
    if (last.empty()) return false;
    return last.find_first_of("?/\\<>*|:\"") == std::string::npos;
}

BlockResult block(const Records& records, const Place& place, const std::string& id) {
    BlockResult result;
    const auto k = find_record(records, id);
    if (!k) return result;
    result.found = true;
    const auto& rec = records[*k];
    // The renames work beneath the game folder: a folder swapped for a link
    // after the checks below fails them instead of leading them out.
    fs::Beneath game(place.game_folder);
    for (const auto& entry : rec.files) {
        auto source = mod_file(rec, place, entry);
        auto twin = mod_file(rec, place, with_marker(entry));
        // A folder is never renamed: it may hold other plug-ins' files.
        if (!source || !twin || is_real_folder(*source) || is_real_folder(*twin)) {
            ++result.skipped;
            continue;
        }
        // An existing blocked twin (of any letter case) is never overwritten:
        // the file then stays where it is.
        if (exists_no_follow(*twin)) continue;
        if (!is_plain_file(*source)) {
            if (exists_no_follow(*source)) ++result.skipped;  // a link or a device; a missing file is no news
            continue;
        }
        stdfs::path target = *source;
        target += registry::kBlockMarker;
        if (is_well_formed_file_path(target)) rename_beneath(game, *source, target);
    }
    return result;
}

BlockResult unblock(const Records& records, const Place& place, const std::string& id) {
    BlockResult result;
    const auto k = find_record(records, id);
    if (!k) return result;
    result.found = true;
    const auto& rec = records[*k];
    fs::Beneath game(place.game_folder);
    for (const auto& entry : rec.files) {
        auto source = mod_file(rec, place, entry);
        auto bak = mod_file(rec, place, with_marker(entry));
        if (!source || !bak || is_real_folder(*source) || is_real_folder(*bak)) {
            ++result.skipped;
            continue;
        }
        if (!is_plain_file(*bak)) {
            if (exists_no_follow(*bak)) ++result.skipped;
            continue;
        }
        // The file gets back the name it had before the block, letter case
        // included.
        stdfs::path target = *source;
        const std::string bak_name = bak->filename().string();
        if (!exists_no_follow(target) && bak_name.size() > 4)
            target = bak->parent_path() / bak_name.substr(0, bak_name.size() - 4);
        if (is_well_formed_file_path(target)) rename_beneath(game, *bak, target);
        // A blocked twin left beside an existing file goes.
        if (const auto e = game.entry_of(*bak); e && game.is_file(*e)) game.remove_file(*e);
    }
    return result;
}

UninstallResult uninstall(const Place& place, const std::string& id) {
    if (!usable(place)) return UninstallResult::Missing;
    // The lock is held from here until the journal is gone; a journal left by
    // a program that died is dealt with first. No other registry lock may be
    // taken in this process while the session lives.
    journal::Session session(place.game_folder);
    Registry reg;
    switch (reg.open(place.game_folder, false)) {
    case Registry::OpenResult::Missing: return UninstallResult::Missing;
    case Registry::OpenResult::Unreadable: return UninstallResult::Unreadable;
    default: break;
    }
    const Records records = registry::all_records(reg);
    const auto k = find_record(records, id);
    if (!k) return UninstallResult::NotFound;

    // What the other records still list, plain and blocked, and their
    // pictures: those files stay.
    FileLookup lookup;
    std::set<std::string> kept;
    for (size_t other = 0; other < records.size(); ++other) {
        if (other == *k) continue;
        const auto& r = records[other];
        if (auto img = registry::record_image(place.game_folder, r.image)) kept.insert(key_of(*img));
        const stdfs::path base = base_of(r, place);
        for (const auto& entry : r.files) {
            if (auto p = lookup.record_file(base, entry)) kept.insert(key_of(*p));
            if (auto p = lookup.record_file(base, with_marker(entry))) kept.insert(key_of(*p));
        }
    }

    // Every file to delete, in order, written down before the first goes:
    // the picture, then both forms of each entry, the file and its blocked
    // twin, where they exist. Only plain files: a folder of an entry's name
    // stays with everything in it, and nothing under res_jxw goes through an
    // entry.
    journal::Plan plan;
    plan.op = journal::Op::Uninstall;
    plan.id = id;
    plan.old_index = static_cast<int>(*k) + 1;
    std::set<std::string> planned;
    auto plan_delete = [&](const std::optional<stdfs::path>& p) {
        if (!p || kept.count(key_of(*p)) || !is_plain_file(*p)) return;
        if (planned.insert(key_of(*p)).second) plan.deletes.push_back(*p);
    };
    auto entry_file = [&](const stdfs::path& base, const std::string& entry) -> std::optional<stdfs::path> {
        auto p = lookup.record_file(base, entry);
        if (!p || registry::in_registry_folder(place.game_folder, *p)) return std::nullopt;
        return p;
    };
    const auto& rec = records[*k];
    plan_delete(registry::record_image(place.game_folder, rec.image));
    const stdfs::path base = base_of(rec, place);
    for (const auto& entry : rec.files) {
        plan_delete(entry_file(base, entry));
        plan_delete(entry_file(base, with_marker(entry)));
    }

    if (!session.begin(plan, reg)) return UninstallResult::SaveFailed;  // nothing touched
    // The deletes work beneath the game folder: a folder swapped for a link
    // since the plan was made refuses them instead of leading them out.
    fs::Beneath game(place.game_folder);
    for (const auto& p : plan.deletes) {
        if (const auto e = game.entry_of(p)) game.remove_file(*e);
    }
    reg.remove(plan.old_index);
    // On a failed save the journal stays: the next start finishes the uninstall.
    if (!reg.save(place.game_folder)) return UninstallResult::SaveFailed;
    session.commit();
    return UninstallResult::Removed;
}

bool is_queryable(std::string_view url, std::string_view site_base) {
    if (url.empty()) return false;
    const std::string prefix = std::string(site_base) + site_paths::kPluginPages;
    return url.find(prefix) != std::string_view::npos;
}

std::string date_path_for_region(const std::string& region) {
    return region_of_text(region) == Region::Asia ? site_paths::kAsiaDateQuery : site_paths::kDateQuery;
}

std::string date_query_address(std::string_view site_base, std::string_view date_path, std::string_view url) {
    return std::string(site_base) + std::string(date_path) + "?url=" + url_encode(url);
}

UpdateTest update_test(std::string_view answer, std::string_view author) {
    UpdateTest t;
    const size_t bar = answer.find('|');
    if (bar == std::string_view::npos) return t;
    const std::string_view field1 = answer.substr(0, bar);
    std::string_view field2 = answer.substr(bar + 1);
    if (size_t next = field2.find('|'); next != std::string_view::npos) field2 = field2.substr(0, next);
    std::string_view trimmed = field1;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    t.update = trimmed != author && !field1.empty() && !author.empty();
    if (t.update) t.link = std::string(field2);
    return t;
}

int page_count(int record_count) {
    const double q = record_count / 5.0;
    const int t = static_cast<int>(q);
    return std::fabs(t - q) > 1e-7 ? t + 1 : t;
}

std::string page_label(int page, int count) {
    return "第" + std::to_string(page) + "页/共" + std::to_string(count) + "页";
}

std::string download_title(const std::string& name_utf8) {
    const std::string gbk = utf8_to_gbk(name_utf8);
    if (gbk.size() < 50) return name_utf8;
    size_t i = 0;
    while (i < gbk.size()) {
        const size_t len = static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size() ? 2 : 1;
        if (i + len > 49) break;
        i += len;
    }
    return gbk_to_utf8(gbk.substr(0, i)) + "...";
}

bool path_check(std::string_view path, bool refuse_root) {
    std::string folded(path);
    while (folded.find("\\\\") != std::string::npos) {
        std::string next;
        for (size_t i = 0; i < folded.size(); ++i) {
            if (folded[i] == '\\' && i + 1 < folded.size() && folded[i + 1] == '\\') ++i;
            next.push_back(folded[i]);
        }
        folded = next;
    }
    while (folded.find("//") != std::string::npos) {
        std::string next;
        for (size_t i = 0; i < folded.size(); ++i) {
            if (folded[i] == '/' && i + 1 < folded.size() && folded[i + 1] == '/') ++i;
            next.push_back(folded[i]);
        }
        folded = next;
    }
    if (folded.empty() || folded.front() != '/') return false;
    if (refuse_root && folded == "/") return false;
    return true;
}

namespace {

void remove_entry(int dir, const std::string& name, const stdfs::path& shown, Leftovers& stayed);

// Empties the open folder `dir` (whose path is `shown`), carrying on past
// what cannot be removed. Names are listed first and removed afterwards, each
// relative to the open folder, so a link swapped in on the way is removed as
// a link and never followed.
void empty_folder(int dir, const stdfs::path& shown, Leftovers& stayed, const char* except = nullptr) {
    std::vector<std::string> names;
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && (!except || n != except)) names.push_back(n);
        }
        ::closedir(d);
    } else if (listing >= 0) {
        ::close(listing);
    }
    for (const auto& n : names) remove_entry(dir, n, shown / n, stayed);
}

void remove_entry(int dir, const std::string& name, const stdfs::path& shown, Leftovers& stayed) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone already
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) stayed.push_back(shown);
        return;
    }
    const size_t before = stayed.size();
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
        empty_folder(sub, shown, stayed);
        ::close(sub);
    }
    // A folder that keeps something listed above needs no line of its own.
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && stayed.size() == before)
        stayed.push_back(shown);
}

// A list of what stayed for a message: the first ten, one a line, then the
// number of them all.
std::string leftover_lines(const Leftovers& stayed, const std::function<std::string(const stdfs::path&)>& name) {
    constexpr size_t kShown = 10;
    std::string text;
    for (size_t i = 0; i < stayed.size() && i < kShown; ++i) text += "\r\n" + name(stayed[i]);
    if (stayed.size() > kShown) text += "\r\n……等共" + std::to_string(stayed.size()) + "个文件";
    return text;
}

}  // namespace

Leftovers remove_folder(const stdfs::path& root, const stdfs::path& folder) {
    Leftovers stayed;
    if (!path_check(folder.string(), true)) return stayed;
    if (!is_real_folder(folder)) return stayed;
    if (registry::leaves_folder(root, folder)) return stayed;
    stdfs::path named = folder.lexically_normal();
    if (!named.has_filename()) named = named.parent_path();
    const int parent = ::open(named.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        stayed.push_back(named);
        return stayed;
    }
    remove_entry(parent, named.filename().string(), named, stayed);
    ::close(parent);
    return stayed;
}

int delete_files_of_folder(const stdfs::path& folder, const std::string& pattern, const stdfs::path& root,
                           Leftovers* stayed, const InUse& in_use) {
    if (!path_check(folder.string(), true) || !is_real_folder(folder)) return 0;
    if (!root.empty() && registry::leaves_folder(root, folder)) return 0;
    const bool all = pattern.empty() || pattern == "*.*" || pattern == "*";
    std::vector<stdfs::path> files;
    std::error_code ec;
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (stdfs::is_directory(it->symlink_status(type_ec))) continue;
        const std::string name = it->path().filename().string();
        if (!all && ::fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
        files.push_back(it->path());
    }
    int moved = 0;
    for (const auto& f : files) {
        // The file a running download writes is never taken from under it.
        if (in_use && in_use(f)) continue;
        if (QFile::moveToTrash(QString::fromStdString(f.string()))) ++moved;
        else if (stayed && exists_no_follow(f)) stayed->push_back(f);
    }
    return moved;
}

Leftovers clear_all(const Place& place) {
    Leftovers stayed;
    if (!usable(place)) return stayed;
    const stdfs::path& g = place.game_folder;
    const std::string v = place.game_version;
    auto add = [&stayed](Leftovers more) { stayed.insert(stayed.end(), more.begin(), more.end()); };
    add(remove_folder(g, fs::resolve_nocase(g, "res_mods")));
    fs::create_folder_path(fs::resolve_nocase(g, "res_mods/" + v));
    {
        // The registry goes with res_jxw; its lock file stays, so that a
        // program waiting for the lock and one that comes later meet.
        const stdfs::path jxw = fs::resolve_nocase(g, "res_jxw");
        registry::RegistryLock lock(g);
        if (is_real_folder(jxw) && !registry::leaves_folder(g, jxw)) {
            const int dir = ::open(jxw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir >= 0) {
                empty_folder(dir, jxw, stayed, "list.lock");
                ::close(dir);
            } else {
                stayed.push_back(jxw);
            }
        }
        fs::create_folder_path(jxw);
    }
    add(remove_folder(g, fs::resolve_nocase(g, "mods")));
    fs::create_folder_path(fs::resolve_nocase(g, "mods/" + v));
    return stayed;
}

void clear_other_box(const Place& place) {
    if (!usable(place)) return;
    const stdfs::path& g = place.game_folder;
    const std::string r = "res_mods/" + place.game_version + "/";
    for (const char* folder : {"BoxData", "gui/maps/icons/vehicle/contour", "scripts/client/mods/wotbox_mods"})
        remove_folder(g, fs::resolve_nocase(g, r + folder));
    remove_folder(g, fs::resolve_nocase(g, "res_wbp"));
    delete_files_of_folder(fs::resolve_nocase(g, r + "gui/flash"), "*.*", g);
    fs::Beneath game(g);
    for (const char* file : {"scripts/client/CameraNode.pyc", "scripts/client/mods/__init__.pyc",
                             "scripts/client/mods/wotbox_plugin_launcher.pyc"}) {
        if (game.is_file(r + file)) game.remove_file(r + file);
    }
}

std::string clear_all_question(const std::string& region) {
    std::string text;
    const auto r = region_of_text(region);
    if (r == Region::China)
        text = "本操作会删除所有的插件将无法看到效率！ 注意:多玩盒子Flash插件需要您手动更新一次。 是否继续执行操作？ ";
    else if (r == Region::Asia)
        text = "本操作会删除所有的插件！  是否继续执行操作？ ";
    return text + "\r\n- <是> 继续操作 \r\n - <否> 取消操作 ";
}

std::string clear_all_leftovers_text(const Place& place, const Leftovers& stayed) {
    return "插件未能全部清空！以下文件无法删除，已保留：" + leftover_lines(stayed, [&](const stdfs::path& p) {
               const stdfs::path rel = p.lexically_normal().lexically_relative(place.game_folder.lexically_normal());
               return rel.empty() || *rel.begin() == ".." ? p.string() : rel.string();
           });
}

std::string clear_downloads_leftovers_text(const Leftovers& stayed) {
    return "已下载插件未能全部清理！以下文件无法移到回收站，已保留：" +
           leftover_lines(stayed, [](const stdfs::path& p) { return p.filename().string(); });
}

}  // namespace jx::box::plugins
