#pragma once
// The game's two regions: the Chinese server and the Asian one. The settings
// file stores the current one as text under [worldoftanks] server, and each
// region keeps its game folder, version and Wine setup in sections of its own.
#include <optional>
#include <string_view>

namespace jx {

enum class Region { China, Asia };

// Stored text: "china", "asia".
inline constexpr std::string_view kRegionChinaText = "china";
inline constexpr std::string_view kRegionAsiaText = "asia";

inline constexpr std::string_view region_text(Region r) {
    return r == Region::China ? kRegionChinaText : kRegionAsiaText;
}

// The region a stored text names, exactly as stored; nullopt for any other
// text, the empty one included.
inline constexpr std::optional<Region> region_of_text(std::string_view text) {
    if (text == kRegionChinaText) return Region::China;
    if (text == kRegionAsiaText) return Region::Asia;
    return std::nullopt;
}

// Settings section of the region's game folder and game version.
inline constexpr std::string_view game_section(Region r) { return r == Region::China ? "游戏" : "亚服"; }

// Settings section of the Wine setup remembered for the region's game folder.
inline constexpr std::string_view setup_section(Region r) { return r == Region::China ? "游戏环境" : "亚服环境"; }

}  // namespace jx
