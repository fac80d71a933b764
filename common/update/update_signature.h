#pragma once
// The signature file of an update archive (the archive's address + ".sig"),
// as the site publishes it and the updater reads it. docs/update-format.md
// describes the format; in short, the file is the signed message followed by
// one line with the signature:
//
//   tarvel-box update v1\n
//   <version>\n          the release in the archive, a dotted version
//   <size>\n             the archive's size in bytes, decimal, no leading zeros
//   <sha256>\n           SHA-256 of the archive, 64 lower-case hex digits
//   <signature>\n        Ed25519 detached signature of the four lines above
//                        (their exact bytes), 128 lower-case hex digits
//
// Nothing else is allowed: no carriage returns, no spaces, no further lines.
// Signing the version and the archive's digest together means a validly
// signed archive of one release can never pass for another release.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jx::update {

inline constexpr std::string_view kSignatureContext = "tarvel-box update v1";
// The largest signature file that is read at all.
inline constexpr size_t kMaxSignatureFileBytes = 1024;

struct UpdateSignature {
    std::string version;
    long long size = 0;
    std::array<std::uint8_t, 32> sha256{};
    std::array<std::uint8_t, 64> signature{};
};

// The bytes that are signed: the first four lines of the file.
std::string signed_message(std::string_view version, long long size, const std::array<std::uint8_t, 32>& sha256);

// The whole signature file. Empty when the version is not a version or the
// size is negative.
std::string format_update_signature(const UpdateSignature& sig);

// Reads a signature file; nullopt for anything that is not exactly of the
// form above. Checks the form only: the signature itself is the updater's.
std::optional<UpdateSignature> parse_update_signature(std::string_view file);

// Lower-case hex of bytes.
std::string to_hex(const std::uint8_t* bytes, size_t n);

}  // namespace jx::update
