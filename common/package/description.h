#pragma once
// The description file of a plug-in package (`jxwinfo`): an XML text in GBK
// with the root `Package`. Its fields are read by the text-between-tags rule
// (first "<Name>" up to the next "</Name>", no entity decoding, no trimming);
// only the file list goes through the XML parser.
#include <string>
#include <string_view>
#include <vector>

namespace jx::package {

// GBK bytes of the version placeholder "版本".
inline constexpr std::string_view kVersionPlaceholderGbk = "\xB0\xE6\xB1\xBE";
// The same two characters in UTF-8 (folder names on disk).
inline constexpr std::string_view kVersionPlaceholder = "版本";

// Text between "<name>" and the next "</name>"; empty when the start tag is missing.
std::string field_text(std::string_view description, std::string_view name);
// Removes every "<![CDATA[" and "]]>".
std::string strip_cdata(std::string_view text);
// A field as the installer reads it: `Url` and `Summary` without CDATA markers.
std::string field(std::string_view description, std::string_view name);

// The `Name` attributes of Package/FileList's child elements, in document
// order; empty when the text is not XML.
std::vector<std::string> file_list(std::string_view description);

// Replaces every placeholder with the game version. The placeholder is looked
// for in GBK; a description written in UTF-8 has its UTF-8 form replaced.
// Returns true when anything was replaced.
bool replace_placeholder(std::string& description, std::string_view game_version);

struct Fields {
    std::string id, name, version, author, url, summary;
};
Fields read_fields(std::string_view description);

}  // namespace jx::package
