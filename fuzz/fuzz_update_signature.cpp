// The signature file of an update archive, as any host might answer it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/update/update_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto sig = jx::update::parse_update_signature(text);
    if (!sig) return 0;
    // What was read writes back to the very same bytes: the form has one
    // spelling only.
    if (jx::update::format_update_signature(*sig) != text) std::abort();
    return 0;
}
