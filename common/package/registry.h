#pragma once
// The registry of installed plug-ins, game folder + res_jxw/list.xml: one
// `Package` record per plug-in under the root `jxwList`, in install order.
//
// Element text is kept as the bytes that came from the package description
// (GBK in practice) in both directions; nothing is transcoded. The file is
// written in the registry's exact layout (declaration, CRLF, one tab per
// level, the five predefined entities, empty-element form, no line break after
// the root's end tag), and every save is an atomic replace.
#include <cstddef>
#include <filesystem>
#include <memory>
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
    const pugi::xml_document& document() const { return doc_; }

private:
    pugi::xml_node record_node(int k) const;
    // Parses the file's bytes where they lie, without a copy: the document's
    // texts point into them, so they go after the document.
    bool load_owned(std::string bytes);

    std::unique_ptr<std::string> buffer_;
    pugi::xml_document doc_;
};

// The records of a registry held compactly, for readers that page through a
// large registry without keeping its parsed document: all records lie in one
// buffer, each text behind its length, and each record is found by its start.
// The texts are those record_of() gives (the first element of each field
// name, text and CDATA joined, bytes unchanged; the File texts in order).
// Indexes are 0-based.
class RecordTable {
public:
    enum class Field { Id, Type, Name, Version, Author, Url, Summary, Image };

    RecordTable() = default;
    // The record elements of the document in order; empty for an invalid one.
    explicit RecordTable(const Registry& reg);

    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    // Views into the table: valid while it lives. Empty past the end.
    std::string_view field(size_t k, Field f) const;
    std::string_view id(size_t k) const { return field(k, Field::Id); }
    size_t entry_count(size_t k) const;
    std::string_view entry(size_t k, size_t j) const;
    // The record as a Record (copies its texts).
    Record record(size_t k) const;
    // Bytes the table holds.
    size_t memory_bytes() const { return data_.capacity() + starts_.capacity() * sizeof(size_t); }

private:
    static constexpr size_t kFields = 8;
    // Text t of record k (its eight fields, then its File texts).
    std::string_view text(size_t k, size_t t) const;

    // Per record: its number of File texts, then each text as its length and
    // its bytes (lengths in 7-bit groups, low group first).
    std::string data_;
    std::vector<size_t> starts_;
};

// Serialises any document in the registry layout (also used for other files
// the box rewrites in the same form).
std::string serialize_document(const pugi::xml_document& doc);

}  // namespace jx::registry
