#include "common/package/journal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs/beneath.h"
#include "common/fs/files.h"
#include "common/package/registry_edit.h"
#include "jx/build_config.h"

namespace jx::journal {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kHeader = "jxjournal 1";

// The game folder without a trailing separator, so that paths below it
// compare component by component.
stdfs::path root_of(const stdfs::path& game_folder) {
    stdfs::path r = game_folder.lexically_normal();
    if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
    return r;
}

stdfs::path journal_file(const stdfs::path& folder) { return folder / "journal"; }

// The journal's folder and files as entries below the game folder: all work
// in the game folder goes through an fs::Beneath opened on it, so that a
// folder swapped for a link never leads a write, rename or delete out.
constexpr const char* kJournal = "res_jxw/journal";
constexpr const char* kJournalFile = "res_jxw/journal/journal";
constexpr const char* kDamaged = "res_jxw/journal-damaged";
std::string in_journal(const std::string& name) { return std::string(kJournal) + "/" + name; }
std::string old_entry(long n) { return in_journal("old/" + std::to_string(n)); }

// Paths and IDs are written with control characters, blanks and "%" as %XX,
// so that every field is one word on one line.
std::string encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7f || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> decode(std::string_view s) {
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int h = val(s[i + 1]), l = val(s[i + 2]);
        if (h < 0 || l < 0) return std::nullopt;
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return out;
}

const char* op_name(Op op) {
    switch (op) {
    case Op::Install: return "install";
    case Op::Update: return "update";
    case Op::Uninstall: return "uninstall";
    }
    return "install";
}

// The path of `p` below `root` in generic form; nothing when `p` is not
// below it or a folder on the way is a symbolic link.
// `checked_folders` keeps the answer for each folder already looked at: a
// plan names thousands of files in a few folders.
std::optional<std::string> relative_below(const stdfs::path& root, const stdfs::path& p,
                                          std::map<stdfs::path, bool>& checked_folders) {
    const stdfs::path n = p.lexically_normal();
    const stdfs::path rel = n.lexically_relative(root);
    if (rel.empty() || rel == "." || !rel.has_filename()) return std::nullopt;
    if (*rel.begin() == "..") return std::nullopt;
    const stdfs::path parent = n.parent_path();
    auto known = checked_folders.find(parent);
    if (known == checked_folders.end()) known = checked_folders.emplace(parent, registry::leaves_folder(root, parent)).first;
    if (known->second) return std::nullopt;
    return rel.generic_string();
}

// A journal path checked as an entry below the game folder: relative, no
// "..", no empty or "." component, no backslash. Links on the way are
// refused by the fs::Beneath that then works on it.
std::optional<std::string> checked(const std::string& rel) {
    if (rel.empty() || !fs::is_safe_relative(rel) || rel.find('\\') != std::string::npos) return std::nullopt;
    size_t start = 0;
    while (start <= rel.size()) {
        const size_t slash = rel.find('/', start);
        const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return rel;
}

// Whether a failed operation was refused because a link (or a file) stood on
// the way, rather than failing for want of room or rights.
bool refused_by_link() { return errno == ELOOP || errno == ENOTDIR || errno == EINVAL; }

bool exists_nofollow(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(p, ec));
}


// One record alone in a registry document, serialised: two records are the
// same when these texts are equal.
std::string record_text(pugi::xml_node node) {
    pugi::xml_document doc;
    doc.append_child("jxwList").append_copy(node);
    return registry::serialize_document(doc);
}

std::string record_text(const registry::Record& r) {
    registry::Registry one;
    one.load("<jxwList/>");
    one.append(r);
    return one.serialize();
}

// The record held by a one-record file of the journal folder.
std::optional<std::string> read_record_file(const fs::Beneath& game, const std::string& entry) {
    auto bytes = game.read(entry);
    if (!bytes) return std::nullopt;
    registry::Registry r;
    if (!r.load(*bytes) || r.count() != 1) return std::nullopt;
    return r.serialize();
}

struct Entry {
    char kind;  // C created, R replaced, D deleted, F folder created
    long old = -1;
    std::string rel;
};

struct Parsed {
    Op op = Op::Install;
    std::string id;
    bool registry_absent = false;
    int old_index = 0;
    std::vector<Entry> entries;
};

std::optional<Parsed> parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return std::nullopt;
    Parsed p;
    bool ended = false, have_op = false;
    while (std::getline(in, line)) {
        if (ended) return std::nullopt;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "end") {
            ended = true;
        } else if (key == "op") {
            std::string v;
            words >> v;
            if (v == "install") p.op = Op::Install;
            else if (v == "update") p.op = Op::Update;
            else if (v == "uninstall") p.op = Op::Uninstall;
            else return std::nullopt;
            have_op = true;
        } else if (key == "id") {
            std::string v;
            words >> v;
            auto d = decode(v == "-" ? "" : v);
            if (!d) return std::nullopt;
            p.id = *d;
        } else if (key == "registry") {
            std::string v;
            words >> v;
            p.registry_absent = v == "absent";
        } else if (key == "old-index") {
            if (!(words >> p.old_index) || p.old_index < 0) return std::nullopt;
        } else if (key == "C" || key == "R" || key == "D" || key == "F") {
            Entry e{key[0], -1, {}};
            if (key == "R" || key == "D") {
                std::string n;
                words >> n;
                if (n != "-") {
                    char* end = nullptr;
                    e.old = std::strtol(n.c_str(), &end, 10);
                    if (n.empty() || *end || e.old < 0) return std::nullopt;
                }
            }
            std::string rel;
            if (!(words >> rel)) return std::nullopt;
            auto d = decode(rel);
            if (!d) return std::nullopt;
            e.rel = *d;
            p.entries.push_back(std::move(e));
        } else {
            return std::nullopt;
        }
    }
    if (!ended || !have_op) return std::nullopt;
    return p;
}

