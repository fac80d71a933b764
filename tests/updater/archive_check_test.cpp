// The signature check that an update archive passes before it is unpacked.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

#include "tests/support/temp_dir.h"
#include "updater/archive_check.h"

namespace {

using jx::updater::CheckResult;
using jx::updater::verify_archive;

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    KeyPair() { crypto_sign_keypair(pk.data(), sk.data()); }
    std::string hex() const {
        std::string out(pk.size() * 2 + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), pk.data(), pk.size());
        out.pop_back();
        return out;
    }
    std::string sign(const std::string& bytes) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk.data());
        return sig;
    }
};

class UpdaterArchiveCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    jxtest::TempDir dir;
};

TEST_F(UpdaterArchiveCheck, OnlyTheReleaseKeysSignatureOfTheseExactBytesPasses) {
    const KeyPair release, other;
    const std::string bytes = std::string("PK\x03\x04", 4) + std::string(100000, 'x') + "end";
    const std::string good_sig = release.sign(bytes);
    std::string flipped = bytes;
    flipped[50000] ^= 0x01;
    std::string other_sig = other.sign(bytes);

    const struct {
        const char* what;
        std::string archive;
        std::string signature;
        CheckResult expected;
    } cases[] = {
        {"the signed bytes", bytes, good_sig, CheckResult::Ok},
        {"one bit changed", flipped, good_sig, CheckResult::Mismatch},
        {"truncated", bytes.substr(0, bytes.size() - 1), good_sig, CheckResult::Mismatch},
        {"one byte appended", bytes + "y", good_sig, CheckResult::Mismatch},
        {"signed by another key", bytes, other_sig, CheckResult::Mismatch},
        {"no signature", bytes, "", CheckResult::NoSignature},
        {"signature cut short", bytes, good_sig.substr(0, 63), CheckResult::NoSignature},
        {"signature with a byte too many", bytes, good_sig + "\n", CheckResult::NoSignature},
        {"an error page instead of the signature", bytes, std::string(64, '<'), CheckResult::Mismatch},
    };
    for (const auto& c : cases) {
        const auto file = dir / "RAZOZORIRAVIV.zip";
        jxtest::write_bytes(file, c.archive);
        EXPECT_EQ(verify_archive(file, c.signature, release.hex()), c.expected) << c.what;
    }
}

TEST_F(UpdaterArchiveCheck, AMalformedKeySettingFailsTheCheck) {
    const KeyPair release;
    const std::string bytes = "archive";
    const auto file = dir / "RAZOZORIRAVIV.zip";
    jxtest::write_bytes(file, bytes);
    const std::string sig = release.sign(bytes);
    const std::string hex = release.hex();
    for (const std::string& key : {std::string(), hex.substr(0, 63), hex + "0", hex.substr(0, 62) + "zz",
                                   hex.substr(0, 32), " " + hex.substr(1)})
        EXPECT_EQ(verify_archive(file, sig, key), CheckResult::BadKey) << key;
    // Upper-case hex is the same key.
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify_archive(file, sig, upper), CheckResult::Ok);
}

TEST_F(UpdaterArchiveCheck, AMissingArchiveFails) {
    const KeyPair release;
    EXPECT_EQ(verify_archive(dir / "RAZOZORIRAVIV.zip", release.sign(""), release.hex()), CheckResult::Unreadable);
}

TEST_F(UpdaterArchiveCheck, SignatureAddressAndSchemes) {
    EXPECT_EQ(jx::updater::signature_url("http://h/update/JX_box_update.zip"), "http://h/update/JX_box_update.zip.sig");
    // Nothing but http and https is ever requested.
    EXPECT_EQ(jx::updater::fetch_signature("file:///etc/passwd"), "");
    EXPECT_EQ(jx::updater::fetch_signature("ftp://127.0.0.1/x.zip"), "");
}

}  // namespace
