#pragma once
// The check of a downloaded update archive before anything of it is unpacked.
//
// Each release publishes a detached Ed25519 signature (64 raw bytes) of its
// archive at the archive's address followed by ".sig". The public key that
// must have made it is a setting of the build (hex, 32 bytes).
#include <filesystem>
#include <string>
#include <string_view>

namespace jx::updater {

enum class CheckResult {
    Ok,
    BadKey,        // the build's public key is not 64 hex digits
    NoSignature,   // the signature could not be fetched or is not 64 bytes
    Unreadable,    // the archive file could not be read
    Mismatch,      // the signature does not belong to these bytes and this key
};

// Address of the archive's signature.
std::string signature_url(const std::string& archive_url);

// Checks the archive's bytes against `signature` and the hex public key.
CheckResult verify_archive(const std::filesystem::path& archive, std::string_view signature,
                           std::string_view public_key_hex);

// Fetches the signature of `archive_url` (http and https only) and checks the
// archive with it.
CheckResult check_archive(const std::filesystem::path& archive, const std::string& archive_url,
                          std::string_view public_key_hex);

// Fetches the signature bytes; empty when the address is not http/https, the
// request failed or the answer was not 200.
std::string fetch_signature(const std::string& archive_url);

}  // namespace jx::updater
