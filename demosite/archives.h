#pragma once
// Zip archives and signatures the demo site builds at start.
#include <filesystem>
#include <string>
#include <vector>

namespace demosite {

struct ZipEntry {
    std::string name;  // bytes as stored in the archive ("/" separators)
    std::string data;
    // true: the name is UTF-8 and the archive says so; false: the name's
    // bytes are stored as they are, without the UTF-8 flag (as tools on
    // Chinese Windows write GBK names).
    bool utf8_name = true;
};

// The bytes of a zip archive holding the entries (deflated). Empty on failure.
std::string build_zip(const std::vector<ZipEntry>& entries);

// Every regular file below `folder`, named by its relative path with "/".
std::vector<ZipEntry> entries_of_folder(const std::filesystem::path& folder);

// Ed25519 key pair from a 32-byte seed that is SHA-256 of `phrase`.
struct SigningKey {
    unsigned char public_key[32];
    unsigned char secret_key[64];
};
SigningKey key_from_phrase(const std::string& phrase);
// Raw 64-byte detached signature of `message`.
std::string sign_detached(const std::string& message, const SigningKey& key);
std::string to_hex(const unsigned char* bytes, size_t n);
// The signature file of an update archive: the release's version, the
// archive's size and SHA-256, signed together (docs/update-format.md).
std::string update_signature_file(const std::string& archive, const std::string& version, const SigningKey& key);

}  // namespace demosite
