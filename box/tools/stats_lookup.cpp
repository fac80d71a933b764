#include "box/tools/stats_lookup.h"

#include "common/text/codepage.h"

namespace jx::box::tools {

bool nickname_given(std::string_view text) { return !text.empty() && text != kNicknameHint; }

std::string rank_page_address(std::string_view rank_page, std::string_view nickname, RankArea area) {
    const char* tail = area == RankArea::North ? "&area=north&zone=north&ref=blog" : "&area=south&zone=south&ref=blog";
    return std::string(rank_page) + "?name=" + url_encode(nickname) + tail;
}

}  // namespace jx::box::tools
