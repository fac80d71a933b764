// Reader of shell links (.lnk), written from the published binary layout:
//
//   header (76 bytes: size 0x4C, class id, link flags, times, ...)
//   [item id list: 2-byte size, then that many bytes]      HasLinkTargetIDList
//   [link info: 4-byte size, header, volume, local path]   HasLinkInfo
//   [string data: 2-byte count, then count characters]     name, relative
//                                                          path, working
//                                                          folder, arguments,
//                                                          icon location
//   extra data blocks: 4-byte size, 4-byte signature, ...; a size below 4 ends
//
// Every length and offset is checked against the bytes it points into; a link
// that points outside them is damaged and gives nothing.
#include <cstring>

#include "box/game/search/folder_search.h"
#include "box/game/search/text_util.h"
#include "common/text/codepage.h"

namespace jx::box::game::search {

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;
constexpr std::uint32_t kHasExpString = 0x200;

constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kEnvironmentBlockSignature = 0xA0000001;
constexpr std::uint32_t kEnvironmentBlockSize = 0x314;

// Bounds-checked little-endian reads over one span of bytes.
class Bytes {
public:
    explicit Bytes(std::string_view b) : b_(b) {}
    std::size_t size() const { return b_.size(); }
    bool u16(std::size_t off, std::uint32_t& v) const {
        if (off > b_.size() || b_.size() - off < 2) return false;
        v = byte(off) | (byte(off + 1) << 8);
        return true;
    }
    bool u32(std::size_t off, std::uint32_t& v) const {
        if (off > b_.size() || b_.size() - off < 4) return false;
        v = byte(off) | (byte(off + 1) << 8) | (byte(off + 2) << 16) | (static_cast<std::uint32_t>(byte(off + 3)) << 24);
        return true;
    }
    // Text from `off` up to a zero byte that must lie inside the span.
    std::optional<std::string_view> cstr(std::size_t off) const {
        if (off >= b_.size()) return std::nullopt;
        std::size_t end = b_.find('\0', off);
        if (end == std::string_view::npos) return std::nullopt;
        return b_.substr(off, end - off);
    }
    // UTF-16 text from `off` (as bytes) up to a zero code unit inside the span.
    std::optional<std::string_view> wstr(std::size_t off) const {
        for (std::size_t i = off; i < b_.size() && b_.size() - i >= 2; i += 2) {
            if (b_[i] == 0 && b_[i + 1] == 0) return b_.substr(off, i - off);
        }
        return std::nullopt;
    }
    std::optional<std::string_view> sub(std::size_t off, std::size_t len) const {
        if (off > b_.size() || b_.size() - off < len) return std::nullopt;
        return b_.substr(off, len);
    }

private:
    std::uint32_t byte(std::size_t i) const { return static_cast<unsigned char>(b_[i]); }
    std::string_view b_;
};

std::string ansi_to_utf8(std::string_view ansi) { return jx::gbk_to_utf8(ansi); }

// Fixed-size text field: up to its first zero.
std::string_view until_zero(std::string_view field) {
    std::size_t end = field.find('\0');
    return end == std::string_view::npos ? field : field.substr(0, end);
}

std::string_view until_zero16(std::string_view field) {
    for (std::size_t i = 0; i + 1 < field.size(); i += 2) {
        if (field[i] == 0 && field[i + 1] == 0) return field.substr(0, i);
    }
    return field.substr(0, field.size() & ~std::size_t{1});
}

bool read_link_info(std::string_view info_bytes, ShellLink& link) {
    Bytes info(info_bytes);
    std::uint32_t header_size = 0, info_flags = 0;
    if (!info.u32(4, header_size) || !info.u32(8, info_flags)) return false;
    if (header_size < 0x1C || header_size > info.size()) return false;
    const bool has_unicode = header_size >= 0x24;
    if (info_flags & kVolumeIdAndLocalBasePath) {
        std::uint32_t base_off = 0;
        if (!info.u32(16, base_off)) return false;
        auto base = info.cstr(base_off);
        if (!base) return false;
        link.local_base_path = ansi_to_utf8(*base);
        if (has_unicode) {
            std::uint32_t wide_off = 0;
            if (!info.u32(28, wide_off)) return false;
            if (wide_off != 0) {
                auto wide = info.wstr(wide_off);
                if (!wide) return false;
                link.local_base_path = detail::utf16le_bytes_to_utf8(*wide);
            }
        }
    }
    std::uint32_t suffix_off = 0;
    if (!info.u32(24, suffix_off)) return false;
    if (suffix_off != 0) {
        auto suffix = info.cstr(suffix_off);
        if (!suffix) return false;
        link.common_path_suffix = ansi_to_utf8(*suffix);
    }
    if (has_unicode) {
        std::uint32_t wide_off = 0;
        if (!info.u32(32, wide_off)) return false;
        if (wide_off != 0) {
            auto wide = info.wstr(wide_off);
            if (!wide) return false;
            link.common_path_suffix = detail::utf16le_bytes_to_utf8(*wide);
        }
    }
    return true;
}

}  // namespace

