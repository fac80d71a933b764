#pragma once
// The effect-removal switches without widgets: the twelve switches, their
// folders and records, turning one on and off.
//
// A switch is on exactly when its record file exists in the game's
// res_jxw/Effect folder. Turning one on unpacks its package (taken from the
// box's effect archive data/Effect.dat) into the mod folder of the game
// version and writes a record naming every file it added; turning it off
// deletes exactly those files and the record, never anything outside the mod
// folder, and keeps the folders.
//
// A file of a package may stand where a file is already (a plug-in's file).
// Its earlier bytes are kept aside in res_jxw/Effect/<base>.old/ at the same
// relative path before the package's file replaces it, and are put back when
// the switch goes off, so the plug-in (and the registry listing its file)
// stays whole.
//
// Each turn on or off writes its plan first, res_jxw/Effect/<base>.journal,
// present only while it runs:
//   "on" or "off", CR LF
//   one line per file: "=" (a file was there: its earlier bytes go aside) or
//   "+" (no file was there), then the path as a record line.
// Every earlier byte is aside before the first file of the package is
// copied, so the journal's lines are one recipe for undoing a turn on and
// for finishing a turn off: put back what is aside, delete what was added,
// then drop the record, the aside folder and the journal. Done twice it does
// the same, so a run killed during it is completed by the next opening.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/site_paths.h"

namespace jx::box::tools {

struct EffectSwitch {
    const char* object_name;  // the check box's name
    const char* caption;
    const char* base;  // package base.dat in the archive, record base.info
    int x;             // place inside the group box
    int y;
    bool in_group;  // disabled with the group (mod folder missing, a switch-on running)
};

inline constexpr std::array<EffectSwitch, 12> kEffectSwitches = {{
    {"选择框_云彩", "去除云彩效果", "yuncai", 23, 24, true},
    {"选择框_坦克尾气", "去除坦克尾气效果", "wotweiqi", 160, 24, true},
    {"选择框_炮口烟雾", "去除炮口烟雾效果", "wotpaokouyanwu", 304, 24, true},
    {"选择框_坦克尸体冒烟", "去除坦克尸体冒烟", "wotshitimaoyan", 453, 24, true},
    {"选择框_去除雾霾", "去除雾霾", "wotquwu", 596, 24, true},
    {"选择框_坦克命中效果", "去坦克击中效果", "wotjizhong", 23, 56, true},
    {"选择框_坦克击毁效果", "去除坦克击毁效果", "wotjihui", 160, 56, true},
    {"选择框_物体击中效果", "去除物体击中效果", "wutijizhong", 304, 56, true},
    {"选择框_树木摇摆", "去除树木摇摆效果", "shuyaobai", 453, 56, true},
    {"选择框_弹药爆炸", "去除弹药爆炸效果", "danyaobaozha", 596, 56, true},
    {"选择框_开场动画", "去除开场动画", "wotDongHua", 24, 88, false},
    {"选择框_去除顶部广告", "去除顶部广告", "wotTopAd", 160, 88, false},
}};

// Site path of the effect archive.
inline constexpr const char* kEffectArchivePath = site_paths::kEffectArchive;

// Texts of the progress label while the archive is fetched.
inline constexpr const char* kArchiveWaiting = "配置文件：获取中...";
inline constexpr const char* kArchiveProgress = "下载配置文件：";  // + percentage + "%"
inline constexpr const char* kArchiveDone = "配置文件下载完成！";
inline constexpr const char* kArchiveFailed = "配置文件下载失败！";
// The warning of a switch-on that failed.
inline constexpr const char* kSwitchFailed = "安装失败！可能该功能已去除！";

// The folders and files of the switches.
struct EffectPaths {
    std::filesystem::path data_folder;    // program folder/data
    std::filesystem::path archive;        // data/Effect.dat
    std::filesystem::path unpack_folder;  // data/Effect, only during a switch-on
    std::filesystem::path staging;        // data/Effect/tmp, only during a switch-on
    // game folder/res_jxw/Effect; empty without a game folder.
    std::filesystem::path record_folder;
    // The res_mods root of the game version; empty without a game folder or
    // a version.
    std::filesystem::path mod_folder;

