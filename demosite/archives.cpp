/*
 * Builds zip archives in memory and the Ed25519 keys and signatures the demo site serves with
 * them. build_zip lets libzip write to a private temporary file, then reads the result back.
 * entries_of_folder turns a folder tree into entries for it. key_from_phrase derives a key pair
 * that sign_detached and update_signature_file use; update_signature_file hashes an archive and
 * signs its version, size and digest together.
 */
#include "archives.h"

#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/update/update_signature.h"

namespace demosite {

std::string build_zip(const std::vector<ZipEntry>& entries) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/demosite-zip-XXXXXX";
    // libzip creates archives at a path, so mkstemp makes a unique temporary file and libzip
    // reopens it by name with ZIP_TRUNCATE. The descriptor is needed only to reserve the name.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return {};
    ::close(fd);
    int err = 0;
    zip_t* za = zip_open(tmpl.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        ::unlink(tmpl.c_str());
        return {};
    }
    // A failed entry does not stop the loop, but any failure makes the result empty.
    bool ok = true;
    for (const ZipEntry& e : entries) {
        // CP437 encoding stores the name's bytes as given and sets no UTF-8 flag, which is how GBK
        // names reach the archive.
        const zip_flags_t enc = e.utf8_name ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        // A name ending in '/' becomes a folder entry, and its data is ignored.
        if (!e.name.empty() && e.name.back() == '/') {
            if (zip_dir_add(za, e.name.c_str(), enc) < 0) ok = false;
            continue;
        }
        // The buffer is borrowed rather than copied (freep 0), and libzip reads it at zip_close,
        // so `entries` must stay alive until then.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        if (!src) {
            ok = false;
            continue;
        }
        // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing. On
        // failure the source still belongs to the caller, hence the free.
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, enc | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(src);
            ok = false;
        }
    }
    // zip_close writes the archive. When it fails the handle stays open, and zip_discard releases
    // it without writing.
    if (zip_close(za) != 0) {
        zip_discard(za);
        ok = false;
    }
    std::string bytes;
    // The temporary file is read back only when every step succeeded, and it is removed in every
    // case once mkstemp has made it.
    if (ok) {
        std::ifstream in(tmpl, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::unlink(tmpl.c_str());
    return bytes;
}

std::vector<ZipEntry> entries_of_folder(const std::filesystem::path& folder) {
    std::vector<ZipEntry> out;
    std::error_code ec;
    // Anything but a directory gives an empty list. An error while walking ends the walk and keeps
    // what was read so far.
    if (!std::filesystem::is_directory(folder, ec)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        ZipEntry e;
        e.name = std::filesystem::relative(it->path(), folder).generic_string();
        std::ifstream in(it->path(), std::ios::binary);
        e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        out.push_back(std::move(e));
    }
    // Sorting by name bytes keeps the archive's entry order independent of the order the directory
    // walk yields.
    std::sort(out.begin(), out.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    return out;
}

SigningKey key_from_phrase(const std::string& phrase) {
    // sodium_init answers 1 when it was already started, so repeated calls are fine; only a
    // negative value means failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    unsigned char seed[crypto_sign_SEEDBYTES];
    // The same phrase always yields the same seed and so the same key pair. The seed is wiped once
    // the keys exist.
    crypto_hash_sha256(seed, reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size());
    SigningKey key{};
    crypto_sign_seed_keypair(key.public_key, key.secret_key, seed);
    sodium_memzero(seed, sizeof seed);
    return key;
}

std::string sign_detached(const std::string& message, const SigningKey& key) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.secret_key);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

std::string to_hex(const unsigned char* bytes, size_t n) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7". An n of 0
        // gives an empty string.
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

std::string update_signature_file(const std::string& archive, const std::string& version, const SigningKey& key) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    jx::update::UpdateSignature sig;
    sig.version = version;
    sig.size = static_cast<long long>(archive.size());
    crypto_hash_sha256(sig.sha256.data(), reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
    // Version, size and digest are signed as one message, so a change to any one of them no longer
    // matches the signature.
    const std::string message = jx::update::signed_message(sig.version, sig.size, sig.sha256);
    crypto_sign_detached(sig.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.secret_key);
    return jx::update::format_update_signature(sig);
}

}  // namespace demosite
