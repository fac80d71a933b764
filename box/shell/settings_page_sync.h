#pragma once
// The three preferences of the settings page: their keys in the settings
// file, what each check box writes when clicked, and the sync that brings the
// check boxes in line with the file every time the page is opened.
//
// No widgets here: the sync runs on a worker thread and hands its result to
// the window, which sets the check boxes on its own thread.

namespace jx::box {

// What the three check boxes show after a sync.
struct SettingsPageState {
    bool show_install_window = true;  // 选择框_显示安装
    bool auto_update = true;          // 选择框_自动更新
    bool auto_popup = true;           // 选择框_弹出界面
};

// Reads the three keys and writes the default of each key that is empty
// ("0", "真", "true"). Reads and writes go through the settings file one key
// at a time, so it is safe beside the installer reading the same file.
SettingsPageState sync_settings_page();

// The writes of the check boxes' clicks.
void write_show_install_window(bool checked);  // [安装] 显示类型 "0" / "1"
void write_auto_update(bool checked);          // [自动更新] 插件更新 "真" / "假"
void write_auto_popup(bool checked);           // [其它设置] autopopup "true" / "false"

// True when the start-up arms the game watch: [其它设置] autopopup empty or
// exactly "true" (any other spelling, "TRUE" included, leaves it off).
bool auto_popup_at_start();

}  // namespace jx::box
