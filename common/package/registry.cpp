/*
 * Reads, edits and writes the plug-in registry document, and offers a compact read-only copy of
 * its records. Registry::open reads res_jxw/list.xml through an fs::Beneath on the game folder,
 * and load_owned parses those bytes in place, so doc_ keeps pointing into buffer_ for as long as
 * it lives. The record accessors use 1-based indexes over the root's children. save and
 * serialize_document build the output text by hand in one fixed layout. RecordTable copies every
 * record's texts into one length-prefixed buffer in two passes, so a reader can drop the parsed
 * document and still look records up by a 0-based index.
 */
#include "common/package/registry.h"

#include <algorithm>

#include "common/fs/beneath.h"
#include "common/fs/files.h"
#include "common/package/xml_path.h"

namespace jx::registry {

namespace {

// Element text passes through as it is: no end-of-line normalisation, and an
// element whose only content is blanks keeps them.
constexpr unsigned kParseFlags = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

// The order in which append writes a record's fields and for_each_text reads them back;
// RecordTable's Field values and kFields follow it, so Field::Id is text 0 and Field::Image is
// text 7.
const char* const kFieldOrder[] = {"ID", "Type", "Name", "Version", "Author", "Url", "Summary", "Image"};

// Only the five predefined characters become entities; every other byte is copied unchanged, high
// bytes included, so GBK text passes through both attribute values and element text.
void escape_into(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
}

// Each element starts on a new line after CRLF, indented by one tab per level; the root (level 0)
// goes directly after the declaration. Text and CDATA go out as one escaped run before the child
// elements, and non-element children such as comments are dropped. An element with no children and
// no text takes the empty-element form, so <Url></Url> is written as <Url/>.
void write_element(std::string& out, pugi::xml_node node, int level) {
    out += "\r\n";
    out.append(static_cast<size_t>(level), '\t');
    out += '<';
    out += node.name();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        escape_into(out, a.value());
        out += '"';
    }
    const bool has_children = xml::child_count(node) > 0;
    std::string text = element_text(node);
    // Stray text beside child elements would keep the line breaks and tabs
    // this writer puts before each child, and grow by them at every save: its
    // trailing blanks are layout, not content.
    if (has_children) text.erase(text.find_last_not_of(" \t\r\n") + 1);
    // When the text beside children was all blanks, find_last_not_of gives npos, npos + 1 wraps to
    // 0 and the erase empties it. Only a childless element can collapse to "/>": a parent always
    // gets a separate end tag.
    if (!has_children && text.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    escape_into(out, text);
    // A parent's end tag goes on its own line at the parent's indent, after its last child.
    if (has_children) {
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) write_element(out, c, level + 1);
        out += "\r\n";
        out.append(static_cast<size_t>(level), '\t');
    }
    out += "</";
    out += node.name();
    out += '>';
}

// An empty value adds no text node, so the element serialises in empty form and element_text reads
// it back as "".
void set_text(pugi::xml_node node, const std::string& text) {
    if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

}  // namespace

// No line break follows the root's end tag. A document without a root gives the declaration alone.
std::string serialize_document(const pugi::xml_document& doc) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (pugi::xml_node root = doc.document_element()) write_element(out, root, 0);
    return out;
}

constexpr const char* kRegistryFolder = "res_jxw";
constexpr const char* kRegistryEntry = "res_jxw/list.xml";

// Resolved without case by path; open and save reach the same file through fs::Beneath via
// kRegistryEntry instead.
std::filesystem::path registry_path(const std::filesystem::path& game_folder) {
    return fs::resolve_nocase(game_folder, "res_jxw/list.xml");
}

// Text and CDATA children are joined in document order; child elements and comments are skipped,
// so <ID>a<!--x-->b</ID> gives "ab".
std::string element_text(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return text;
}

std::filesystem::path images_folder(const std::filesystem::path& game_folder) {
    return fs::resolve_nocase(game_folder, "res_jxw/images");
}

