#include "common/package/registry.h"

#include "common/fs/beneath.h"
#include "common/fs/files.h"
#include "common/package/xml_path.h"

namespace jx::registry {

namespace {

// Element text passes through as it is: no end-of-line normalisation, and an
// element whose only content is blanks keeps them.
constexpr unsigned kParseFlags = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

const char* const kFieldOrder[] = {"ID", "Type", "Name", "Version", "Author", "Url", "Summary", "Image"};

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
    if (!has_children && text.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    escape_into(out, text);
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

void set_text(pugi::xml_node node, const std::string& text) {
    if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

}  // namespace

std::string serialize_document(const pugi::xml_document& doc) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (pugi::xml_node root = doc.document_element()) write_element(out, root, 0);
    return out;
}

constexpr const char* kRegistryFolder = "res_jxw";
constexpr const char* kRegistryEntry = "res_jxw/list.xml";

std::filesystem::path registry_path(const std::filesystem::path& game_folder) {
    return fs::resolve_nocase(game_folder, "res_jxw/list.xml");
}

std::string element_text(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return text;
}

std::filesystem::path images_folder(const std::filesystem::path& game_folder) {
    return fs::resolve_nocase(game_folder, "res_jxw/images");
}

bool is_plain_version(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    for (char c : version) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::filesystem::path base_folder(const std::filesystem::path& game_folder, const std::string& type,
                                  const std::string& game_version) {
    if (type == "0") return game_folder;
    // A version that is not one plain component would lead out of res_mods.
    const std::string version = is_plain_version(game_version) ? game_version : std::string();
    return fs::resolve_nocase(game_folder, "res_mods/" + version);
}

Registry::OpenResult Registry::open(const std::filesystem::path& game_folder, bool create_when_missing) {
    doc_.reset();
    // Read beneath the game folder, never through a link: other users may
    // write a shared game folder, and a link at res_jxw or list.xml would
    // make this read (and the save after it) work on files elsewhere.
    fs::Beneath game(game_folder);
    const auto kind = game.valid() ? game.kind(kRegistryEntry) : std::optional(fs::Beneath::Kind::Missing);
    if (kind == fs::Beneath::Kind::Missing) {
        if (!create_when_missing) return OpenResult::Missing;
        if (game.valid()) game.create_folders(kRegistryFolder);
        else fs::create_folder_path(game_folder / kRegistryFolder);
        doc_.append_child("jxwList");
        return OpenResult::Created;
    }
    if (kind != fs::Beneath::Kind::File) return OpenResult::Unreadable;
    const auto entry = game.locate(kRegistryEntry);
    const auto bytes = entry ? game.read(*entry) : std::nullopt;
    if (!bytes || !load(*bytes)) return OpenResult::Unreadable;
    return OpenResult::Opened;
}

bool Registry::load(std::string_view bytes) {
    doc_.reset();
    // The declaration says UTF-8 but the text is whatever the descriptions
    // held (GBK): read the bytes as they are, without transcoding.
    pugi::xml_parse_result r = doc_.load_buffer(bytes.data(), bytes.size(), kParseFlags, pugi::encoding_utf8);
    if (!r || !valid()) {
        doc_.reset();
        return false;
    }
    return true;
}

bool Registry::valid() const {
    pugi::xml_node root = doc_.document_element();
    return root && std::string_view(root.name()) == "jxwList";
}

int Registry::count() const { return valid() ? xml::child_count(doc_.document_element()) : 0; }

pugi::xml_node Registry::record_node(int k) const {
    if (!valid()) return {};
    return xml::nth_child(doc_.document_element(), k);
}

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

std::optional<int> Registry::find(const std::string& id) const {
    const int n = count();
    for (int k = 1; k <= n; ++k)
        if (field(k, "ID") == id) return k;
    return std::nullopt;
}

bool Registry::remove(int k) {
    pugi::xml_node r = record_node(k);
    return r && doc_.document_element().remove_child(r);
}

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

std::string Registry::serialize() const { return serialize_document(doc_); }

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

bool Registry::save_to(const std::filesystem::path& file) const {
    if (!valid()) return false;
    return fs::write_file_atomic(file, serialize());
}

}  // namespace jx::registry
