#include "box/shell/settings_page_sync.h"

#include "common/settings/settings.h"

namespace jx::box {

SettingsPageState sync_settings_page() {
    SettingsPageState state;

    const std::string show = read_setting("安装", "显示类型");
    if (show.empty()) {
        state.show_install_window = true;
        write_setting("安装", "显示类型", "0");
    } else {
        state.show_install_window = show == "0";
    }

    const std::string update = read_setting("自动更新", "插件更新");
    if (update.empty()) {
        state.auto_update = true;
        write_setting("自动更新", "插件更新", "真");
    } else {
        state.auto_update = update != "假";
    }

    const std::string popup = read_setting("其它设置", "autopopup");
    if (popup.empty()) {
        state.auto_popup = true;
        write_setting("其它设置", "autopopup", "true");
    } else {
        state.auto_popup = popup != "false";
    }
    return state;
}

void write_show_install_window(bool checked) { write_setting("安装", "显示类型", checked ? "0" : "1"); }

void write_auto_update(bool checked) { write_setting("自动更新", "插件更新", checked ? "真" : "假"); }

void write_auto_popup(bool checked) { write_setting("其它设置", "autopopup", checked ? "true" : "false"); }

bool auto_popup_at_start() {
    const std::string v = read_setting("其它设置", "autopopup");
    return v.empty() || v == "true";
}

}  // namespace jx::box
