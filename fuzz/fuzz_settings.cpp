// Settings file text: lookups and a change on any bytes; the change must be
// readable back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/settings/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    jx::IniDocument doc(bytes);
    (void)doc.value("worldoftanks", "server");
    (void)doc.value("\xD3\xCE\xCF\xB7", "\xD3\xCE\xCF\xB7\xC2\xB7\xBE\xB6");  // [游戏] 游戏路径 in GBK
    doc.set("fuzz", "key", "value");
    jx::IniDocument again(doc.bytes());
    const auto v = again.value("fuzz", "key");
    if (!v || *v != "value") std::abort();
    return 0;
}
