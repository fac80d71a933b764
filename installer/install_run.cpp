#include "installer/install_run.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include <unistd.h>

#include "common/fs/durable.h"
#include "common/fs/files.h"
#include "common/package/journal.h"
#include "common/package/registry_edit.h"
#include "common/platform/memory.h"
#include "common/platform/paths.h"
#include "common/settings/settings_keys.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "common/zip/zip_extract.h"
#include "jx/build_config.h"

namespace jx::installer {

namespace stdfs = std::filesystem;

namespace {

constexpr long long kWaitWindowThreshold = 10485760;
constexpr const char* kTitleHint = "提示";

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An ID names the picture file: it must be one plain file-name component.
bool safe_id(const std::string& id) {
    if (id == "." || id == "..") return false;
    return id.find_first_of(std::string("/\\\0:", 4)) == std::string::npos;
}

}  // namespace

int to_number(const std::string& text) { return number_of_text(text); }

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine c;
    c.count = args.size();
    if (args.empty()) return c;
    c.package = args[0];
    if (args.size() == 1) {
        // Only the single-argument form derives the type from the file name.
        c.type = c.package.rfind(".wbp") != std::string::npos ? 1 : 0;
        return c;
    }
    c.mode = to_number(args[1]);
    if (args.size() >= 3) c.show = to_number(args[2]);
    if (args.size() >= 4) c.type = to_number(args[3]);
    return c;
}

stdfs::path temp_root() {
    const stdfs::path mine = platform::user_temp_folder();
    if (mine.empty()) return {};
    return mine / "res_jxw_tmp";
}

stdfs::path extraction_folder(const stdfs::path& root, const std::string& package_path) {
    std::string name = package_path;
    auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    // "." or ".." as a stem would name the temp root or its parent.
    if (name.empty() || name == "." || name == "..") name = "_";
    return root / name;
}

stdfs::path make_run_folder(const stdfs::path& root) {
    if (root.empty()) return {};
    // The root is made and the run's folder made in it under the lock of the
    // folder that holds the root, which a run that ends holds to remove the
    // root: the root cannot vanish in between. (Without the lock, where the
    // folder cannot be locked, a root that vanished is made again.)
    const auto lock = fs::FileLock::on_folder(root.parent_path());
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::error_code ec;
        stdfs::create_directories(root, ec);
        std::string tmpl = (root / "run-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) return tmpl;
        if (errno != ENOENT) return {};
    }
    return {};
}

bool remove_empty_temp_root(const stdfs::path& root) {
    if (root.empty()) return false;
    const auto lock = fs::FileLock::on_folder(root.parent_path());
    return ::rmdir(root.c_str()) == 0;  // only while no run has a folder in it
}

bool is_info_entry(const zip::Entry& entry) {
    const auto parts = fs::split_entry(entry.name);
    if (parts.empty()) return false;
    const std::string& first = parts.front();
    return first == "jxwinfo" || first == "wbpinfo" || first == "jxwimg.jpg" || first == "wbpimg.jpg";
}

bool entries_fit_one_folder(const std::vector<zip::Entry>& entries) {
    // Paths as an unpacking lays them out: "/" and "\" separate, empty and
    // "." components are dropped, letter case counts.
    std::set<std::string> files, folders;
    for (const auto& e : entries) {
        const auto parts = fs::split_entry(e.name);
        if (parts.empty()) {
            if (!e.is_dir) return false;  // a file in the place of the folder itself
            continue;
        }
        std::string path;
        for (size_t k = 0; k < parts.size(); ++k) {
            path += "/" + parts[k];
            if (k + 1 < parts.size() || e.is_dir) folders.insert(path);
        }
        if (!e.is_dir) files.insert(path);
    }
    for (const auto& f : files) {
        if (folders.count(f)) return false;
    }
    return true;
}