    // Every change inside the game folder is made beneath it (fs::Beneath),
    // by these entries relative to it, never by the paths above: a folder
    // swapped for a link while a switch works cannot lead its writes or
    // deletes out. Empty without a game folder.
    std::filesystem::path game_folder;
    std::string record_entry;  // "res_jxw/Effect"
    // The mod folder relative to the game folder; empty without one, and
    // when the mod folder does not lie below the game folder (then no switch
    // works).
    std::string mod_entry;

    std::filesystem::path record(std::string_view base) const;
    std::filesystem::path package(std::string_view base) const;
    // record folder/<base>.old: earlier bytes of the files the switch replaced.
    std::filesystem::path aside(std::string_view base) const;
    // record folder/<base>.journal, present while a turn on or off runs.
    std::filesystem::path journal(std::string_view base) const;
    // data/fetch: the effect archive arrives here and moves to `archive`
    // only once it has been checked.
    std::filesystem::path fetch_folder() const { return data_folder / "fetch"; }
    std::filesystem::path fetched() const { return fetch_folder() / "Effect.dat"; }
};

// `mod_folder` is the res_mods root of the game version (GameState).
EffectPaths effect_paths(const std::filesystem::path& program_folder, const std::filesystem::path& game_folder,
                         const std::filesystem::path& mod_folder);

// ---- Records ----------------------------------------------------------------

// One line of a record: a path relative to the mod folder.
struct RecordEntry {
    std::string path;  // UTF-8, as the line names it (backslashes kept)
    // False when the line would reach outside the mod folder (a ".."
    // component, a drive, a zero byte) or names nothing; such a line is
    // never followed.
    bool inside = false;
};

// Reads a record's bytes (GBK): split at each CR LF, a trailing line break
// giving no empty last line. A line starts with the separator it is joined
// with. Never fails; any bytes give some list.
std::vector<RecordEntry> read_effect_record(std::string_view bytes);

// The record line of a file: "\" + the relative path with backslashes, in
// GBK, + CR LF. `relative` is UTF-8 with "/" or "\" separators.
std::string effect_record_line(std::string_view relative);

// The files below `folder` in the order they are recorded: first the files
// of a folder in the order the file system gives them, then each subfolder
// whose name does not begin with "." in turn, depth first. Paths relative to
// `folder`, "/"-separated. Symbolic links are neither followed nor listed.
std::vector<std::string> walk_files(const std::filesystem::path& folder);

// True when the archive exists and its directory can be read (a fetch cut
// short leaves a file that cannot).
bool archive_readable(const std::filesystem::path& archive);

// Takes a fetched archive: it replaces paths.archive only when it is not
// empty, opens as a zip and, when the site announced a size (> 0), has
// exactly that many bytes. Otherwise it is deleted and an archive that was
// there stays. True when the fetched archive was taken.
bool adopt_fetched_archive(const EffectPaths& paths, long long announced_size);

// Whether the switch's record exists.
bool switch_is_on(const EffectPaths& paths, std::string_view base);

// Turns a switch on: the archive is unpacked, the package unpacked and its
// files copied into the mod folder (each folder name matched without letter
// case), each file's record line written before the file itself; files that
// were there are kept aside first. The unpack folder is removed afterwards.
// False when the package is missing from the archive or could not be
// unpacked or copied; the switch is then undone (nothing recorded, the
// earlier files back). A switch whose record exists already is turned off
// first.
bool switch_on(const EffectPaths& paths, std::string_view base);

// Turns a switch off: every file its record names inside the mod folder is
// deleted, or gets its earlier bytes back when they were kept aside (folders
// stay; lines reaching outside, and paths through symbolic links, are
// skipped), then the record. A missing record deletes nothing; without a mod
// folder (no game folder or version) the record stays. Gives the number of
// files deleted or put back.
int switch_off(const EffectPaths& paths, std::string_view base);

// Completes what a turn on or off cut short left (its journal): a turn on is
// undone, a turn off finished. False when no journal was there.
bool recover_switch(const EffectPaths& paths, std::string_view base);

}  // namespace jx::box::tools
