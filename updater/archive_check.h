#pragma once
// Getting an update archive that can be trusted: where it may come from, its
// download (streamed to a file through SHA-256, never held in memory, and
// stopped at a size cap), and its check against the release's signature file
// before anything of it is unpacked.
//
// The signature file (the archive's address + ".sig", format in
// common/update/update_signature.h and docs/update-format.md) signs the
// release's version together with the archive's size and SHA-256, with an
// Ed25519 key whose public half is a setting of the build (hex, 32 bytes).
// The archive passes only when that signature is good, the signed version is
// the newest version the box named and greater than the box's own, and the
// signed size and digest are those of the bytes downloaded.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jx::updater {

enum class CheckResult {
    Ok,
    BadKey,        // the build's public key is not 64 hex digits
    NoSignature,   // the signature file could not be fetched or is not of its form
    Mismatch,      // the signature does not belong to its message and this key
    WrongRelease,  // signed for another version than the newest one, or not newer than the box
    WrongArchive,  // the downloaded archive's size or digest is not the signed one
};

// Size and SHA-256 of an archive.
struct ArchiveDigest {
    long long size = 0;
    std::array<std::uint8_t, 32> sha256{};
    bool operator==(const ArchiveDigest&) const = default;
};

// Streams a file through SHA-256; nullopt when it cannot be read.
std::optional<ArchiveDigest> digest_file(const std::filesystem::path& file);

// Checks the signature file against the archive's digest, the hex public key,
// the newest version the box named and the box's current version.
CheckResult verify_archive(const ArchiveDigest& archive, std::string_view signature_file,
                           std::string_view public_key_hex, std::string_view newest_version,
                           std::string_view current_version);

// True when `url` may be fetched for an update: the box's own site rule
// (jx::site::on_site_or_listed) against `site_base`, the scheme and host of
// the site, and the hosts the build lists for it.
bool on_site_host(const std::string& url, const std::string& site_base);

enum class FetchResult {
    Ok,
    Refused,   // the address (or a redirect) leaves the site's host: nothing was requested there
    Failed,    // no answer, an error answer, a cut-short body, a write that failed
    TooLarge,  // the answer announced or brought more than the cap
    Stopped,   // stop was asked for
};

struct FetchControl {
    std::string site_base;   // addresses must stay on its host
    long long max_bytes = 0; // the cap: more bytes than this stop the transfer
    const std::atomic<bool>* stop = nullptr;
    std::atomic<long long>* done = nullptr;       // bytes received so far, for the display
    std::function<void(long long total)> on_size;  // the whole size, once, when the answer tells it
    int retries = 2;                               // further attempts after a broken transfer
    long retry_wait_ms = 300;
    long connect_timeout_ms = 15000;
    long stall_timeout_ms = 60000;  // no byte for this long breaks the attempt
};

struct ArchiveFetch {
    FetchResult result = FetchResult::Failed;
    ArchiveDigest digest;  // of the bytes in the file, when Ok
};

// Downloads `url` into `file` (created anew; a link there is not followed),
// hashing the bytes as they are written. A broken transfer resumes where the
// file stands; an answer that brings the whole file again starts it afresh.
// Redirects are followed only while they stay on the site's host.
ArchiveFetch fetch_archive(const std::string& url, const std::filesystem::path& file, const FetchControl& control);

// Address of the archive's signature file.
std::string signature_url(const std::string& archive_url);

// Fetches the signature file (at most kMaxSignatureFileBytes) under the same
// host rule; empty when refused, failed, too large or not answered 200.
std::string fetch_signature(const std::string& archive_url, const std::string& site_base,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace jx::updater