// Removes the journal: the file first (flushed), then the old bytes.
bool remove_journal(fs::Beneath& game) {
    if (!game.remove_file(kJournalFile) && errno != ENOENT) return false;
    game.sync_folder(kJournal);
    game.remove_tree(kJournal);
    game.sync_folder("res_jxw");
    return true;
}

// Puts the registry back as it was before an install or update: the added
// record out, the replaced one back at its place.
bool undo_registry(fs::Beneath& game, const stdfs::path& game_folder, const Parsed& j) {
    registry::Registry reg;
    if (reg.open(game_folder, false) != registry::Registry::OpenResult::Opened) return true;  // nothing saved, or unreadable: left alone
    const auto before = read_record_file(game, in_journal("before.xml"));
    const auto after = read_record_file(game, in_journal("after.xml"));
    pugi::xml_node root = reg.document().document_element();
    bool changed = false;
    if (after && after != before) {
        pugi::xml_node last;
        for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_element && record_text(n) == *after) last = n;
        }
        if (last) changed = root.remove_child(last);
    }
    if (before) {
        bool present = false;
        for (pugi::xml_node n = root.first_child(); n && !present; n = n.next_sibling()) {
            present = n.type() == pugi::node_element && record_text(n) == *before;
        }
        if (!present) {
            pugi::xml_document one;
            one.load_string(before->c_str());
            pugi::xml_node rec = one.document_element().first_child();
            pugi::xml_node at;
            int k = 0;
            for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
                if (n.type() == pugi::node_element && ++k == j.old_index) {
                    at = n;
                    break;
                }
            }
            if (at) root.insert_copy_before(rec, at);
            else root.append_copy(rec);
            changed = true;
        }
    }
    if (!changed) return true;
    if (j.registry_absent && reg.count() == 0) {
        const auto file = registry::registry_path(game_folder);
        return game.remove_file("res_jxw/" + file.filename().string()) || errno == ENOENT;
    }
    return reg.save(game_folder);
}

// Takes the removed record of an uninstall out of the registry.
bool finish_registry(fs::Beneath& game, const stdfs::path& game_folder) {
    const auto before = read_record_file(game, in_journal("before.xml"));
    if (!before) return true;
    registry::Registry reg;
    if (reg.open(game_folder, false) != registry::Registry::OpenResult::Opened) return true;
    pugi::xml_node root = reg.document().document_element();
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && record_text(n) == *before) {
            root.remove_child(n);
            return reg.save(game_folder);
        }
    }
    return true;
}

