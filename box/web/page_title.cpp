#include "box/web/page_title.h"

#include "site/http_client.h"
#include "common/text/codepage.h"

namespace jx::box::web {

namespace {
constexpr std::size_t kTitleBytes = 49;
}

bool is_detail_page(std::string_view address) { return address.find("view.php?", 1) != std::string_view::npos; }

std::string cut_gbk_title(std::string_view gbk) {
    if (gbk.size() <= kTitleBytes) return std::string(gbk);
    // Walk the characters: a lead byte above 0x80 takes its trail byte along.
    std::size_t keep = 0;
    while (keep < gbk.size()) {
        const auto c = static_cast<unsigned char>(gbk[keep]);
        const std::size_t width = c > 0x80 && c < 0xff && keep + 1 < gbk.size() ? 2 : 1;
        if (keep + width > kTitleBytes) break;
        keep += width;
    }
    return std::string(gbk.substr(0, keep)) + "...";
}

std::string title_from_page(std::string_view gbk_body) {
    const std::string first = site::text_between(gbk_body, "<h6>", "</h6>");
    if (first.empty()) return {};
    return gbk_to_utf8(cut_gbk_title(first));
}

std::string page_title(const std::string& address) {
    // Titles come from the site's own pages only, and a redirect elsewhere is not followed.
    if (!site::on_site(address)) return {};
    site::HttpOptions o;
    o.site_redirects_only = true;
    return title_from_page(site::http_request(address, o));
}

}  // namespace jx::box::web
