#include "common/update/update_signature.h"

#include <limits>

#include "common/update/version.h"

namespace jx::update {

namespace {

// Largest size the format carries: 18 digits never overflow a long long.
constexpr size_t kMaxSizeDigits = 18;
// Longest version line read.
constexpr size_t kMaxVersionLength = 64;

int lower_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

template <size_t N>
bool read_hex(std::string_view text, std::array<std::uint8_t, N>& out) {
    if (text.size() != N * 2) return false;
    for (size_t i = 0; i < N; ++i) {
        const int hi = lower_hex_digit(text[2 * i]);
        const int lo = lower_hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::optional<long long> read_size(std::string_view text) {
    if (text.empty() || text.size() > kMaxSizeDigits) return std::nullopt;
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Takes the next line (without its "\n") off `rest`; false when no "\n" ends it.
bool take_line(std::string_view& rest, std::string_view& line) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return false;
    line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    return true;
}

}  // namespace

std::string to_hex(const std::uint8_t* bytes, size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

std::string signed_message(std::string_view version, long long size, const std::array<std::uint8_t, 32>& sha256) {
    std::string m;
    m += kSignatureContext;
    m += '\n';
    m += version;
    m += '\n';
    m += std::to_string(size);
    m += '\n';
    m += to_hex(sha256.data(), sha256.size());
    m += '\n';
    return m;
}

std::string format_update_signature(const UpdateSignature& sig) {
    if (!is_version(sig.version) || sig.version.size() > kMaxVersionLength || sig.size < 0) return {};
    return signed_message(sig.version, sig.size, sig.sha256) + to_hex(sig.signature.data(), sig.signature.size()) +
           "\n";
}

std::optional<UpdateSignature> parse_update_signature(std::string_view file) {
    if (file.size() > kMaxSignatureFileBytes) return std::nullopt;
    std::string_view rest = file;
    std::string_view context, version, size, digest, signature;
    if (!take_line(rest, context) || !take_line(rest, version) || !take_line(rest, size) ||
        !take_line(rest, digest) || !take_line(rest, signature) || !rest.empty())
        return std::nullopt;
    if (context != kSignatureContext) return std::nullopt;
    UpdateSignature out;
    if (!is_version(version) || version.size() > kMaxVersionLength) return std::nullopt;
    out.version = std::string(version);
    const auto n = read_size(size);
    if (!n) return std::nullopt;
    out.size = *n;
    if (!read_hex(digest, out.sha256) || !read_hex(signature, out.signature)) return std::nullopt;
    return out;
}

}  // namespace jx::update