// Deletes the temporary files that the writers of an install or update leave
// beside a created or replaced file when they are cut short (fs::
// write_temporary_target). Each folder of the journal's files is listed once.
// Answers the number deleted.
int remove_write_temporaries(fs::Beneath& game, const Parsed& j) {
    std::map<std::string, std::set<std::string>> targets;  // folder -> names written there
    for (const auto& e : j.entries) {
        if (e.kind != 'C' && e.kind != 'R') continue;
        auto rel = checked(e.rel);
        if (!rel) continue;  // refused when the entry itself is replayed
        const size_t slash = rel->rfind('/');
        const std::string folder = slash == std::string::npos ? "" : rel->substr(0, slash);
        targets[folder].insert(slash == std::string::npos ? *rel : rel->substr(slash + 1));
    }
    int removed = 0;
    for (const auto& [folder, names] : targets) {
        // A link on the way lists nothing.
        const auto listing = game.list(folder);
        if (!listing) continue;
        for (const auto& e : *listing) {
            if (e.kind != fs::Beneath::Kind::File) continue;
            const auto target = fs::write_temporary_target(e.name);
            if (!target || !names.count(*target)) continue;
            if (game.remove_file(folder.empty() ? e.name : folder + "/" + e.name)) ++removed;
        }
    }
    return removed;
}

// Replays the journal of the game folder. The caller holds the registry lock.
Recovery replay(const stdfs::path& game_folder) {
    Recovery r;
    fs::Beneath game(game_folder);
    if (!game.valid()) return r;
    const auto there = game.kind(kJournal);
    if (!there) {
        // res_jxw or the journal's folder is a link (or a file): nothing
        // behind it is read or touched.
        if (game.kind("res_jxw") != fs::Beneath::Kind::Missing) r.outcome = Recovery::Outcome::Damaged;
        return r;
    }
    if (*there == fs::Beneath::Kind::Missing) return r;
    if (*there != fs::Beneath::Kind::Folder) {
        r.outcome = Recovery::Outcome::Damaged;
        return r;
    }
    const auto kind = game.kind(kJournalFile);
    if (kind == fs::Beneath::Kind::Missing) {
        // Cut short before the journal was in place (nothing in the game
        // folder was touched yet), or after it was removed.
        game.remove_tree(kJournal);
        return r;
    }
    const auto text = kind == fs::Beneath::Kind::File ? game.read(kJournalFile) : std::nullopt;
    const auto j = text ? parse(*text) : std::nullopt;
    if (!j) {
        game.remove_tree(kDamaged);
        game.rename(kJournal, kDamaged, fs::Beneath::Replace::No);
        r.outcome = Recovery::Outcome::Damaged;
        return r;
    }
    r.op = j->op;
    r.id = j->id;
    bool ok = true;
    long step = 0;
    // Deletes a created file (or one the uninstall lists); links are left.
    auto remove = [&](const std::string& rel) {
        const auto k = game.kind(rel);
        if (!k) {
            ++r.refused;
        } else if (*k == fs::Beneath::Kind::File) {
            if (game.remove_file(rel)) ++r.files;
            else if (refused_by_link()) ++r.refused;
            else if (errno != ENOENT) ok = false;
        } else if (*k == fs::Beneath::Kind::Link) {
            ++r.refused;
        }
    };

    if (j->op == Op::Uninstall) {
        for (const auto& e : j->entries) {
            if (e.kind != 'D') continue;
            test_point("recover", step++);
            auto rel = checked(e.rel);
            if (!rel) {
                ++r.refused;
                continue;
            }
            remove(*rel);
        }
        ok = finish_registry(game, game_folder) && ok;
        r.outcome = Recovery::Outcome::Finished;
    } else {
        // A kill in the middle of a copy leaves its temporary file beside the
        // file being written; those go first, before the folders that may
        // hold them are removed.
        r.files += remove_write_temporaries(game, *j);
        for (const auto& e : j->entries) {
            if (e.kind == 'F') continue;
            test_point("recover", step++);
            auto rel = checked(e.rel);
            if (!rel) {
                ++r.refused;
                continue;
            }
            if (e.kind == 'C') {
                remove(*rel);
                continue;
            }
            // R and D: the old bytes go back where they were.
            if (e.old < 0) continue;
            const auto old = old_entry(e.old);
            if (!game.exists(old)) continue;  // already put back
            if (!game.create_parents(*rel)) {
                if (refused_by_link()) ++r.refused;
                else ok = false;
                continue;
            }
            const auto k = game.kind(*rel);
            if (!k || *k == fs::Beneath::Kind::Folder || *k == fs::Beneath::Kind::Link) {
                ++r.refused;
                continue;
            }
            if (game.rename(old, *rel, fs::Beneath::Replace::Yes)) ++r.files;
            else if (refused_by_link()) ++r.refused;
            else ok = false;
        }
        // Folders the operation created, deepest first, when empty again.
        for (auto it = j->entries.rbegin(); it != j->entries.rend(); ++it) {
            if (it->kind != 'F') continue;
            auto rel = checked(it->rel);
            if (!rel) {
                ++r.refused;
                continue;
            }
            if (game.is_folder(*rel)) game.remove_folder(*rel);
        }
        ok = undo_registry(game, game_folder, *j) && ok;
        r.outcome = Recovery::Outcome::Undone;
    }
    if (ok) {
        game.sync_folder("res_jxw");
        ok = remove_journal(game);
    }
    if (!ok) r.outcome = Recovery::Outcome::Failed;
    return r;
}

}  // namespace