bool plan_package_files(const std::vector<zip::Entry>& entries, int type, const std::string& version,
                        const fs::Beneath& game, FilesPlan& plan) {
    plan = {};
    if (type != 0 && type != 1) return true;
    std::string dst;
    if (type == 1) {
        // The folder as it is spelled on disk, so that the planned names are
        // the ones the old record's entries resolve to.
        const auto located = game.locate("res_mods/" + version);
        if (!located) return false;
        dst = *located;
    }

    // The path below "Files/" of an entry (as written, letter case
    // counting); false for the entries not below it. Worked out anew in each
    // pass over the entries, so that thousands of them are never held split.
    bool files_is_a_file = false;
    auto below_files = [&](const zip::Entry& e, std::vector<std::string>& parts) {
        parts = fs::split_entry(e.name);
        if (parts.empty() || parts.front() != "Files") return false;
        parts.erase(parts.begin());
        if (parts.empty() && !e.is_dir) files_is_a_file = true;
        return !parts.empty();
    };
    std::vector<std::string> parts;

    // Both version placeholders name the game version's folder. A package
    // that also holds the version's own folder cannot have its placeholder
    // renamed: left under its literal name, its files would miss the places
    // the record names.
    const std::string placeholder(package::kVersionPlaceholder);
    bool renamed[2] = {false, false};
    const char* const tops[2] = {"res_mods", "mods"};
    if (type == 0) {
        bool has_placeholder[2] = {false, false}, has_version[2] = {false, false};
        for (const auto& e : entries) {
            if (!below_files(e, parts) || parts.size() < 2) continue;
            for (int t = 0; t < 2; ++t) {
                if (parts[0] != tops[t]) continue;
                if (parts[1] == placeholder && (parts.size() > 2 || e.is_dir)) has_placeholder[t] = true;
                if (parts[1] == version) has_version[t] = true;
            }
        }
        for (int t = 0; t < 2; ++t) {
            if (has_placeholder[t] && has_version[t]) return false;
            renamed[t] = has_placeholder[t];
        }
    }

    // What each target folder already holds, by lower-case name, read once
    // per folder: the game was made for a file system that ignores letter
    // case. Listed beneath the game folder: a link on the way lists nothing
    // (the write into it fails later). Each name with whether the game
    // folder holds it already.
    std::map<std::string, std::map<std::string, std::pair<std::string, bool>>> names;
    bool existed = false;
    auto target = [&](const std::string& folder, const std::string& name) {
        auto [known, fresh] = names.try_emplace(folder);
        if (fresh) {
            if (const auto listed = game.list(folder)) {
                for (const auto& e : *listed) known->second.emplace(lower(e.name), std::make_pair(e.name, true));
            }
        }
        const auto& [spelled, there] = known->second.emplace(lower(name), std::make_pair(name, false)).first->second;
        existed = there;
        return folder.empty() ? spelled : folder + "/" + spelled;
    };
    std::set<std::string> made;
    auto add_folder = [&](const std::string& folder) {
        if (made.insert(folder).second) plan.folders.push_back(folder);
    };
    add_folder(dst);
    plan.files.reserve(entries.size());
    plan.targets.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const zip::Entry& e = entries[i];
        if (!below_files(e, parts)) continue;
        for (int t = 0; t < 2; ++t) {
            if (renamed[t] && parts.size() >= 2 && parts[0] == tops[t] && parts[1] == placeholder) parts[1] = version;
        }
        const size_t folder_parts = e.is_dir ? parts.size() : parts.size() - 1;
        bool hidden = false;
        for (size_t k = 0; k < folder_parts && !hidden; ++k) hidden = parts[k].front() == '.';
        if (hidden) continue;
        std::string cur = dst;
        for (size_t k = 0; k < folder_parts; ++k) {
            cur = target(cur, parts[k]);
            add_folder(cur);
        }
        if (e.is_dir) continue;
        plan.targets.push_back(target(cur, parts.back()));
        plan.files.push_back({i, existed});
    }
    // "Files" as a file: there is no folder to copy.
    return !files_is_a_file;
}

InstallRun::InstallRun(InstallerUi& ui, std::string default_picture)
    : ui_(ui), default_picture_(std::move(default_picture)) {}

