// Desktop entries (.desktop) on a player's desktop and their Exec quoting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "box/game/search/folder_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto entry = jx::box::game::search::parse_desktop_entry(text)) (void)entry->exec.size();
    (void)jx::box::game::search::split_exec(text);
    return 0;
}
