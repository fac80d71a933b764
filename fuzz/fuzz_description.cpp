// Package description (jxwinfo): the field reader, the file list and the
// version placeholder, over any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/package/description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto fields = jx::package::read_fields(text);
    (void)fields;
    for (const auto& name : jx::package::file_list(text)) (void)name.size();
    std::string copy = text;
    jx::package::replace_placeholder(copy, "1.24.0.0");
    return 0;
}
