/*
 * Builds zip archives in memory, entry by entry, every entry stored without compression, so a test
 * knows each byte. For each item make_zip writes a local header followed by the name and data to
 * the output, and appends a matching central-directory record to a second buffer that remembers
 * where that local header began. After the last item the central directory is appended, and an end
 * record points at it. tiny_package uses make_zip to build a two-entry package whose names and
 * info text are GBK.
 */
#include "tests/support/zip_writer.h"

#include "common/text/codepage.h"

#include <zlib.h>

#include <cstdint>

namespace jxtest {

namespace {
// Zip fields are little-endian: put16 of 0x0800 pushes 0x00, then 0x08.
void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
}  // namespace

std::string make_zip(const std::vector<ZipItem>& items) {
    std::string out, central;
    for (const auto& it : items) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
        // Bit 11 marks names as UTF-8; without it a reader is left to guess the code page of the
        // raw name bytes.
        const uint16_t flags = it.utf8_flag ? 0x800 : 0;
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(it.data.size()));
        put32(out, static_cast<uint32_t>(it.data.size()));
        put16(out, static_cast<uint16_t>(it.name.size()));
        put16(out, 0);
        out += it.name;
        out += it.data;

        put32(central, 0x02014b50);
        put16(central, it.symlink ? (3 << 8) | 20 : 20);  // made by: Unix when a link
        put16(central, 20);
        put16(central, flags);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(it.data.size()));
        put32(central, static_cast<uint32_t>(it.data.size()));
        put16(central, static_cast<uint16_t>(it.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The upper 16 bits of the external attributes carry the Unix mode, here a link with 0777
        // rights; the entry's data then holds the link target.
        put32(central, it.symlink ? (0120777u << 16) : 0);
        put32(central, offset);
        central += it.name;
    }
    // The central directory starts where the last local entry ends; the end record stores this
    // offset, its size and the entry count twice (this disk and in total).
    const uint32_t cd_offset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(items.size()));
    put16(out, static_cast<uint16_t>(items.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

std::string tiny_package(const std::string& id) {
    const std::string file = "res_mods\\版本\\" + id + "\\a.txt";
    return make_zip({{jx::utf8_to_gbk("Files/res_mods/版本/" + id + "/a.txt"), "payload"},
                     {"jxwinfo", jx::utf8_to_gbk("<Package><ID>" + id + "</ID><Name>n</Name><Author>1</Author><Url></Url>"
                                                 "<Summary></Summary><FileList><File Name=\"" + file + "\"/>"
                                                 "</FileList></Package>")}});
}

}  // namespace jxtest
