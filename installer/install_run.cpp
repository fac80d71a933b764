#include "installer/install_run.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include "common/fs/files.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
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

int to_number(const std::string& text) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return 0;
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(std::trunc(v));
}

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

stdfs::path temp_root() { return platform::temp_folder() / "res_jxw_tmp"; }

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

void tree_copy(const stdfs::path& src, const stdfs::path& dst, const std::function<void()>& yield) {
    if (yield) yield();
    std::error_code ec;
    std::vector<stdfs::path> files, folders;
    for (stdfs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        auto st = it->symlink_status(ec);
        if (stdfs::is_regular_file(st)) files.push_back(it->path());
        else if (stdfs::is_directory(st)) folders.push_back(it->path());
    }
    // What dst already holds, by lower-case name, read once per folder: the
    // game was made for a file system that ignores letter case.
    std::map<std::string, std::string> existing;
    bool indexed = false;
    auto target = [&](const std::string& name) {
        if (!indexed) {
            indexed = true;
            std::error_code e;
            for (stdfs::directory_iterator it(dst, e), end; !e && it != end; it.increment(e)) {
                auto n = it->path().filename().string();
                existing.emplace(lower(n), n);
            }
        }
        auto [it, inserted] = existing.emplace(lower(name), name);
        return dst / it->second;
    };
    if (files.empty()) fs::create_folder_path(dst);
    for (const auto& f : files) {
        fs::create_folder_path(dst);
        fs::copy_file_replace(f, target(f.filename().string()));
    }
    for (const auto& d : folders) {
        const std::string name = d.filename().string();
        if (!name.empty() && name.front() == '.') continue;
        const auto sub = target(name);
        tree_copy(d, sub, yield);
        fs::create_folder_path(sub);
    }
}

InstallRun::InstallRun(InstallerUi& ui, std::string default_picture)
    : ui_(ui), default_picture_(std::move(default_picture)) {}

InstallRun::Next InstallRun::start(const std::vector<std::string>& args) {
    const bool china = read_setting("worldoftanks", "server") == "china";
    const char* section = china ? "游戏" : "亚服";
    const std::string folder = read_setting(section, "游戏路径");
    game_version_ = read_setting(section, "游戏版本");
    game_folder_ = stdfs::path(folder);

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
    cmd_ = parse_command_line(args);
    return prepare();
}

void InstallRun::invalid_package() {
    show_message(msg::kError, "插件包格式错误！", "错误提示：");
    fs::remove_tree(temp_root());
}

InstallRun::Next InstallRun::prepare() {
    const std::string show_setting = read_setting("安装", "显示类型");
    if (!show_setting.empty()) cmd_.show = to_number(show_setting);

    extraction_ = extraction_folder(temp_root(), cmd_.package);
    // Files left by an interrupted earlier run must not become part of this
    // package.
    if (fs::file_exists(extraction_)) fs::remove_tree(extraction_);
    fs::create_folder_path(extraction_);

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

void InstallRun::remove_old_record(registry::Registry& reg, int k) {
    const registry::Record old = reg.record(k);
    // Only files inside the places the record may own are deleted: the image
    // in the images folder, the entries below the record's base folder.
    const stdfs::path images = registry::images_folder(game_folder_).lexically_normal();
    const stdfs::path image = stdfs::path(legacy_to_utf8(old.image)).lexically_normal();
    if (image.parent_path() == images) fs::delete_file(image);
    const stdfs::path base = registry::base_folder(game_folder_, old.type, game_version_);
    for (const auto& entry : old.files) {
        const std::string name = legacy_to_utf8(entry);
        if (!fs::is_safe_relative(name)) continue;
        fs::delete_file(fs::resolve_nocase(base, name));
    }
    reg.remove(k);
    reg.save(game_folder_);
}

void InstallRun::install() {
    registry::Registry reg;
    reg.open(game_folder_, true);

    if (auto k = reg.find(fields_.id)) {
        if (cmd_.mode != 1 && cmd_.mode != 2) {
            if (!accepted(show_message(msg::kQuestion | msg::kOkCancel, "这个插件您已经安装过了！您是否重复安装？", "信息："))) {
                fs::remove_tree(temp_root());
                ui_.close();
                return;
            }
        }
        remove_old_record(reg, *k);
    }

    const stdfs::path images = registry::images_folder(game_folder_);
    fs::create_folder_path(images);
    const stdfs::path image = images / (legacy_to_utf8(fields_.id) + ".jpg");
    fs::write_file_atomic(image, picture_);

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
    reg.append(rec);
    reg.save(game_folder_);

    place_files();
    finish();
}

void InstallRun::place_files() {
    const auto yield = [this] { ui_.process_events(); };
    const stdfs::path files = extraction_ / "Files";
    if (cmd_.type == 0) {
        const std::string v = game_version_;
        const auto res_mods = files / "res_mods" / std::string(package::kVersionPlaceholder);
        const auto mods = files / "mods" / std::string(package::kVersionPlaceholder);
        if (fs::folder_exists(res_mods)) fs::rename_path(res_mods, files / "res_mods" / v);
        else if (fs::folder_exists(mods)) fs::rename_path(mods, files / "mods" / v);
        tree_copy(files, game_folder_, yield);
        fs::remove_tree(extraction_);
    } else if (cmd_.type == 1) {
        tree_copy(files, fs::resolve_nocase(game_folder_, "res_mods/" + game_version_), yield);
        fs::remove_tree(extraction_);
    }
}

void InstallRun::finish() {
    fs::remove_tree(temp_root());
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
    fs::remove_tree(temp_root());
    ui_.close();
}

}  // namespace jx::installer
