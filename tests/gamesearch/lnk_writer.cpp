#include "tests/gamesearch/lnk_writer.h"

#include <QString>

#include "common/text/codepage.h"

namespace jxtest {

namespace {

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, unsigned long v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void set32(std::string& out, std::size_t at, unsigned long v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string utf16le(const std::string& utf8) {
    std::string out;
    const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    for (QChar c : s) put16(out, c.unicode());
    return out;
}

constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// The computer folder's class id, the root of a local file's item id list.
constexpr unsigned char kMyComputer[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                           0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

std::string id_list(const std::string& drive) {
    std::string items;
    // Root item: size, type 0x1F, sort index 0x50, class id.
    put16(items, 0x14);
    items.push_back(0x1F);
    items.push_back(0x50);
    items.append(reinterpret_cast<const char*>(kMyComputer), 16);
    // Drive item: size, type 0x2F, "C:\" padded to 23 bytes.
    std::string name = drive.empty() ? "C:\\" : drive;
    name.resize(22, '\0');
    put16(items, 0x19);
    items.push_back(0x2F);
    items += name;
    put16(items, 0);  // terminal id
    std::string out;
    put16(out, static_cast<unsigned>(items.size()));
    return out + items;
}

std::string link_info(const LnkFields& fields) {
    const unsigned header = fields.unicode_link_info ? 0x24 : 0x1C;
    std::string volume;
    put32(volume, 0x11);        // VolumeIDSize
    put32(volume, 3);           // DRIVE_FIXED
    put32(volume, 0x1A2B3C4D);  // serial number
    put32(volume, 0x10);        // label offset
    volume.push_back('\0');     // empty label

    std::string info(header, '\0');
    const std::size_t volume_off = info.size();
    info += volume;
    const std::size_t base_off = info.size();
    info += jx::utf8_to_gbk(fields.local_base_path);
    info.push_back('\0');
    const std::size_t suffix_off = info.size();
    info += jx::utf8_to_gbk(fields.common_path_suffix);
    info.push_back('\0');
    std::size_t base_w_off = 0, suffix_w_off = 0;
    if (fields.unicode_link_info) {
        base_w_off = info.size();
        info += utf16le(fields.local_base_path);
        put16(info, 0);
        suffix_w_off = info.size();
        info += utf16le(fields.common_path_suffix);
        put16(info, 0);
    }
    set32(info, 0, info.size());
    set32(info, 4, header);
    set32(info, 8, 0x1);  // VolumeIDAndLocalBasePath
    set32(info, 12, volume_off);
    set32(info, 16, base_off);
    set32(info, 20, 0);  // no network part
    set32(info, 24, suffix_off);
    if (fields.unicode_link_info) {
        set32(info, 28, base_w_off);
        set32(info, 32, suffix_w_off);
    }
    return info;
}

}  // namespace

LnkBytes make_lnk(const LnkFields& fields) {
    unsigned long flags = 0x1 | 0x80;  // HasLinkTargetIDList, IsUnicode
    if (fields.with_link_info) flags |= 0x2;
    if (!fields.name.empty()) flags |= 0x4;
    if (!fields.relative_path.empty()) flags |= 0x8;
    if (!fields.working_dir.empty()) flags |= 0x10;
    if (!fields.arguments.empty()) flags |= 0x20;
    if (!fields.icon_location.empty()) flags |= 0x40;
    if (!fields.env_target.empty()) flags |= 0x200;

    std::string out;
    put32(out, 0x4C);
    out.append(reinterpret_cast<const char*>(kLinkClsid), 16);
    put32(out, flags);
    put32(out, 0x20);  // FILE_ATTRIBUTE_ARCHIVE
    for (int t = 0; t < 3; ++t) {  // creation, access, write times
        put32(out, 0xD53E8000);
        put32(out, 0x01DA1B2C);
    }
    put32(out, 1234567);  // file size
    put32(out, 0);        // icon index
    put32(out, 1);        // SW_SHOWNORMAL
    put16(out, 0);        // hot key
    put16(out, 0);
    put32(out, 0);
    put32(out, 0);

    const std::string drive = fields.local_base_path.size() >= 3 ? fields.local_base_path.substr(0, 3) : "C:\\";
    out += id_list(drive);
    if (fields.with_link_info) out += link_info(fields);
    for (const std::string* s : {&fields.name, &fields.relative_path, &fields.working_dir, &fields.arguments,
                                 &fields.icon_location}) {
        if (s->empty()) continue;
        std::string w = utf16le(*s);
        put16(out, static_cast<unsigned>(w.size() / 2));
        out += w;
    }

    LnkBytes result;
    result.extra_data_offset = out.size();
    if (!fields.env_target.empty()) {
        std::string block;
        put32(block, 0x314);
        put32(block, 0xA0000001);
        std::string ansi = jx::utf8_to_gbk(fields.env_target);
        ansi.resize(260, '\0');
        std::string wide = utf16le(fields.env_target);
        wide.resize(520, '\0');
        block += ansi + wide;
        out += block;
    }
    put32(out, 0);  // terminal block
    result.bytes = std::move(out);
    return result;
}

}  // namespace jxtest
