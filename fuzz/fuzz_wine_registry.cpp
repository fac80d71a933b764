// Wine registry files (user.reg, system.reg) of a prefix: parsing, the
// lookups the search makes, and the expansion of REG_EXPAND_SZ values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "box/game/search/folder_search.h"

using namespace jx::box::game::search;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const RegistryFile reg = parse_registry(text);
    const char* apps = "Software\\Wargaming.net\\Launcher\\Apps";
    (void)reg.has_key(apps);
    for (const auto& sub : reg.subkeys(apps)) (void)reg.subkeys(std::string(apps) + "\\" + sub);
    if (const auto v = reg.value("Software\\Wargaming.net\\Launcher\\Apps\\wot", "1")) (void)v->text.size();
    const auto env = prefix_environment(reg, reg);
    for (const auto& key : reg.keys)
        for (const auto& value : key.values) (void)expand_environment(value.text, env);
    return 0;
}
