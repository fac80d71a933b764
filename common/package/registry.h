#pragma once
// The registry of installed plug-ins, game folder + res_jxw/list.xml: one
// `Package` record per plug-in under the root `jxwList`, in install order.
//
// Element text is kept as the bytes that came from the package description
// (GBK in practice) in both directions; nothing is transcoded. The file is
// written in the registry's exact layout (declaration, CRLF, one tab per
// level, the five predefined entities, empty-element form, no line break after
// the root's end tag), and every save is an atomic replace.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace jx::registry {

// A record's fields in the order they are written.
struct Record {
    std::string id;
    std::string type;  // "0" own package, "1" foreign package, or another number
    std::string name;
    std::string version;  // game version at install time
    std::string author;
    std::string url;
    std::string summary;
    std::string image;  // full path of the picture
    std::vector<std::string> files;
};

inline constexpr const char* kBlockMarker = "_bak";

// game folder + res_jxw/list.xml
std::filesystem::path registry_path(const std::filesystem::path& game_folder);
// The text of an element as the registry keeps it: its text and CDATA
// children joined, bytes unchanged.
std::string element_text(pugi::xml_node node);

// game folder + res_jxw/images
std::filesystem::path images_folder(const std::filesystem::path& game_folder);

// A game version names one folder below res_mods and mods: it must be one
// plain path component. Empty, ".", "..", and text holding "/", "\\", NUL or
// control characters are not plain; such a version counts as missing.
bool is_plain_version(std::string_view version);

// Base folder of a record's entries: the game folder for type "0", otherwise
// game folder + res_mods/<current game version>/ (res_mods/ itself when the
// version is not plain).
std::filesystem::path base_folder(const std::filesystem::path& game_folder, const std::string& type,
                                  const std::string& game_version);

class Registry {
public:
    enum class OpenResult { Opened, Created, Missing, Unreadable };

    // Opens game folder + res_jxw/list.xml. With create_when_missing (the
    // installer) a missing file starts a new document holding the root alone,
    // after creating the res_jxw folder.
    OpenResult open(const std::filesystem::path& game_folder, bool create_when_missing);
    // Parses registry bytes (tests, and callers holding the file).
    bool load(std::string_view bytes);

    // False when the document has no root `jxwList` (an unreadable file): the
    // operations then find nothing, add nothing and save nothing.
    bool valid() const;

    int count() const;
    std::string field(int k, const char* name) const;
    std::string file_entry(int k, int j) const;
    int entry_count(int k) const;
    // 1-based index of the first record whose ID equals `id` byte for byte.
    std::optional<int> find(const std::string& id) const;
    bool remove(int k);
    // Appends a record as the last child; returns its index (0 when invalid).
    int append(const Record& r);
    Record record(int k) const;

    // The whole document in the registry layout.
    std::string serialize() const;
    // Writes game folder + res_jxw/list.xml atomically. False when the document
    // is invalid or the write failed.
    bool save(const std::filesystem::path& game_folder) const;
    bool save_to(const std::filesystem::path& file) const;

    pugi::xml_document& document() { return doc_; }

private:
    pugi::xml_node record_node(int k) const;
    pugi::xml_document doc_;
};

// Serialises any document in the registry layout (also used for other files
// the box rewrites in the same form).
std::string serialize_document(const pugi::xml_document& doc);

}  // namespace jx::registry
