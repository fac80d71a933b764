#include "common/package/journal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

int open_lock(const stdfs::path& game_folder, bool wait) {
    const auto folder = fs::resolve_nocase(game_folder, "res_jxw");
    fs::create_folder_path(folder);
    const auto file = folder / "list.lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return errno == EWOULDBLOCK ? -2 : -1;
        }
    }
    return fd;
}

bool sync_folder(const stdfs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Creates `p` with `bytes` and flushes it; never follows or replaces a link.
bool write_new_file(const stdfs::path& p, std::string_view bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = fs::write_all(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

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
std::optional<std::string> relative_below(const stdfs::path& root, const stdfs::path& p) {
    const stdfs::path n = p.lexically_normal();
    const stdfs::path rel = n.lexically_relative(root);
    if (rel.empty() || rel == "." || !rel.has_filename()) return std::nullopt;
    if (*rel.begin() == "..") return std::nullopt;
    if (registry::leaves_folder(root, n.parent_path())) return std::nullopt;
    return rel.generic_string();
}

// A journal path back to a full path: relative, no "..", no empty or "."
// component, and no symbolic link on the way from the game folder.
std::optional<stdfs::path> checked(const stdfs::path& root, const std::string& rel) {
    if (rel.empty() || !fs::is_safe_relative(rel) || rel.find('\\') != std::string::npos) return std::nullopt;
    stdfs::path p = root;
    size_t start = 0;
    while (start <= rel.size()) {
        const size_t slash = rel.find('/', start);
        const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        p /= part;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (registry::leaves_folder(root, p.parent_path())) return std::nullopt;
    return p;
}

bool exists_nofollow(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::exists(stdfs::symlink_status(p, ec));
}

bool is_dir_nofollow(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_directory(stdfs::symlink_status(p, ec));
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
std::optional<std::string> read_record_file(const stdfs::path& p) {
    if (!exists_nofollow(p)) return std::nullopt;
    auto bytes = fs::read_file(p);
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
bool remove_journal(const stdfs::path& folder) {
    const auto file = journal_file(folder);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return false;
    sync_folder(folder);
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    sync_folder(folder.parent_path());
    return true;
}

// Puts the registry back as it was before an install or update: the added
// record out, the replaced one back at its place.
bool undo_registry(const stdfs::path& game_folder, const Parsed& j, const stdfs::path& folder) {
    registry::Registry reg;
    if (reg.open(game_folder, false) != registry::Registry::OpenResult::Opened) return true;  // nothing saved, or unreadable: left alone
    const auto before = read_record_file(folder / "before.xml");
    const auto after = read_record_file(folder / "after.xml");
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
        return ::unlink(file.c_str()) == 0 || errno == ENOENT;
    }
    return reg.save(game_folder);
}

// Takes the removed record of an uninstall out of the registry.
bool finish_registry(const stdfs::path& game_folder, const stdfs::path& folder) {
    const auto before = read_record_file(folder / "before.xml");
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
int remove_write_temporaries(const stdfs::path& root, const Parsed& j) {
    std::map<stdfs::path, std::set<std::string>> targets;  // folder -> names written there
    for (const auto& e : j.entries) {
        if (e.kind != 'C' && e.kind != 'R') continue;
        auto p = checked(root, e.rel);
        if (!p) continue;  // refused when the entry itself is replayed
        targets[p->parent_path()].insert(p->filename().string());
    }
    int removed = 0;
    for (const auto& [folder, names] : targets) {
        // checked() found no link on the way to the folder.
        if (!is_dir_nofollow(folder)) continue;
        std::vector<stdfs::path> found;
        std::error_code ec;
        for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const auto target = fs::write_temporary_target(it->path().filename().string());
            if (target && names.count(*target)) found.push_back(it->path());
        }
        for (const auto& p : found) {
            std::error_code e;
            if (stdfs::is_regular_file(stdfs::symlink_status(p, e)) && fs::delete_file(p)) ++removed;
        }
    }
    return removed;
}

// Replays the journal in `folder`. The caller holds the registry lock.
Recovery replay(const stdfs::path& game_folder, const stdfs::path& folder) {
    Recovery r;
    const stdfs::path root = root_of(game_folder);
    if (!is_dir_nofollow(folder) && !exists_nofollow(folder)) return r;
    if (registry::leaves_folder(root, folder)) {
        r.outcome = Recovery::Outcome::Damaged;
        return r;
    }
    const auto file = journal_file(folder);
    if (!exists_nofollow(file)) {
        // Cut short before the journal was in place (nothing in the game
        // folder was touched yet), or after it was removed.
        std::error_code ec;
        stdfs::remove_all(folder, ec);
        return r;
    }
    std::error_code ec;
    const bool regular = stdfs::is_regular_file(stdfs::symlink_status(file, ec));
    const auto text = regular ? fs::read_file(file) : std::nullopt;
    const auto j = text ? parse(*text) : std::nullopt;
    if (!j) {
        const auto aside = folder.parent_path() / "journal-damaged";
        stdfs::remove_all(aside, ec);
        stdfs::rename(folder, aside, ec);
        r.outcome = Recovery::Outcome::Damaged;
        return r;
    }
    r.op = j->op;
    r.id = j->id;
    bool ok = true;
    auto old_bytes = [&](long n) { return folder / "old" / std::to_string(n); };
    long step = 0;

    if (j->op == Op::Uninstall) {
        for (const auto& e : j->entries) {
            if (e.kind != 'D') continue;
            test_point("recover", step++);
            auto p = checked(root, e.rel);
            if (!p) {
                ++r.refused;
                continue;
            }
            if (exists_nofollow(*p) && !is_dir_nofollow(*p)) {
                if (fs::delete_file(*p)) ++r.files;
                else ok = false;
            }
        }
        ok = finish_registry(game_folder, folder) && ok;
        r.outcome = Recovery::Outcome::Finished;
    } else {
        // A kill in the middle of a copy leaves its temporary file beside the
        // file being written; those go first, before the folders that may
        // hold them are removed.
        r.files += remove_write_temporaries(root, *j);
        for (const auto& e : j->entries) {
            if (e.kind == 'F') continue;
            test_point("recover", step++);
            auto p = checked(root, e.rel);
            if (!p) {
                ++r.refused;
                continue;
            }
            if (e.kind == 'C') {
                if (exists_nofollow(*p) && !is_dir_nofollow(*p)) {
                    if (fs::delete_file(*p)) ++r.files;
                    else ok = false;
                }
                continue;
            }
            // R and D: the old bytes go back where they were.
            if (e.old < 0) continue;
            const auto old = old_bytes(e.old);
            if (!exists_nofollow(old)) continue;  // already put back
            fs::create_folder_path(p->parent_path());
            if (registry::leaves_folder(root, p->parent_path()) || is_dir_nofollow(*p)) {
                ++r.refused;
                continue;
            }
            if (::rename(old.c_str(), p->c_str()) == 0) ++r.files;
            else ok = false;
        }
        // Folders the operation created, deepest first, when empty again.
        for (auto it = j->entries.rbegin(); it != j->entries.rend(); ++it) {
            if (it->kind != 'F') continue;
            auto p = checked(root, it->rel);
            if (!p) {
                ++r.refused;
                continue;
            }
            if (is_dir_nofollow(*p)) ::rmdir(p->c_str());
        }
        ok = undo_registry(game_folder, *j, folder) && ok;
        r.outcome = Recovery::Outcome::Undone;
    }
    if (ok) {
        sync_folder(registry::registry_path(game_folder).parent_path());
        ok = remove_journal(folder);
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
    const int fd = open_lock(game_folder, false);
    if (fd == -2) {
        Recovery r;
        r.outcome = Recovery::Outcome::Busy;
        return r;
    }
    Recovery r = replay(game_folder, journal_folder(game_folder));
    if (fd >= 0) ::close(fd);
    return r;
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
    lock_fd_ = open_lock(game_folder_, true);
    if (lock_fd_ < 0) lock_fd_ = -1;
    recovered_ = replay(game_folder_, journal_folder(game_folder_));
}

Session::~Session() {
    if (active_ && op_ != Op::Uninstall) roll_back();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool Session::locked() const { return lock_fd_ >= 0; }

bool Session::begin(const Plan& plan, const registry::Registry& before) {
    if (disabled_for_test()) return true;
    if (active_) return false;
    const stdfs::path root = root_of(game_folder_);
    const stdfs::path folder = journal_folder(game_folder_);
    // A journal that recovery could not clear is not overwritten.
    if (exists_nofollow(journal_file(folder))) return false;
    std::error_code ec;
    stdfs::remove_all(folder, ec);  // what a begin cut short left
    if (registry::leaves_folder(root, folder.parent_path())) return false;
    if (::mkdir(folder.c_str(), 0700) != 0 || ::mkdir((folder / "old").c_str(), 0700) != 0) {
        stdfs::remove_all(folder, ec);
        return false;
    }
    auto fail = [&] {
        stdfs::remove_all(folder, ec);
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
    auto keep = [&](const stdfs::path& p) -> bool {
        const auto to = folder / "old" / std::to_string(n);
        if (::linkat(AT_FDCWD, p.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return true;
        std::error_code e;
        if (!stdfs::is_regular_file(stdfs::symlink_status(p, e))) return false;
        auto bytes = fs::read_file(p);
        return bytes && write_new_file(to, *bytes);
    };

    std::set<std::string> seen, folders_seen;
    std::string folders;
    for (const auto& p : plan.writes) {
        auto rel = relative_below(root, p);
        if (!rel) return fail();
        if (!seen.insert(*rel).second) continue;
        // Folders the copy will create on the way.
        stdfs::path cur = root;
        const stdfs::path relp(*rel);
        for (auto it = relp.begin(); it != relp.end(); ++it) {
            if (std::next(it) == relp.end()) break;
            cur /= *it;
            if (exists_nofollow(cur)) continue;
            const std::string frel = cur.lexically_relative(root).generic_string();
            if (folders_seen.insert(frel).second) folders += "F " + encode(frel) + "\n";
        }
        if (!exists_nofollow(p)) {
            text += "C " + encode(*rel) + "\n";
        } else {
            if (is_dir_nofollow(p) || !keep(p)) return fail();
            text += "R " + std::to_string(n++) + " " + encode(*rel) + "\n";
        }
    }
    text += folders;
    for (const auto& p : plan.deletes) {
        auto rel = relative_below(root, p);
        if (!rel) return fail();
        if (!exists_nofollow(p) || is_dir_nofollow(p) || !seen.insert(*rel).second) continue;
        if (keep_old) {
            if (!keep(p)) return fail();
            text += "D " + std::to_string(n++) + " " + encode(*rel) + "\n";
        } else {
            text += "D - " + encode(*rel) + "\n";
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
        if (rec && !write_new_file(folder / "before.xml", record_text(rec))) return fail();
    }
    if (plan.new_record && !write_new_file(folder / "after.xml", record_text(*plan.new_record))) return fail();

    test_point("old-kept");
    const auto tmp = folder / "journal.tmp";
    if (!sync_folder(folder / "old") || !write_new_file(tmp, text) ||
        ::rename(tmp.c_str(), journal_file(folder).c_str()) != 0 || !sync_folder(folder) ||
        !sync_folder(folder.parent_path()))
        return fail();
    active_ = true;
    op_ = plan.op;
    return true;
}

bool Session::commit() {
    if (!active_) return true;
    const stdfs::path folder = journal_folder(game_folder_);
    // The saved registry first, then the journal goes.
    sync_folder(registry::registry_path(game_folder_).parent_path());
    if (!remove_journal(folder)) return false;
    active_ = false;
    return true;
}

Recovery Session::roll_back() {
    if (!active_) return {};
    active_ = false;
    return replay(game_folder_, journal_folder(game_folder_));
}

}  // namespace jx::journal
