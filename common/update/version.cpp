#include "common/update/version.h"

namespace jx::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The next component of `v` from `pos` (advancing past its dot), without its
// leading zeros; empty for a component that is 0 or missing.
std::string_view next_component(std::string_view v, size_t& pos) {
    if (pos >= v.size()) return {};
    size_t end = v.find('.', pos);
    if (end == std::string_view::npos) end = v.size();
    std::string_view c = v.substr(pos, end - pos);
    pos = end + 1;
    while (!c.empty() && c.front() == '0') c.remove_prefix(1);
    return c;
}

}  // namespace

bool is_version(std::string_view text) {
    if (text.empty()) return false;
    bool in_component = false;
    for (char c : text) {
        if (is_digit(c)) {
            in_component = true;
        } else if (c == '.' && in_component) {
            in_component = false;
        } else {
            return false;
        }
    }
    return in_component;  // no trailing dot
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    if (!is_version(a) || !is_version(b)) return std::nullopt;
    size_t pa = 0, pb = 0;
    while (pa < a.size() || pb < b.size()) {
        const std::string_view ca = next_component(a, pa);
        const std::string_view cb = next_component(b, pb);
        // Without leading zeros, a longer number is the greater one; numbers
        // of one length compare as their digits.
        if (ca.size() != cb.size()) return ca.size() < cb.size() ? -1 : 1;
        if (const int c = ca.compare(cb); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    const auto c = compare_versions(candidate, current);
    return c && *c > 0;
}

}  // namespace jx::update
