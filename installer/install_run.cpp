#include "installer/install_run.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include <unistd.h>

#include "common/fs/files.h"
#include "common/package/journal.h"
#include "common/package/registry_edit.h"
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

bool plan_tree_copy(const stdfs::path& src, const fs::Beneath& root, const std::string& dst, std::vector<CopyStep>& steps) {
    std::error_code ec;
    std::vector<stdfs::path> files, folders;
    for (stdfs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        auto st = it->symlink_status(ec);
        if (stdfs::is_regular_file(st)) files.push_back(it->path());
        else if (stdfs::is_directory(st)) folders.push_back(it->path());
    }
    // A package without the folder has nothing to copy; any other error
    // while listing it would leave files out.
    if (ec && ec != std::errc::no_such_file_or_directory) return false;
    // What dst already holds, by lower-case name, read once per folder: the
    // game was made for a file system that ignores letter case. Listed
    // beneath the root: a link on the way lists nothing (the copy into it
    // fails later).
    std::map<std::string, std::string> existing;
    if (const auto names = root.list(dst)) {
        for (const auto& e : *names) existing.emplace(lower(e.name), e.name);
    }
    auto target = [&](const std::string& name) {
        auto [it, inserted] = existing.emplace(lower(name), name);
        return dst.empty() ? it->second : dst + "/" + it->second;
    };
    steps.push_back({true, {}, dst});
    for (const auto& f : files) steps.push_back({false, f, target(f.filename().string())});
    for (const auto& d : folders) {
        const std::string name = d.filename().string();
        if (!name.empty() && name.front() == '.') continue;
        if (!plan_tree_copy(d, root, target(name), steps)) return false;
    }
    return true;
}

bool run_copy(fs::Beneath& root, const std::vector<CopyStep>& steps, const std::function<void()>& yield,
              std::vector<std::string>* written, const std::function<void(long)>& before_file) {
    if (!root.valid()) return false;
    long n = 0;
    for (const auto& step : steps) {
        if (step.folder) {
            if (yield) yield();
            if (!root.create_folders(step.to)) return false;
            continue;
        }
        if (before_file) before_file(n);
        ++n;
        if (!root.copy_in(step.to, step.from)) return false;
        if (written) written->push_back(step.to);
    }
    return true;
}

bool tree_copy(const stdfs::path& src, const stdfs::path& dst, const std::function<void()>& yield,
               std::vector<stdfs::path>* written) {
    if (!fs::create_folder_path(dst)) return false;
    fs::Beneath root(dst);
    std::vector<CopyStep> steps;
    std::vector<std::string> entries;
    if (!plan_tree_copy(src, root, "", steps) || !run_copy(root, steps, yield, written ? &entries : nullptr)) return false;
    if (written) {
        for (const auto& e : entries) written->push_back(dst / e);
    }
    return true;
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
    // Another run removes the temp root once it is empty: when that happens
    // between creating the root and the folder in it, try again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!fs::create_folder_path(root_)) return false;
        std::string tmpl = (root_ / "run-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) {
            run_folder_ = tmpl;
            return true;
        }
        if (errno != ENOENT) return false;
    }
    return false;
}

void InstallRun::clean_up() {
    if (!run_folder_.empty()) {
        fs::remove_tree(run_folder_);
        run_folder_.clear();
    }
    if (!root_.empty()) {
        std::error_code ec;
        stdfs::remove(root_, ec);  // only while no other run has a folder in it
    }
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
    ui_.run_blocking([&] { result = zip::extract_all(cmd_.package, extraction_); });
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
                                                      const std::vector<stdfs::path>& keep) const {
    // Files that this installation writes under the same names are the new
    // plug-in's, not the old one's.
    std::set<stdfs::path> kept;
    for (const auto& p : keep) kept.insert(p.lexically_normal());
    std::vector<stdfs::path> out;
    auto add = [&](const std::optional<stdfs::path>& p) {
        if (p && !kept.count(p->lexically_normal())) out.push_back(*p);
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

    bool done = false;
    std::string recovered;
    ui_.run_blocking([&] { done = install_files(rec, image, recovered); });
    installing_ = false;
    report_recovery(recovered);
    if (!done) {
        install_failed();
        return;
    }
    finish();
}

bool InstallRun::install_files(const registry::Record& rec, const stdfs::path& image, std::string& recovered) {
    // All work in the game folder is done beneath it, from one opened
    // descriptor: a folder of the game swapped for a link between the plan
    // and the copy fails the copy instead of leading it out.
    // The game folder itself is the one path taken as given (made when
    // missing, as the copy always did).
    if (!fs::create_folder_path(game_folder_)) return false;
    fs::Beneath game(game_folder_);
    if (!game.valid()) return false;
    std::vector<CopyStep> steps;
    if (!plan_files(game, steps)) return false;
    const auto image_entry = game.entry_of(image);
    if (!image_entry) return false;

    // From the journal to the registry save no other program changes this
    // game folder's plug-ins; a journal left by one that died is dealt with
    // first.
    journal::Session session(game_folder_);
    recovered = journal::describe(session.recovered());
    registry::Registry reg;
    reg.open(game_folder_, true);
    const int old = reg.valid() ? reg.find(rec.id).value_or(0) : 0;  // 0: none

    journal::Plan plan;
    plan.op = old ? journal::Op::Update : journal::Op::Install;
    plan.id = rec.id;
    for (const auto& step : steps) {
        if (!step.folder) plan.writes.push_back(game_folder_ / step.to);
    }
    plan.writes.push_back(image);
    if (old) {
        plan.deletes = old_record_files(reg.record(old), plan.writes);
        plan.old_index = old;
    }
    // A registry that cannot be parsed is left as it is (nothing to save).
    if (reg.valid()) plan.new_record = rec;
    if (!session.begin(plan, reg)) return false;
    journal::test_point("journal");

    // The files first: a copy that fails is undone, and the registry, the
    // old plug-in's record and its files stay as they were.
    const bool copied = run_copy(game, steps, {}, nullptr, [](long n) { journal::test_point("copy", n); }) &&
                        game.create_parents(*image_entry) && game.write(*image_entry, picture_);
    if (!copied) {
        session.roll_back();
        return false;
    }
    journal::test_point("image");
    long n = 0;
    for (const auto& p : plan.deletes) {
        journal::test_point("delete", n++);
        if (const auto entry = game.entry_of(p)) game.remove_file(*entry);
    }
    if (old) reg.remove(old);
    reg.append(rec);
    journal::test_point("before-save");
    if (reg.valid() && !reg.save(game_folder_)) {
        session.roll_back();
        return false;
    }
    journal::test_point("after-save");
    session.commit();
    return true;
}

bool InstallRun::plan_files(const fs::Beneath& game, std::vector<CopyStep>& steps) {
    const stdfs::path files = extraction_ / "Files";
    if (cmd_.type == 0) {
        // Both version placeholders name the game version's folder.
        const std::string v = game_version_;
        for (const char* top : {"res_mods", "mods"}) {
            const auto placeholder = files / top / std::string(package::kVersionPlaceholder);
            // Left under its literal name, its files would miss the places
            // the record names.
            if (fs::folder_exists(placeholder) && !fs::rename_path(placeholder, files / top / v)) return false;
        }
        return plan_tree_copy(files, game, "", steps);
    }
    if (cmd_.type == 1) {
        // The folder as it is spelled on disk, so that the planned names are
        // the ones the old record's entries resolve to.
        const auto dst = game.locate("res_mods/" + game_version_);
        return dst && plan_tree_copy(files, game, *dst, steps);
    }
    return true;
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
