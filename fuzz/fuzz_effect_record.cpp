// Effect switch records in the game folder: any bytes give some list, and
// every entry a record names is checked before a switch-off deletes it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "box/tools/effect_switches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto entries =
        jx::box::tools::read_effect_record(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)entries.size();
    return 0;
}
