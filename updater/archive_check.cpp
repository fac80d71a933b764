#include "updater/archive_check.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

#include "box/site/http_client.h"
#include "common/fs/files.h"
#include "updater/update_args.h"

namespace jx::updater {

namespace {

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool parse_public_key(std::string_view hex, std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>& key) {
    if (hex.size() != key.size() * 2) return false;
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, &end) != 0) return false;
    return len == key.size() && end == hex.data() + hex.size();
}

// Status code of the last answer in a raw header block (redirects that were
// followed leave one block each), or 0.
int last_status(const std::string& headers) {
    size_t pos = std::string::npos;
    for (size_t at = headers.find("HTTP/"); at != std::string::npos; at = headers.find("HTTP/", at + 5))
        if (at == 0 || headers[at - 1] == '\n') pos = at;
    if (pos == std::string::npos) return 0;
    const size_t space = headers.find(' ', pos);
    if (space == std::string::npos) return 0;
    return std::atoi(headers.c_str() + space + 1);
}

}  // namespace

std::string signature_url(const std::string& archive_url) { return archive_url + ".sig"; }

CheckResult verify_archive(const std::filesystem::path& archive, std::string_view signature,
                           std::string_view public_key_hex) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    if (!sodium_ready() || !parse_public_key(public_key_hex, key)) return CheckResult::BadKey;
    if (signature.size() != crypto_sign_BYTES) return CheckResult::NoSignature;
    const auto bytes = jx::fs::read_file(archive);
    if (!bytes) return CheckResult::Unreadable;
    const int rc = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                               reinterpret_cast<const unsigned char*>(bytes->data()),
                                               bytes->size(), key.data());
    return rc == 0 ? CheckResult::Ok : CheckResult::Mismatch;
}

std::string fetch_signature(const std::string& archive_url) {
    if (!is_web_address(archive_url)) return {};
    std::string headers;
    jx::site::HttpOptions options;
    options.cookies = std::string();  // the box's cookies are none of the release host's business
    options.merge_cookies = false;
    options.returned_headers = &headers;
    std::string body = jx::site::http_request(signature_url(archive_url), options);
    if (last_status(headers) != 200) return {};
    return body;
}

CheckResult check_archive(const std::filesystem::path& archive, const std::string& archive_url,
                          std::string_view public_key_hex) {
    return verify_archive(archive, fetch_signature(archive_url), public_key_hex);
}

}  // namespace jx::updater