// Both switches exist in test builds only: in a release no variable turns the
// journal off or kills the program.
bool disabled_for_test() {
#if JX_TEST_HOOKS
    const char* v = std::getenv("JXBOX_TEST_NO_JOURNAL");
    return v && std::string_view(v) == "1";
#else
    return false;
#endif
}

void test_point(std::string_view name, long n) {
    static const std::string target = [] {
#if JX_TEST_HOOKS
        const char* v = std::getenv("JXBOX_TEST_KILL_AT");
        return std::string(v ? v : "");
#else
        return std::string();
#endif
    }();
    if (target.empty()) return;
    const std::string here = n < 0 ? std::string(name) : std::string(name) + ":" + std::to_string(n);
    if (here == target) ::raise(SIGKILL);
}

stdfs::path journal_folder(const stdfs::path& game_folder) {
    return fs::resolve_nocase(game_folder, "res_jxw") / "journal";
}

bool journal_left(const stdfs::path& game_folder) {
    return exists_nofollow(journal_file(journal_folder(game_folder)));
}

Recovery recover(const stdfs::path& game_folder) {
    if (disabled_for_test() || game_folder.empty()) return {};
    // Nothing to do, and no res_jxw folder made for a lock, when no journal is there.
    if (!exists_nofollow(journal_folder(game_folder))) return {};
    const registry::RegistryLock lock(game_folder, fs::FileLock::Wait::No);
    if (lock.busy()) {
        Recovery r;
        r.outcome = Recovery::Outcome::Busy;
        return r;
    }
    return replay(game_folder);
}

std::string describe(const Recovery& r) {
    using O = Recovery::Outcome;
    switch (r.outcome) {
    case O::Nothing:
    case O::Busy: return {};
    case O::Undone: return r.op == Op::Update ? "已撤销上次中断的插件更新。" : "已撤销上次中断的插件安装。";
    case O::Finished: return "已完成上次中断的插件卸载。";
    case O::Damaged: return "安装记录无法读取，已移至res_jxw/journal-damaged。";
    case O::Failed: return "上次中断的操作未能全部恢复，下次启动时重试。";
    }
    return {};
}

Session::Session(const stdfs::path& game_folder) : game_folder_(game_folder) {
    if (disabled_for_test()) return;
    lock_.emplace(game_folder_);
    recovered_ = replay(game_folder_);
}

Session::~Session() {
    if (active_ && op_ != Op::Uninstall) roll_back();
}

bool Session::locked() const { return lock_ && lock_->locked(); }