InstallRun::~InstallRun() { clean_up(); }

InstallRun::Next InstallRun::start(const std::vector<std::string>& args) {
    // Every value but "china", the empty one included, means the Asian region.
    const Region region = region_of_text(read(keys::kServer)) == Region::China ? Region::China : Region::Asia;
    const std::string folder = read(keys::game_folder(region));
    game_version_ = read(keys::game_version(region));
    game_folder_ = stdfs::path(folder);
    // The version names a folder inside the game folder: anything but one
    // plain component counts as no version at all.
    if (!registry::is_plain_version(game_version_)) game_version_.clear();

    if (folder.empty()) {
        show_message(msg::kWarning, "请使用主程序选择游戏目录！", kTitleHint);
        return Next::End;
    }
    if (game_version_.empty()) {
        show_message(msg::kError, std::string("无法获取最新游戏版本号！请联系QQ:") + build::kSupportQQ, "信息：");
        return Next::End;
    }
    if (args.empty()) {
        show_message(msg::kInformation, "请指定Tarvel插件【.jxw】格式！", kTitleHint);
        return Next::End;
    }
    if (args.size() > 5) {
        show_message(msg::kPlain, "传入参数错误！", "信息：");
        ui_.close();
        return Next::End;
    }
    // Work a killed install or uninstall left half done is set right before
    // anything else happens in the game folder.
    report_recovery(journal::describe(journal::recover(game_folder_)));
    cmd_ = parse_command_line(args);
    return prepare();
}

void InstallRun::invalid_package() {
    show_message(msg::kError, "插件包格式错误！", "错误提示：");
    clean_up();
}

void InstallRun::install_failed() {
    show_message(msg::kError, "安装失败！", "错误提示：");
    clean_up();
    ui_.close();
}

bool InstallRun::make_run_folder() {
    root_ = temp_root();
    if (root_.empty()) return false;
    run_folder_ = jx::installer::make_run_folder(root_);
    return !run_folder_.empty();
}

void InstallRun::clean_up() {
    archive_.close();
    if (!run_folder_.empty()) {
        fs::remove_tree(run_folder_);
        run_folder_.clear();
    }
    remove_empty_temp_root(root_);
}

zip::ExtractResult InstallRun::open_package() {
    // The whole archive is checked now (names, links, limits); its data is
    // checked as it is unpacked. Only the entries the details window needs
    // come to the run's folder; the room for the files is looked at where
    // they go, when they are installed.
    zip::ExtractResult result = archive_.open(cmd_.package, {});
    if (result != zip::ExtractResult::Ok) return result;
    // The zip library's directory, let go once the archive is read straight
    // from its file, goes back to the system rather than staying beside the
    // installation's buffers (a few hundred bytes an entry).
    platform::release_free_memory();
    // Entries that could not all be unpacked side by side make the package
    // as unusable as they made its unpacking.
    if (!entries_fit_one_folder(archive_.entries())) return zip::ExtractResult::WriteFailed;
    const auto& entries = archive_.entries();
    for (size_t i = 0; i < entries.size() && result == zip::ExtractResult::Ok; ++i) {
        if (is_info_entry(entries[i])) result = archive_.extract(i, extraction_);
    }
    return result;
}

