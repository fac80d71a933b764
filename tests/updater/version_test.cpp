// Release versions compared as numbers, and the update signature file read
// strictly.
#include <gtest/gtest.h>

#include <optional>

#include "common/update/update_signature.h"
#include "common/update/version.h"

namespace {

using jx::update::compare_versions;
using jx::update::is_newer_version;

// Each row gives the expected sign of compare_versions(a, b), with nullopt where either side is
// not a plain dotted run of ASCII digits. The two twenty-digit rows would not fit a 64-bit
// integer, so they pin that components are compared at any length and not parsed into fixed-width
// numbers.
TEST(UpdateVersion, ComparedAsNumbersComponentByComponent) {
    const struct {
        const char* a;
        const char* b;
        std::optional<int> expected;
    } cases[] = {
        {"2.8.9.3", "2.8.9.3", 0},
        {"2.9.0.0", "2.8.9.3", 1},
        {"2.8.9.2", "2.8.9.3", -1},
        {"2.3.10", "2.3.9", 1},        // not as text: "10" > "9"
        {"2.10", "2.9.99", 1},
        {"2.9", "2.9.0.0", 0},         // missing components count as 0
        {"2.9.0.1", "2.9", 1},
        {"02.008.9.3", "2.8.9.3", 0},  // leading zeros change nothing
        {"3", "2.99.99.99", 1},
        {"0", "0.0.0", 0},
        {"123456789012345678901234567890.1", "123456789012345678901234567890.0", 1},  // any length
        {"99999999999999999999", "100000000000000000000", -1},
        // Not versions: no order at all.
        {"", "2.8.9.3", std::nullopt},
        {"2.8.9.3 ", "2.8.9.3", std::nullopt},
        {" 2.9", "2.8", std::nullopt},
        {"2..9", "2.8", std::nullopt},
        {".2.9", "2.8", std::nullopt},
        {"2.9.", "2.8", std::nullopt},
        {"2.9a", "2.8", std::nullopt},
        {"v2.9", "2.8", std::nullopt},
        {"-3", "2.8", std::nullopt},
        {"+3", "2.8", std::nullopt},
        {"2,9", "2.8", std::nullopt},
        {"３.0", "2.8", std::nullopt},  // full-width digit
        {"2.9", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so "2.3.10" against "2.3.9" expects 1 one way
        // and -1 the other. A nullopt row stays nullopt both ways, because an unparseable side
        // gives no order whichever side it is on.
        const std::optional<int> reversed = c.expected ? std::optional<int>(-*c.expected) : std::nullopt;
        EXPECT_EQ(compare_versions(c.b, c.a), reversed) << c.b << " vs " << c.a;
        // Comparing the optional with 1 is true only for a strict "newer". Equal rows (0), older
        // rows (-1) and rows with no order (nullopt) must all make is_newer_version false.
        EXPECT_EQ(is_newer_version(c.a, c.b), c.expected == 1) << c.a << " newer than " << c.b;
    }
}

// Digest byte i is i*7+1 (1, 8, 15, ...) and signature byte i is 255-i (255, 254, ...). Every byte
// differs from its neighbours, so a swapped, shifted or truncated field would fail the round trip.
jx::update::UpdateSignature sample() {
    jx::update::UpdateSignature s;
    s.version = "2.9.0.0";
    s.size = 400123;
    for (size_t i = 0; i < s.sha256.size(); ++i) s.sha256[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < s.signature.size(); ++i) s.signature[i] = static_cast<std::uint8_t>(255 - i);
    return s;
}

TEST(UpdateSignatureFile, WrittenAndReadBack) {
    const auto s = sample();
    const std::string file = jx::update::format_update_signature(s);
    const std::string digest = jx::update::to_hex(s.sha256.data(), 32);
    const std::string sig = jx::update::to_hex(s.signature.data(), 64);
    // The file is five newline-ended lines: the context line, the version, the size in decimal,
    // the digest in hex and the signature in hex.
    EXPECT_EQ(file, "tarvel-box update v1\n2.9.0.0\n400123\n" + digest + "\n" + sig + "\n");
    // The signed message is the file without its signature line, so the signature covers the
    // context, version, size and digest but not itself.
    EXPECT_EQ(jx::update::signed_message(s.version, s.size, s.sha256),
              "tarvel-box update v1\n2.9.0.0\n400123\n" + digest + "\n");
    const auto back = jx::update::parse_update_signature(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->version, s.version);
    EXPECT_EQ(back->size, s.size);
    EXPECT_EQ(back->sha256, s.sha256);
    EXPECT_EQ(back->signature, s.signature);

    // A version that is not dotted numbers makes format_update_signature return an empty string,
    // not a file that parse_update_signature would then refuse.
    auto bad = s;
    bad.version = "2.9 beta";
    EXPECT_EQ(jx::update::format_update_signature(bad), "");
}

TEST(UpdateSignatureFile, AnythingButTheExactFormIsRefused) {
    const auto s = sample();
    const std::string digest = jx::update::to_hex(s.sha256.data(), 32);
    const std::string sig = jx::update::to_hex(s.signature.data(), 64);
    auto file = [&](const std::string& ctx, const std::string& version, const std::string& size,
                    const std::string& d, const std::string& g) {
        return ctx + "\n" + version + "\n" + size + "\n" + d + "\n" + g + "\n";
    };
    // The untouched template is parsed first, so each refusal below comes from the one thing that
    // case changes and not from the template itself.
    const std::string good = file("tarvel-box update v1", "2.9.0.0", "400123", digest, sig);
    ASSERT_TRUE(jx::update::parse_update_signature(good).has_value());
    std::string upper = digest;
    // The same digest bytes spelled with capital hex letters must be refused. The parser accepts
    // only the spelling to_hex writes, and the good file parsing above shows that spelling differs
    // from this one.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"a bare 64-byte signature", std::string(64, '\x11')},
        {"other context", file("tarvel-box update v2", "2.9.0.0", "400123", digest, sig)},
        {"version not dotted numbers", file("tarvel-box update v1", "2.9.0.0-beta", "400123", digest, sig)},
        {"empty version", file("tarvel-box update v1", "", "400123", digest, sig)},
        {"size with a sign", file("tarvel-box update v1", "2.9.0.0", "+400123", digest, sig)},
        {"size with a leading zero", file("tarvel-box update v1", "2.9.0.0", "0400123", digest, sig)},
        {"size too long", file("tarvel-box update v1", "2.9.0.0", "1234567890123456789", digest, sig)},
        {"size empty", file("tarvel-box update v1", "2.9.0.0", "", digest, sig)},
        {"digest upper case", file("tarvel-box update v1", "2.9.0.0", "400123", upper, sig)},
        {"digest short", file("tarvel-box update v1", "2.9.0.0", "400123", digest.substr(2), sig)},
        {"signature short", file("tarvel-box update v1", "2.9.0.0", "400123", digest, sig.substr(2))},
        {"signature not hex", file("tarvel-box update v1", "2.9.0.0", "400123", digest, std::string(128, 'g'))},
        {"carriage returns", "tarvel-box update v1\r\n2.9.0.0\r\n400123\r\n" + digest + "\r\n" + sig + "\r\n"},
        {"no final line end", good.substr(0, good.size() - 1)},
        {"a further line", good + "x\n"},
        {"a trailing empty line", good + "\n"},
        {"a space in the version line", file("tarvel-box update v1", "2.9.0.0 ", "400123", digest, sig)},
        {"too large", good + std::string(2000, '\n')},
    };
    // Every case must give nullopt, including extra bytes after an otherwise good file and
    // carriage returns before each line end.
    for (const auto& c : cases) EXPECT_FALSE(jx::update::parse_update_signature(c.bytes).has_value()) << c.what;
}

}  // namespace
