// Shell links (.lnk) found on a player's desktop: any bytes, never trusted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "box/game/search/folder_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto link = jx::box::game::search::parse_shell_link(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (link) (void)link->target.size();
    return 0;
}