InstallRun::Next InstallRun::prepare() {
    // While the key is empty the command line's choice stays.
    cmd_.show = read(keys::kShowInstallWindow.or_else(cmd_.show));

    // This run unpacks into a folder of its own, which nothing else uses.
    if (!make_run_folder()) {
        install_failed();
        return Next::End;
    }
    extraction_ = extraction_folder(run_folder_, cmd_.package);
    if ((fs::file_exists(extraction_) && !fs::remove_tree(extraction_)) || !fs::create_folder_path(extraction_)) {
        install_failed();
        return Next::End;
    }

    const bool large = fs::file_size(cmd_.package) > kWaitWindowThreshold;
    if (large) ui_.open_wait_window();
    zip::ExtractResult result = zip::ExtractResult::OpenFailed;
    ui_.run_blocking([&] { result = open_package(); });
    if (large) ui_.close_wait_window();

    // A damaged or unsafe archive is not installed at all, not even in part.
    if (result != zip::ExtractResult::Ok) {
        invalid_package();
        return Next::End;
    }

    // The description: a foreign package's wbpinfo becomes jxwinfo.
    const auto info = extraction_ / "jxwinfo";
    if (fs::file_exists(extraction_ / "wbpinfo")) fs::rename_path(extraction_ / "wbpinfo", info);
    description_ = fs::read_file(info).value_or(std::string());
    if (description_.empty()) {
        invalid_package();
        return Next::End;
    }
    if (package::replace_placeholder(description_, game_version_)) fs::write_file(info, description_);

    fields_ = package::read_fields(description_);
    if (!safe_id(fields_.id)) {
        invalid_package();
        return Next::End;
    }

    // The picture: wbpimg.jpg becomes jxwimg.jpg; the default when there is none.
    const auto img = extraction_ / "jxwimg.jpg";
    if (fs::file_exists(extraction_ / "wbpimg.jpg")) fs::rename_path(extraction_ / "wbpimg.jpg", img);
    picture_ = fs::file_exists(img) ? fs::read_file(img).value_or(default_picture_) : default_picture_;

    files_ = package::file_list(description_);

    DetailsTexts t;
    t.name = "名称：" + legacy_to_utf8(fields_.name);
    if (cmd_.type != 0) {
        t.author = "作者：" + legacy_to_utf8(fields_.author);
        t.version = "版本：" + legacy_to_utf8(fields_.version);
    } else {
        t.version = "版本：" + (fields_.version.empty() ? game_version_ : legacy_to_utf8(fields_.version));
        t.author = "更新：" + legacy_to_utf8(fields_.author);
    }
    t.url = legacy_to_utf8(fields_.url);
    t.summary = legacy_to_utf8(fields_.summary);
    ui_.fill(t, picture_);

    if (cmd_.show == 0 && cmd_.mode == 0) {
        ui_.show_details();
        return Next::WaitForPlayer;
    }
    install();
    return Next::End;
}

std::vector<stdfs::path> InstallRun::old_record_files(const registry::Record& old,
                                                      const std::vector<std::string>& written,
                                                      const std::string& image) const {
    // Files that this installation writes under the same names are the new
    // plug-in's, not the old one's.
    std::unordered_set<std::string_view> kept(written.begin(), written.end());
    kept.insert(image);
    stdfs::path root = game_folder_.lexically_normal();
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
    std::vector<stdfs::path> out;
    auto add = [&](const std::optional<stdfs::path>& p) {
        if (p && !kept.count(p->lexically_normal().lexically_relative(root).generic_string())) out.push_back(*p);
    };
    // Only files inside the places the record may own are deleted: the image
    // in the images folder, the entries below the record's base folder, with
    // no symbolic link on the way.
    add(registry::record_image(game_folder_, old.image));
    const stdfs::path base = registry::base_folder(game_folder_, old.type, game_version_);
    // The registry's own folder is never reached through an entry: an entry
    // "res_jxw\\list.xml" names the registry, not a file of the plug-in.
    for (const auto& entry : old.files) {
        const auto p = registry::record_file(base, entry);
        if (p && !registry::in_registry_folder(game_folder_, *p)) add(p);
    }
    return out;
}

void InstallRun::report_recovery(const std::string& text) {
    if (!text.empty()) show_message(msg::kInformation, text, kTitleHint);
}