// Bytes 0x80 and above are allowed, so GBK names pass; "1.0" is plain, while "a/b", "..", and text
// holding a tab or DEL are not.
bool is_plain_version(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (char c : version) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// Any type other than "0", an empty one included, leads below res_mods; with a version that is not
// plain, "res_mods/" + "" resolves to res_mods itself.
std::filesystem::path base_folder(const std::filesystem::path& game_folder, const std::string& type,
                                  const std::string& game_version) {
    if (type == "0") return game_folder;
    // A version that is not one plain component would lead out of res_mods.
    const std::string version = is_plain_version(game_version) ? game_version : std::string();
    return fs::resolve_nocase(game_folder, "res_mods/" + version);
}

Registry::OpenResult Registry::open(const std::filesystem::path& game_folder, bool create_when_missing) {
    // Both are reset first, so every return other than Opened or Created leaves a document with no
    // root, which valid() reports as false.
    doc_.reset();
    buffer_.reset();
    // Read beneath the game folder, never through a link: other users may
    // write a shared game folder, and a link at res_jxw or list.xml would
    // make this read (and the save after it) work on files elsewhere.
    fs::Beneath game(game_folder);
    // A game folder that cannot be opened counts as Missing; with create_when_missing the res_jxw
    // folder is then made by path, and the document exists only in memory until saved.
    const auto kind = game.valid() ? game.kind(kRegistryEntry) : std::optional(fs::Beneath::Kind::Missing);
    if (kind == fs::Beneath::Kind::Missing) {
        if (!create_when_missing) return OpenResult::Missing;
        if (game.valid()) game.create_folders(kRegistryFolder);
        else fs::create_folder_path(game_folder / kRegistryFolder);
        doc_.append_child("jxwList");
        return OpenResult::Created;
    }
    // A folder or any other non-file at list.xml is Unreadable rather than Missing, so no fresh
    // document replaces it here.
    if (kind != fs::Beneath::Kind::File) return OpenResult::Unreadable;
    const auto entry = game.locate(kRegistryEntry);
    auto bytes = entry ? game.read(*entry) : std::nullopt;
    if (!bytes || !load_owned(std::move(*bytes))) return OpenResult::Unreadable;
    return OpenResult::Opened;
}

bool Registry::load_owned(std::string bytes) {
    // The old document goes before its buffer is replaced, so no node still points into freed
    // bytes. On a parse error, or a well-formed file whose root is not jxwList, both are dropped
    // and false is returned.
    doc_.reset();
    buffer_ = std::make_unique<std::string>(std::move(bytes));
    // The declaration says UTF-8 but the text is whatever the descriptions
    // held (GBK): read the bytes as they are, without transcoding. The parse
    // works in the buffer itself, which lives as long as the document.
    pugi::xml_parse_result r =
        doc_.load_buffer_inplace(buffer_->data(), buffer_->size(), kParseFlags, pugi::encoding_utf8);
    if (!r || !valid()) {
        doc_.reset();
        buffer_.reset();
        return false;
    }
    return true;
}

bool Registry::load(std::string_view bytes) { return load_owned(std::string(bytes)); }

// Only the root's name is checked; the records and their fields are not.
bool Registry::valid() const {
    pugi::xml_node root = doc_.document_element();
    return root && std::string_view(root.name()) == "jxwList";
}

int Registry::count() const { return valid() ? xml::child_count(doc_.document_element()) : 0; }

pugi::xml_node Registry::record_node(int k) const {
    // On an invalid document a null node results, which field, file_entry, entry_count and remove
    // turn into "", 0 or false.
    if (!valid()) return {};
    return xml::nth_child(doc_.document_element(), k);
}

// Reads only the first child element of that name.
std::string Registry::field(int k, const char* name) const {
    pugi::xml_node r = record_node(k);
    return r ? element_text(r.child(name)) : std::string();
}

std::string Registry::file_entry(int k, int j) const {
    pugi::xml_node r = record_node(k);
    return r ? element_text(xml::nth_child(r.child("FileList"), j)) : std::string();
}

int Registry::entry_count(int k) const {
    pugi::xml_node r = record_node(k);
    return r ? xml::child_count(r.child("FileList")) : 0;
}

// Compares IDs in index order, so with duplicates the earliest record wins.
std::optional<int> Registry::find(const std::string& id) const {
    const int n = count();
    for (int k = 1; k <= n; ++k)
        if (field(k, "ID") == id) return k;
    return std::nullopt;
}

// Later records each move down by one, so any index taken before the call names the following
// record afterwards.
bool Registry::remove(int k) {
    pugi::xml_node r = record_node(k);
    return r && doc_.document_element().remove_child(r);
}

// All eight fields and the FileList are always written, empty ones in empty form. Because the new
// record is the last child, count() is its index.
int Registry::append(const Record& rec) {
    if (!valid()) return 0;
    pugi::xml_node p = doc_.document_element().append_child("Package");
    const std::string* values[] = {&rec.id, &rec.type, &rec.name, &rec.version,
                                   &rec.author, &rec.url, &rec.summary, &rec.image};
    for (size_t i = 0; i < std::size(kFieldOrder); ++i) set_text(p.append_child(kFieldOrder[i]), *values[i]);
    pugi::xml_node list = p.append_child("FileList");
    for (const auto& f : rec.files) set_text(list.append_child("File"), f);
    return count();
}

// Gives an empty Record when k names no record.
Record Registry::record(int k) const {
    Record r;
    r.id = field(k, "ID");
    r.type = field(k, "Type");
    r.name = field(k, "Name");
    r.version = field(k, "Version");
    r.author = field(k, "Author");
    r.url = field(k, "Url");
    r.summary = field(k, "Summary");
    r.image = field(k, "Image");
    const int n = entry_count(k);
    for (int j = 1; j <= n; ++j) r.files.push_back(file_entry(k, j));
    return r;
}

namespace {

// Calls `piece` for each text and CDATA child of an element, in order.
template <class F>
void for_each_piece(pugi::xml_node node, F&& piece) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) piece(std::string_view(c.value()));
}