std::optional<ShellLink> parse_shell_link(std::string_view data) {
    Bytes bytes(data);
    std::uint32_t header_size = 0;
    if (!bytes.u32(0, header_size) || header_size != kHeaderSize || bytes.size() < kHeaderSize) return std::nullopt;
    if (std::memcmp(data.data() + 4, kLinkClsid, sizeof kLinkClsid) != 0) return std::nullopt;

    ShellLink link;
    bytes.u32(20, link.flags);
    const std::uint32_t flags = link.flags;
    std::size_t pos = kHeaderSize;

    if (flags & kHasLinkTargetIdList) {
        std::uint32_t id_size = 0;
        if (!bytes.u16(pos, id_size)) return std::nullopt;
        pos += 2;
        if (!bytes.sub(pos, id_size)) return std::nullopt;
        pos += id_size;
    }

    bool have_info_path = false;
    if (flags & kHasLinkInfo) {
        std::uint32_t info_size = 0;
        if (!bytes.u32(pos, info_size) || info_size < 0x1C) return std::nullopt;
        auto info = bytes.sub(pos, info_size);
        if (!info) return std::nullopt;
        if (!read_link_info(*info, link)) return std::nullopt;
        have_info_path = !(flags & kForceNoLinkInfo) && !link.local_base_path.empty();
        pos += info_size;
    }

    const bool unicode = flags & kIsUnicode;
    const std::pair<std::uint32_t, std::string ShellLink::*> strings[] = {
        {kHasName, &ShellLink::name},
        {kHasRelativePath, &ShellLink::relative_path},
        {kHasWorkingDir, &ShellLink::working_dir},
        {kHasArguments, &ShellLink::arguments},
        {kHasIconLocation, &ShellLink::icon_location},
    };
    for (const auto& [flag, member] : strings) {
        if (!(flags & flag)) continue;
        std::uint32_t count = 0;
        if (!bytes.u16(pos, count)) return std::nullopt;
        pos += 2;
        const std::size_t len = unicode ? std::size_t{count} * 2 : count;
        auto text = bytes.sub(pos, len);
        if (!text) return std::nullopt;
        link.*member = unicode ? detail::utf16le_bytes_to_utf8(*text) : ansi_to_utf8(*text);
        pos += len;
    }

    // Extra data: only the environment-variable target is of use here.
    std::string env_target;
    while (true) {
        if (pos == bytes.size()) break;  // no terminal block: tolerated
        std::uint32_t block_size = 0;
        if (!bytes.u32(pos, block_size)) return std::nullopt;  // cut inside a block size
        if (block_size < 4) break;                              // terminal block
        auto block = bytes.sub(pos, block_size);
        if (!block || block_size < 8) return std::nullopt;
        std::uint32_t signature = 0;
        bytes.u32(pos + 4, signature);
        if (signature == kEnvironmentBlockSignature && block_size >= kEnvironmentBlockSize) {
            std::string ansi = ansi_to_utf8(until_zero(block->substr(8, 260)));
            std::string wide = detail::utf16le_bytes_to_utf8(until_zero16(block->substr(268, 520)));
            env_target = wide.empty() ? ansi : wide;
        }
        pos += block_size;
    }

    if (have_info_path) {
        link.target = link.local_base_path + link.common_path_suffix;
    } else if ((flags & kHasExpString) && !env_target.empty()) {
        link.target = env_target;
    }
    return link;
}

}  // namespace jx::box::game::search
