// Release versions from the site's version document, compared with the box's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input split in two at its first newline: both sides compared both ways.
    const size_t nl = text.find('\n');
    const std::string_view a = text.substr(0, nl);
    const std::string_view b = nl == std::string_view::npos ? std::string_view("2.8.9.3") : text.substr(nl + 1);
    const auto ab = jx::update::compare_versions(a, b);
    const auto ba = jx::update::compare_versions(b, a);
    // The order is antisymmetric and a version equals itself.
    if (ab.has_value() != ba.has_value() || (ab && *ab != -*ba)) std::abort();
    if (jx::update::is_version(a) && jx::update::compare_versions(a, a) != 0) std::abort();
    if (jx::update::is_newer_version(a, b) && jx::update::is_newer_version(b, a)) std::abort();
    return 0;
}
