/*
 * Turns stored text into typed values and back, and sends each typed read or write to one
 * read_setting or write_setting call on a SettingsFile. The overloads without a file build a fresh
 * settings() for every call, so a read followed by a write is two separate locked accesses.
 */
#include "common/settings/setting.h"

#include <cmath>
#include <cstdlib>

namespace jx {

Flag flag_of_text(std::string_view stored) {
    // The comparison is exact, with no trimming: " 真" counts as Other.
    if (stored.empty()) return Flag::Empty;
    if (stored == kStoredTrue) return Flag::True;
    if (stored == kStoredFalse) return Flag::False;
    return Flag::Other;
}

int number_of_text(std::string_view stored) {
    // Copied so that strtod gets a terminating NUL.
    const std::string text(stored);
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') ++s;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // Text that starts with no number, or an infinite or NaN result, gives 0: "abc" and "inf" both
    // read 0.
    if (end == s || !std::isfinite(v)) return 0;
    // Out-of-range values clamp, so "3e9" gives 2147483647. In range the value truncates: "-7.9"
    // gives -7 and "12abc" gives 12.
    if (v > 2147483647.0) return 2147483647;
    // Written as -2147483647 - 1 because 2147483648 alone is not an int literal.
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(std::trunc(v));
}

std::string read(const SettingsFile& file, const TextSetting& key) {
    std::string value = file.read_setting(key.section, key.key);
    return value.empty() ? std::string(key.fallback) : value;
}

bool read(const SettingsFile& file, const FlagSetting& key) {
    switch (read_flag(file, key)) {
    case Flag::True: return true;
    case Flag::False: return false;
    // Both Empty and Other give the fallback.
    default: return key.fallback;
    }
}

int read(const SettingsFile& file, const NumberSetting& key) {
    const std::string stored = file.read_setting(key.section, key.key);
    // Only empty text gives the fallback; non-empty text that is not a number reads as 0.
    return stored.empty() ? key.fallback : number_of_text(stored);
}

Flag read_flag(const SettingsFile& file, const FlagSetting& key) {
    return flag_of_text(file.read_setting(key.section, key.key));
}

void write(const SettingsFile& file, const TextSetting& key, std::string_view value) {
    file.write_setting(key.section, key.key, value);
}

void write(const SettingsFile& file, const FlagSetting& key, bool value) {
    file.write_setting(key.section, key.key, flag_text(value));
}

void write(const SettingsFile& file, const NumberSetting& key, int value) {
    file.write_setting(key.section, key.key, std::to_string(value));
}

std::string read(const TextSetting& key) { return read(settings(), key); }
bool read(const FlagSetting& key) { return read(settings(), key); }
int read(const NumberSetting& key) { return read(settings(), key); }
Flag read_flag(const FlagSetting& key) { return read_flag(settings(), key); }

void write(const TextSetting& key, std::string_view value) { write(settings(), key, value); }
void write(const FlagSetting& key, bool value) { write(settings(), key, value); }
void write(const NumberSetting& key, int value) { write(settings(), key, value); }

}  // namespace jx