void InstallRun::install() {
    if (installing_) return;
    installing_ = true;

    // The player decides about a reinstall before anything changes.
    if (cmd_.mode != 1 && cmd_.mode != 2) {
        registry::Registry current;
        current.open(game_folder_, false);
        if (current.find(fields_.id) &&
            !accepted(show_message(msg::kQuestion | msg::kOkCancel, "这个插件您已经安装过了！您是否重复安装？", "信息："))) {
            clean_up();
            ui_.close();
            installing_ = false;
            return;
        }
    }

    const stdfs::path image = registry::images_folder(game_folder_) / (legacy_to_utf8(fields_.id) + ".jpg");
    registry::Record rec;
    rec.id = fields_.id;
    rec.type = std::to_string(cmd_.type);
    rec.name = fields_.name;
    rec.version = utf8_to_gbk(game_version_);
    rec.author = fields_.author;
    rec.url = fields_.url;
    rec.summary = fields_.summary;
    rec.image = image.string();
    rec.files = files_;

    Outcome outcome = Outcome::Failed;
    std::string recovered;
    ui_.run_blocking([&] { outcome = install_files(rec, image, recovered); });
    installing_ = false;
    report_recovery(recovered);
    if (outcome == Outcome::Damaged) {
        // Damaged data shows only as it is unpacked: the package is refused
        // as one that cannot be unpacked, and nothing of it stays.
        invalid_package();
        ui_.close();
        return;
    }
    if (outcome != Outcome::Done) {
        install_failed();
        return;
    }
    finish();
}

InstallRun::Outcome InstallRun::install_files(const registry::Record& rec, const stdfs::path& image,
                                              std::string& recovered) {
    // All work in the game folder is done beneath it, from one opened
    // descriptor: a folder of the game swapped for a link between the plan
    // and the writing fails the writing instead of leading it out.
    // The game folder itself is the one path taken as given (made when
    // missing, as the copy always did).
    if (!fs::create_folder_path(game_folder_)) return Outcome::Failed;
    fs::Beneath game(game_folder_);
    if (!game.valid()) return Outcome::Failed;
    FilesPlan files;
    if (!plan_package_files(archive_.entries(), cmd_.type, game_version_, game, files)) return Outcome::Failed;
    const auto image_entry = game.entry_of(image);
    if (!image_entry) return Outcome::Failed;
    // A game folder without the room for the files is not touched at all.
    unsigned long long bytes = picture_.size();
    for (const auto& f : files.files) bytes += archive_.entries()[f.entry].size;
    if (bytes > fs::free_bytes(game_folder_)) return Outcome::Failed;

    // From the journal to the registry save no other program changes this
    // game folder's plug-ins; a journal left by one that died is dealt with
    // first.
    journal::Session session(game_folder_);
    recovered = journal::describe(session.recovered());
    registry::Registry reg;
    reg.open(game_folder_, true);
    const int old = reg.valid() ? reg.find(rec.id).value_or(0) : 0;  // 0: none

    // The journal names every file the writing may leave: each is written
    // under a temporary name beside its place (which the recovery knows by
    // its form) and renamed into it.
    journal::Plan plan;
    plan.op = old ? journal::Op::Update : journal::Op::Install;
    plan.id = rec.id;
    // The targets move to the journal's plan, which keeps them for the writing.
    plan.write_entries = std::move(files.targets);
    plan.writes.push_back(image);
    if (old) {
        plan.deletes = old_record_files(reg.record(old), plan.write_entries, *image_entry);
        plan.old_index = old;
    }
    // A registry that cannot be parsed is left as it is (nothing to save).
    if (reg.valid()) plan.new_record = rec;
    if (!session.begin(plan, reg)) return Outcome::Failed;
    journal::test_point("journal");

    // The files first: a writing that fails is undone, and the registry, the
    // old plug-in's record and its files stay as they were.
    Outcome written = write_files(game, files, plan.write_entries);
    if (written == Outcome::Done &&
        !(game.create_parents(*image_entry) && game.write(*image_entry, picture_, fs::Beneath::Flush::No)))
        written = Outcome::Failed;
    if (written != Outcome::Done) {
        session.roll_back();
        return written;
    }
    journal::test_point("image");
    long n = 0;
    for (const auto& p : plan.deletes) {
        journal::test_point("delete", n++);
        if (const auto entry = game.entry_of(p)) game.remove_file(*entry);
    }
    // Every byte and every name the installation changed is on disk before
    // the registry names the new plug-in and the journal goes: one flush of
    // the game folder's file system instead of one per file and folder. A
    // power cut before it leaves the journal, which undoes the whole.
    journal::test_point("before-flush");
    if (!game.sync_file_system()) {
        session.roll_back();
        return Outcome::Failed;
    }
    if (old) reg.remove(old);
    reg.append(rec);
    journal::test_point("before-save");
    if (reg.valid() && !reg.save(game_folder_)) {
        session.roll_back();
        return Outcome::Failed;
    }
    journal::test_point("after-save");
    session.commit();
    return Outcome::Done;
}

