// The site's version and configuration documents.
#include <cstddef>
#include <cstdint>
#include <string>

#include "site/remote_docs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)jx::site::version_value_in(text, "version/wotbbh");
    (void)jx::site::version_value_in(text, "version/jxbbh");
    const auto config = jx::site::parse_site_config(text);
    (void)config.top_advert_width();
    (void)config.picture.link();
    (void)config.group.shown();
    return 0;
}
