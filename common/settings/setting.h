#pragma once
// Typed keys of the settings file: a key names its section, its key and the
// value a caller gets when the file holds none, and the readers and writers
// below turn the stored text into that type and back. Yes/no values are kept
// as "真" / "假" here and nowhere else.
//
// These sit on read_setting / write_setting: every read still writes the
// value it found back (so the key exists afterwards), and every access is one
// complete read or write of the file under its locks.
#include <optional>
#include <string>
#include <string_view>

#include "common/settings/settings.h"

namespace jx {

template <class T>
struct Setting {
    std::string_view section;
    std::string_view key;
    T fallback{};  // given when the stored value is empty (or not of the type)

    // The same key with another fallback, for a caller whose default is
    // known only at run time.
    constexpr Setting or_else(T other) const { return {section, key, other}; }
};

using TextSetting = Setting<std::string_view>;
using FlagSetting = Setting<bool>;
using NumberSetting = Setting<int>;

// The stored form of a yes/no value.
inline constexpr std::string_view kStoredTrue = "真";
inline constexpr std::string_view kStoredFalse = "假";
inline constexpr std::string_view flag_text(bool on) { return on ? kStoredTrue : kStoredFalse; }

// What a yes/no key holds. Callers that treat a missing value apart from
// other text (a box ticked when the key is empty) read this.
enum class Flag { True, False, Empty, Other };
Flag flag_of_text(std::string_view stored);

// A stored number as the programs have always read one: leading blanks, then
// the longest leading decimal number (sign, fraction and exponent allowed),
// truncated toward zero and held to the range of int; 0 when the text does
// not start with a number.
int number_of_text(std::string_view stored);

// Readers. A value that is empty gives the key's fallback; so does a yes/no
// value that is neither "真" nor "假". A number that is not empty reads by
// number_of_text.
std::string read(const SettingsFile& file, const TextSetting& key);
bool read(const SettingsFile& file, const FlagSetting& key);
int read(const SettingsFile& file, const NumberSetting& key);
Flag read_flag(const SettingsFile& file, const FlagSetting& key);

void write(const SettingsFile& file, const TextSetting& key, std::string_view value);
void write(const SettingsFile& file, const FlagSetting& key, bool value);
void write(const SettingsFile& file, const NumberSetting& key, int value);

// The same on the process-wide settings file, settings().
std::string read(const TextSetting& key);
bool read(const FlagSetting& key);
int read(const NumberSetting& key);
Flag read_flag(const FlagSetting& key);

void write(const TextSetting& key, std::string_view value);
void write(const FlagSetting& key, bool value);
void write(const NumberSetting& key, int value);

}  // namespace jx