bool Session::begin(const Plan& plan, const registry::Registry& before) {
    if (disabled_for_test()) return true;
    if (active_) return false;
    const stdfs::path root = root_of(game_folder_);
    fs::Beneath game(game_folder_);
    if (!game.valid()) return false;
    using Kind = fs::Beneath::Kind;
    // A journal that recovery could not clear is not overwritten.
    if (game.exists(kJournalFile)) return false;
    if (game.kind(kJournal) != Kind::Missing && !game.remove_tree(kJournal)) return false;  // what a begin cut short left
    if (!game.create_folders(in_journal("old"))) {
        game.remove_tree(kJournal);
        return false;
    }
    auto fail = [&] {
        game.remove_tree(kJournal);
        return false;
    };

    std::string text = std::string(kHeader) + "\n";
    text += std::string("op ") + op_name(plan.op) + "\n";
    text += "id " + (plan.id.empty() ? std::string("-") : encode(plan.id)) + "\n";
    text += std::string("registry ") + (exists_nofollow(registry::registry_path(game_folder_)) ? "present" : "absent") + "\n";
    text += "old-index " + std::to_string(plan.old_index) + "\n";

    long n = 0;
    const bool keep_old = plan.op != Op::Uninstall;
    // The old bytes of a file: a hard link keeps them whatever happens to the
    // name (the copy replaces by rename, the delete unlinks); a byte copy
    // where the file system refuses links.
    auto keep = [&](const std::string& rel) -> bool {
        const auto to = old_entry(n);
        return game.link(rel, to) || game.copy(rel, to, fs::Beneath::Flush::Yes);
    };

    // Names already in the journal, viewed in the plan's entries or in
    // `owned` (which never moves them).
    std::unordered_set<std::string_view> seen;
    std::deque<std::string> owned;
    std::set<std::string> folders_seen;
    std::string folders;
    std::map<stdfs::path, bool> checked_folders;
    // What each folder on the way is, looked at once per folder.
    std::map<std::string, std::optional<Kind>, std::less<>> folder_kinds;
    auto folder_kind = [&](std::string_view folder) {
        auto it = folder_kinds.find(folder);
        if (it == folder_kinds.end()) it = folder_kinds.emplace(std::string(folder), game.kind(folder)).first;
        return it->second;
    };
    size_t bytes = 0;
    for (const auto& e : plan.write_entries) bytes += e.size() + 16;
    text.reserve(text.size() + bytes + 128 * (plan.writes.size() + plan.deletes.size()) + 64);
    // One file the operation writes (created or replaced).
    auto add_write = [&](const std::string& rel) -> bool {
        if (!seen.insert(rel).second) return true;
        // Folders the copy will create on the way; anything but a folder
        // there (a link, a file) refuses the plan.
        bool folder_missing = false;
        for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
            const std::string_view cur(rel.data(), slash);
            const auto k = folder_kind(cur);
            if (!k || (*k != Kind::Missing && *k != Kind::Folder)) return false;
            if (*k != Kind::Missing) continue;
            folder_missing = true;
            if (folders_seen.emplace(cur).second) folders += "F " + encode(cur) + "\n";
        }
        // In a folder that does not exist yet, every file is new.
        const auto k = folder_missing ? std::optional<Kind>(Kind::Missing) : game.kind(rel);
        if (!k) return false;
        if (*k == Kind::Missing) {
            text += "C " + encode(rel) + "\n";
            return true;
        }
        if (*k != Kind::File || !keep(rel)) return false;
        text += "R " + std::to_string(n++) + " " + encode(rel) + "\n";
        return true;
    };
    for (const auto& e : plan.write_entries) {
        if (!checked(e) || !add_write(e)) return fail();
    }
    for (const auto& p : plan.writes) {
        auto rel = relative_below(root, p, checked_folders);
        if (!rel || !add_write(owned.emplace_back(std::move(*rel)))) return fail();
    }
    text += folders;
    for (const auto& p : plan.deletes) {
        auto rel = relative_below(root, p, checked_folders);
        if (!rel) return fail();
        if (seen.count(*rel) || game.kind(*rel) != Kind::File) continue;
        seen.insert(owned.emplace_back(std::move(*rel)));
        const std::string& d = owned.back();
        if (keep_old) {
            if (!keep(d)) return fail();
            text += "D " + std::to_string(n++) + " " + encode(d) + "\n";
        } else {
            text += "D - " + encode(d) + "\n";
        }
    }
    text += "end\n";

    if (plan.old_index > 0 && plan.old_index <= before.count()) {
        pugi::xml_node rec;
        int k = 0;
        for (pugi::xml_node c = const_cast<registry::Registry&>(before).document().document_element().first_child(); c;
             c = c.next_sibling()) {
            if (c.type() == pugi::node_element && ++k == plan.old_index) {
                rec = c;
                break;
            }
        }
        if (rec && !game.write(in_journal("before.xml"), record_text(rec))) return fail();
    }
    if (plan.new_record && !game.write(in_journal("after.xml"), record_text(*plan.new_record))) return fail();

    test_point("old-kept");
    // The journal is written beside its place, flushed and renamed into it.
    if (!game.sync_folder(in_journal("old")) || !game.write(kJournalFile, text) || !game.sync_folder(kJournal) ||
        !game.sync_folder("res_jxw"))
        return fail();
    active_ = true;
    op_ = plan.op;
    return true;
}

bool Session::commit() {
    if (!active_) return true;
    // The saved registry first, then the journal goes.
    fs::Beneath game(game_folder_);
    game.sync_folder("res_jxw");
    if (!game.valid() || !remove_journal(game)) return false;
    active_ = false;
    return true;
}

Recovery Session::roll_back() {
    if (!active_) return {};
    active_ = false;
    return replay(game_folder_);
}

}  // namespace jx::journal
