#include "box/tools/mod_settings.h"

#include <pugixml.hpp>

#include <sstream>

#include "box/site/http_client.h"
#include "common/fs/files.h"
#include "common/package/xml_path.h"

namespace jx::box::tools {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kModsFolder = "scripts/client/gui/mods/";
constexpr const char* kKeyNode = "mod_bwt/key_tundra";
constexpr const char* kShoutRoot = "settings.xml";
constexpr const char* kShoutNode = "settings.xml/message";

constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;

bool load(const stdfs::path& file, pugi::xml_document& doc) {
    if (file.empty()) return false;
    const auto bytes = fs::read_file(file);
    if (!bytes) return false;
    return doc.load_buffer(bytes->data(), bytes->size(), kParse, pugi::encoding_utf8);
}

// The document with a declaration naming UTF-8, replacing the file at once.
bool save(pugi::xml_document& doc, const stdfs::path& file) {
    for (pugi::xml_node n = doc.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (n.type() == pugi::node_declaration) doc.remove_child(n);
        n = next;
    }
    pugi::xml_node decl = doc.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return fs::write_file_atomic(file, out.str());
}

struct ShoutForm {
    const char* start;
    const char* end;
};
constexpr ShoutForm kShoutForms[3] = {
    {"我在{cell}亮了！", "—Tarvel盒子"},
    {"我在{cell}亮了！【", "】Tarvel盒子"},
    {"我在{cell}", "__Tarvel盒子"},
};

}  // namespace

stdfs::path grass_key_file(const stdfs::path& mod_folder) {
    if (mod_folder.empty()) return {};
    return fs::resolve_nocase(mod_folder, std::string(kModsFolder) + "mod_bwt.xml");
}

stdfs::path shout_file(const stdfs::path& mod_folder) {
    if (mod_folder.empty()) return {};
    return fs::resolve_nocase(mod_folder, std::string(kModsFolder) + "mod_observed.xml");
}

std::string read_grass_key(const stdfs::path& file) {
    pugi::xml_document doc;
    if (!load(file, doc)) return {};
    return xml::select(doc, kKeyNode).child_value();
}

bool write_grass_key(const stdfs::path& file, std::string_view key) {
    pugi::xml_document doc;
    if (!load(file, doc)) return false;
    pugi::xml_node node = xml::select(doc, kKeyNode);
    if (!node) return false;
    if (!node.text().set(std::string(key).c_str())) return false;
    return save(doc, file);
}

std::string shout_text_of(std::string_view message) {
    for (const ShoutForm& f : kShoutForms) {
        std::string text = site::text_between(message, f.start, f.end, 1, true);
        if (!text.empty()) return text;
    }
    return {};
}

std::string shout_message_for(std::string_view text) {
    return std::string(kShoutForms[2].start) + std::string(text) + kShoutForms[2].end;
}

std::optional<std::string> read_shout_message(const stdfs::path& file) {
    pugi::xml_document doc;
    if (!load(file, doc)) return std::nullopt;
    return std::string(xml::select(doc, kShoutNode).child_value());
}

bool write_shout_text(const stdfs::path& file, std::string_view text) {
    pugi::xml_document doc;
    if (!load(file, doc)) return false;
    pugi::xml_node root = doc.document_element();
    if (!root || std::string_view(root.name()) != kShoutRoot) return false;
    pugi::xml_node node = xml::select(doc, kShoutNode);
    if (!node) node = root.append_child("message");
    if (!node.text().set(shout_message_for(text).c_str())) return false;
    return save(doc, file);
}

}  // namespace jx::box::tools
