// Registry of installed plug-ins: parsing, reading every record, and a
// serialise-parse round trip that must give the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/package/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    jx::registry::Registry reg;
    if (!reg.load(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    const int n = reg.count();
    for (int k = 1; k <= n; ++k) {
        const auto r = reg.record(k);
        (void)r;
        for (int j = 1; j <= reg.entry_count(k); ++j) (void)reg.file_entry(k, j);
    }
    if (!reg.valid()) return 0;
    const std::string once = reg.serialize();
    jx::registry::Registry again;
    if (!again.load(once)) std::abort();  // our own output must read back
    if (again.serialize() != once) std::abort();
    if (n > 0) reg.remove(1);
    jx::registry::Record rec;
    rec.id = "x";
    rec.files = {"res_mods\\a.txt"};
    reg.append(rec);
    (void)reg.serialize();
    return 0;
}
