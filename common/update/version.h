#pragma once
// Release versions of the box: dotted numbers such as "2.8.9.3".
//
// A version is one or more components separated by single dots, each
// component one or more ASCII digits (leading zeros allowed, no sign, no
// spaces). Components compare as numbers of any length, from the left; a
// missing component counts as 0, so "2.9" equals "2.9.0.0" and "2.3.10" is
// greater than "2.3.9". Anything else is not a version and is never newer than
// anything: the box hands over to the updater only for a version that is
// plainly greater than its own.
#include <optional>
#include <string_view>

namespace jx::update {

// True for a version of the form above.
bool is_version(std::string_view text);

// -1, 0 or 1 as `a` is less than, equal to or greater than `b`; nullopt when
// either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// True only when both are versions and `candidate` is greater than `current`.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace jx::update