// Calls `text` for each text of a record, as record_of() reads them: the
// eight fields, then the File texts.
template <class F>
void for_each_text(pugi::xml_node package, F&& text) {
    for (const char* name : kFieldOrder) text(package.child(name));
    for (pugi::xml_node f = package.child("FileList").first_child(); f; f = f.next_sibling())
        if (f.type() == pugi::node_element) text(f);
}

// The byte count put_number writes: 127 takes 1 byte, 128 takes 2, 16384 takes 3.
size_t number_size(size_t n) {
    size_t bytes = 1;
    for (; n >= 0x80; n >>= 7) ++bytes;
    return bytes;
}

// The low 7-bit group comes first, and every byte but the last has its high bit set: 300 (0x12C)
// is written as 0xAC, then 0x02.
void put_number(std::string& out, size_t n) {
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    out.push_back(static_cast<char>(n));
}

// Reads a number written by put_number at `at`, moving `at` past it.
size_t take_number(std::string_view data, size_t& at) {
    // When data ends on a byte whose high bit is still set, the bits read so far are returned.
    size_t n = 0;
    for (unsigned shift = 0; at < data.size(); shift += 7) {
        const auto b = static_cast<unsigned char>(data[at++]);
        n |= static_cast<size_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    return n;
}

// The length element_text would give, summed without building the string.
size_t text_size(pugi::xml_node e) {
    size_t n = 0;
    for_each_piece(e, [&](std::string_view piece) { n += piece.size(); });
    return n;
}

// Counts the element children of FileList, as record_of does, skipping text and comments.
size_t file_count(pugi::xml_node package) {
    size_t n = 0;
    for (pugi::xml_node f = package.child("FileList").first_child(); f; f = f.next_sibling())
        if (f.type() == pugi::node_element) ++n;
    return n;
}

}  // namespace