InstallRun::Outcome InstallRun::write_files(fs::Beneath& game, const FilesPlan& plan,
                                            const std::vector<std::string>& targets) {
    for (const auto& folder : plan.folders) {
        if (!game.create_folders(folder)) return Outcome::Failed;
    }
    // Every entry but the ones unpacked already goes through the stream.
    // First the entries that are only read (left out, or not below
    // "Files/"), so that damage anywhere in the package refuses it as its
    // unpacking did, before anything is written if it is there; then the
    // files new to the game folder; the files it holds already are replaced
    // last, in one stretch, so that they stay as they were for as long as
    // possible. Each group in the archive's order.
    const auto& entries = archive_.entries();
    std::vector<long> planned(entries.size(), -1);
    for (size_t k = 0; k < plan.files.size(); ++k) planned[plan.files[k].entry] = static_cast<long>(k);
    std::vector<zip::EntryStream::Item> items;
    items.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_dir && !is_info_entry(entries[i]) && planned[i] < 0) items.push_back({i, false});
    }
    for (const bool replacing : {false, true}) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (planned[i] >= 0 && plan.files[static_cast<size_t>(planned[i])].replaces == replacing)
                items.push_back({i, true});
        }
    }
    zip::EntryStream stream(archive_, std::move(items), 256 * 1024, 8,
                            [](long k) { journal::test_point("inflate", k); });

    // The folders written into, each opened once (beneath the game folder,
    // without links); a few hundred at most are kept open.
    std::map<std::string, fs::Fd> opened;
    // The disk writes the files while the next ones are unpacked; the flush
    // before the registry save then finds little left to do.
    fs::WriteBackAhead write_back(game.open_folder(""));
    bool ok = true;
    long n = 0;
    size_t index = 0;
    while (ok && stream.next(index)) {
        const std::string& to = targets[static_cast<size_t>(planned[index])];
        journal::test_point("copy", n++);
        // The test seam of the copies: a full disk on demand.
        if (!fs::copy_hook_allows(cmd_.package, game_folder_ / to)) {
            ok = false;
            break;
        }
        const auto slash = to.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : to.substr(0, slash);
        const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
        if (opened.size() >= 256 && !opened.count(folder)) opened.clear();
        fs::Fd& dir = opened[folder];
        if (!dir) dir = game.open_folder(folder);
        ok = dir && fs::Beneath::write_in(dir, name, [&stream](int fd) { return stream.pour(fd); });
        write_back.wrote(entries[index].size);
    }
    if (!ok) stream.cancel();
    const zip::ExtractResult read = stream.finish();
    if (stream.damaged()) return Outcome::Damaged;
    if (!ok || read != zip::ExtractResult::Ok) return Outcome::Failed;
    journal::test_point("renamed");
    return Outcome::Done;
}

void InstallRun::finish() {
    clean_up();
    if (cmd_.mode == 1) {
        fs::delete_file(cmd_.package);
        show_message(msg::kInformation, "更新完成！", kTitleHint);
    } else if (cmd_.mode == 2) {
        fs::delete_file(cmd_.package);
    } else {
        show_message(msg::kInformation, "安装完成！", kTitleHint);
    }
    ui_.close();
}

void InstallRun::close_button() {
    if (installing_) return;
    clean_up();
    ui_.close();
}

}  // namespace jx::installer
