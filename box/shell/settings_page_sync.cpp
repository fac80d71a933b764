/*
 * Brings the settings page's three check boxes in line with the settings file and writes their
 * clicks; a key found empty at sync time is filled with its on default.
 */
#include "box/shell/settings_page_sync.h"

#include "common/settings/settings.h"
#include "common/settings/settings_keys.h"

namespace jx::box {

namespace {

// The stored text itself: an empty value is told apart from its default.
std::string stored(const auto& key) { return read_setting(key.section, key.key); }

}  // namespace

SettingsPageState sync_settings_page() {
    SettingsPageState state;

    const std::string show = stored(keys::kShowInstallWindow);
    if (show.empty()) {
        state.show_install_window = true;
        write(keys::kShowInstallWindow, keys::kShowInstallWindowYes);
    } else {
        // Checked only for the exact text "0"; any other stored text leaves it unchecked.
        state.show_install_window = show == "0";
    }

    switch (read_flag(keys::kAutoUpdate)) {
    case Flag::Empty:
        state.auto_update = true;
        write(keys::kAutoUpdate, true);
        break;
    case Flag::False: state.auto_update = false; break;
    // An unrecognised value counts as on, as an empty one does, but only the empty one is written
    // back.
    case Flag::True:
    case Flag::Other: state.auto_update = true; break;
    }

    const std::string popup = stored(keys::kAutoPopup);
    if (popup.empty()) {
        state.auto_popup = true;
        write(keys::kAutoPopup, keys::kAutoPopupOn);
    } else {
        // Any text but the off value counts as on here (for example "TRUE"), unlike
        // auto_popup_at_start(), which needs the on value exactly.
        state.auto_popup = popup != keys::kAutoPopupOff;
    }
    return state;
}

void write_show_install_window(bool checked) {
    write(keys::kShowInstallWindow, checked ? keys::kShowInstallWindowYes : keys::kShowInstallWindowNo);
}

void write_auto_update(bool checked) { write(keys::kAutoUpdate, checked); }

void write_auto_popup(bool checked) { write(keys::kAutoPopup, checked ? keys::kAutoPopupOn : keys::kAutoPopupOff); }

bool auto_popup_at_start() { return read(keys::kAutoPopup) == keys::kAutoPopupOn; }

}  // namespace jx::box