// Two passes over the same nodes: the first sums the byte total with number_size, the second
// writes. Both must visit the same texts in the same order, or the reserve misses. A record with
// no files and eight empty fields takes 9 bytes: a 0 file count, then eight 0 lengths.
RecordTable::RecordTable(const Registry& reg) {
    if (!reg.valid()) return;
    const pugi::xml_node root = reg.document().document_element();
    // First the sizes, so that each buffer is allocated once and to size: a
    // large registry then leaves no grown-and-dropped copies behind.
    size_t records = 0, bytes = 0;
    for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) {
        if (p.type() != pugi::node_element) continue;
        ++records;
        bytes += number_size(file_count(p));
        for_each_text(p, [&](pugi::xml_node e) {
            const size_t n = text_size(e);
            bytes += number_size(n) + n;
        });
    }
    data_.reserve(bytes);
    starts_.reserve(records);
    for (pugi::xml_node p = root.first_child(); p; p = p.next_sibling()) {
        if (p.type() != pugi::node_element) continue;
        starts_.push_back(data_.size());
        put_number(data_, file_count(p));
        for_each_text(p, [&](pugi::xml_node e) {
            put_number(data_, text_size(e));
            for_each_piece(e, [&](std::string_view piece) { data_.append(piece); });
        });
    }
}

// k is not checked here; callers must check it. Skips the file count, then t texts by adding each
// length to at: for t = 2 (Name), ID and Type are skipped. The std::min keeps an offset past the
// end from throwing.
std::string_view RecordTable::text(size_t k, size_t t) const {
    const std::string_view data(data_);
    size_t at = starts_[k];
    take_number(data, at);
    for (size_t i = 0; i < t; ++i) at += take_number(data, at);
    const size_t n = take_number(data, at);
    return data.substr(std::min(at, data.size()), n);
}

std::string_view RecordTable::field(size_t k, Field f) const {
    if (k >= size()) return {};
    return text(k, static_cast<size_t>(f));
}

size_t RecordTable::entry_count(size_t k) const {
    if (k >= size()) return 0;
    size_t at = starts_[k];
    return take_number(data_, at);
}

// File j is text kFields + j, after the eight fields; entry_count is 0 for a k past the end, so
// that case returns empty too.
std::string_view RecordTable::entry(size_t k, size_t j) const {
    if (j >= entry_count(k)) return {};
    return text(k, kFields + j);
}

// Reads the record front to back in one pass; calling text() for each would rescan from the
// record's start every time.
Record RecordTable::record(size_t k) const {
    Record r;
    if (k >= size()) return r;
    const std::string_view data(data_);
    size_t at = starts_[k];
    const size_t files = take_number(data, at);
    auto next = [&] {
        const size_t n = take_number(data, at);
        const std::string_view t = data.substr(std::min(at, data.size()), n);
        at += n;
        return std::string(t);
    };
    std::string* fields[] = {&r.id, &r.type, &r.name, &r.version, &r.author, &r.url, &r.summary, &r.image};
    for (std::string* f : fields) *f = next();
    r.files.reserve(files);
    for (size_t j = 0; j < files; ++j) r.files.push_back(next());
    return r;
}

std::string Registry::serialize() const { return serialize_document(doc_); }

// The located entry may differ in case, such as "RES_JXW/list.xml", so the folder to flush is cut
// from it rather than taken from kRegistryFolder. The result of sync_folder is not checked: save
// returns true once the write succeeded.
bool Registry::save(const std::filesystem::path& game_folder) const {
    if (!valid()) return false;
    fs::Beneath game(game_folder);
    if (!game.valid() || !game.create_folders(kRegistryFolder)) return false;
    const auto entry = game.locate(kRegistryEntry);
    if (!entry || !game.write(*entry, serialize(), fs::Beneath::Flush::Yes)) return false;
    // The rename lasts once the folder is flushed.
    game.sync_folder(entry->substr(0, entry->rfind('/')));
    return true;
}

// Writes by path with fs::write_file_atomic, not beneath the game folder, and flushes no folder
// afterwards.
bool Registry::save_to(const std::filesystem::path& file) const {
    if (!valid()) return false;
    return fs::write_file_atomic(file, serialize());
}

}  // namespace jx::registry
