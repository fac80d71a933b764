#include "box/tools/mod_settings.h"

#include <pugixml.hpp>

#include <optional>

#include "site/http_client.h"
#include "common/fs/files.h"
#include "common/package/xml_path.h"
#include "common/text/codepage.h"

namespace jx::box::tools {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kModsFolder = "scripts/client/gui/mods/";
constexpr const char* kKeyNode = "mod_bwt/key_tundra";
constexpr const char* kShoutRoot = "settings.xml";
constexpr const char* kShoutNode = "settings.xml/message";

constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;

// A mod's setting file as it is on disk: its bytes, parsed where they lie.
// Element text is edited in place in those bytes, so everything else (the
// declaration, processing instructions, a DOCTYPE, entity references,
// comments, layout and the file's encoding) stays byte for byte.
struct SettingFile {
    enum class Encoding { Utf8, Gbk };
    std::string bytes;
    Encoding encoding = Encoding::Utf8;
    pugi::xml_document doc;
};

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The encoding the file declares. The parse runs over the bytes as they are
// (no transcoding, so positions stay those of the file): that is sound for
// UTF-8 and for GBK, whose second bytes never take the value of "<", ">",
// "&", "/", "=" or a quote. Other encodings are not edited.
std::optional<SettingFile::Encoding> declared_encoding(std::string_view bytes) {
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return SettingFile::Encoding::Utf8;
    if (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0' || static_cast<unsigned char>(bytes[0]) >= 0xFE))
        return std::nullopt;  // UTF-16 or UTF-32
    if (bytes.rfind("<?xml", 0) != 0) return SettingFile::Encoding::Utf8;
    const std::string_view decl = bytes.substr(0, bytes.find("?>"));
    const size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return SettingFile::Encoding::Utf8;
    const size_t q = decl.find_first_of("\"'", at);
    if (q == std::string_view::npos) return std::nullopt;
    const size_t e = decl.find(decl[q], q + 1);
    if (e == std::string_view::npos) return std::nullopt;
    const std::string name = lower_ascii(std::string(decl.substr(q + 1, e - q - 1)));
    if (name == "utf-8" || name == "utf8") return SettingFile::Encoding::Utf8;
    if (name == "gbk" || name == "gb2312" || name == "gb18030" || name == "cp936" || name == "windows-936" ||
        name == "x-gbk")
        return SettingFile::Encoding::Gbk;
    return std::nullopt;
}

bool load(const stdfs::path& file, SettingFile& out) {
    if (file.empty()) return false;
    auto bytes = fs::read_file(file);
    if (!bytes) return false;
    const auto enc = declared_encoding(*bytes);
    if (!enc) return false;
    out.bytes = std::move(*bytes);
    out.encoding = *enc;
    return out.doc.load_buffer(out.bytes.data(), out.bytes.size(), kParse, pugi::encoding_utf8);
}

std::string to_utf8(const SettingFile& f, std::string_view text) {
    return f.encoding == SettingFile::Encoding::Gbk ? gbk_to_utf8(text) : std::string(text);
}

// UTF-8 text as character data of the file: in its encoding, with the
// characters that would be read as markup written as entities.
std::string as_file_text(const SettingFile& f, std::string_view utf8) {
    std::string escaped;
    for (char c : utf8) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else escaped += c;
    }
    return f.encoding == SettingFile::Encoding::Gbk ? utf8_to_gbk(escaped) : escaped;
}

bool starts_at(std::string_view s, size_t pos, std::string_view what) { return s.substr(pos, what.size()) == what; }

// Where an element's content lies in the file's bytes: [begin, end), or, for
// an element written as "<name/>", the "/>" that closes it (empty_form).
struct ContentSpan {
    size_t begin = 0;
    size_t end = 0;
    bool empty_form = false;
};

// The span of an element that holds no child element (text, character
// data, comments and processing instructions only); nothing otherwise.
std::optional<ContentSpan> content_span(std::string_view bytes, pugi::xml_node node) {
    const std::string_view name = node.name();
    const ptrdiff_t off = node.offset_debug();
    if (off < 1 || static_cast<size_t>(off) >= bytes.size() || bytes[static_cast<size_t>(off) - 1] != '<' ||
        !starts_at(bytes, static_cast<size_t>(off), name))
        return std::nullopt;
    size_t i = static_cast<size_t>(off) + name.size();
    char quote = 0;
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (i >= bytes.size()) return std::nullopt;
    if (bytes[i - 1] == '/') return ContentSpan{i - 1, i + 1, true};
    ContentSpan span{i + 1, 0, false};
    size_t j = span.begin;
    while (true) {
        const size_t k = bytes.find('<', j);
        if (k == std::string_view::npos) return std::nullopt;
        size_t next = std::string_view::npos;
        if (starts_at(bytes, k, "<![CDATA[")) {
            next = bytes.find("]]>", k);
            if (next != std::string_view::npos) next += 3;
        } else if (starts_at(bytes, k, "<!--")) {
            next = bytes.find("-->", k);
            if (next != std::string_view::npos) next += 3;
        } else if (starts_at(bytes, k, "<?")) {
            next = bytes.find("?>", k);
            if (next != std::string_view::npos) next += 2;
        } else if (starts_at(bytes, k, "</")) {
            if (!starts_at(bytes, k + 2, name)) return std::nullopt;
            span.end = k;
            return span;
        } else {
            return std::nullopt;  // a child element
        }
        if (next == std::string_view::npos) return std::nullopt;
        j = next;
    }
}

// Replaces the content of `node` (selected by `path`) with `utf8` in the
// file's bytes and replaces the file at once. The result is parsed again and
// has to read back the new value before it is written.
bool set_text_in_place(SettingFile& f, const stdfs::path& file, std::string_view path, std::string_view utf8) {
    const pugi::xml_node node = xml::select(f.doc, path);
    if (!node) return false;
    const auto span = content_span(f.bytes, node);
    if (!span) return false;
    const std::string text = as_file_text(f, utf8);
    std::string out = f.bytes;
    if (span->empty_form)
        out.replace(span->begin, span->end - span->begin, ">" + text + "</" + std::string(node.name()) + ">");
    else
        out.replace(span->begin, span->end - span->begin, text);

    SettingFile check;
    check.bytes = out;
    check.encoding = f.encoding;
    if (!check.doc.load_buffer(check.bytes.data(), check.bytes.size(), kParse, pugi::encoding_utf8)) return false;
    if (to_utf8(check, xml::select(check.doc, path).child_value()) != utf8) return false;
    return fs::write_file_atomic(file, out);
}

// Adds "<name></name>" as the last child of the root, just before the root's
// end tag, so that set_text_in_place() can fill it.
bool add_last_child(SettingFile& f, std::string_view name) {
    const pugi::xml_node root = f.doc.document_element();
    const std::string root_name = root.name();
    const std::string element = "<" + std::string(name) + "></" + std::string(name) + ">";
    std::string out = f.bytes;
    size_t at = out.rfind("</" + root_name);
    if (at != std::string::npos && static_cast<ptrdiff_t>(at) > root.offset_debug()) {
        out.insert(at, element);
    } else {
        // The root in the empty-element form.
        const ptrdiff_t off = root.offset_debug();
        const size_t close = off > 0 ? out.find("/>", static_cast<size_t>(off)) : std::string::npos;
        if (close == std::string::npos) return false;
        out.replace(close, 2, ">" + element + "</" + root_name + ">");
    }
    f.bytes = std::move(out);
    return f.doc.load_buffer(f.bytes.data(), f.bytes.size(), kParse, pugi::encoding_utf8);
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
    SettingFile f;
    if (!load(file, f)) return {};
    return to_utf8(f, xml::select(f.doc, kKeyNode).child_value());
}

bool write_grass_key(const stdfs::path& file, std::string_view key) {
    SettingFile f;
    if (!load(file, f)) return false;
    return set_text_in_place(f, file, kKeyNode, key);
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
    SettingFile f;
    if (!load(file, f)) return std::nullopt;
    return to_utf8(f, xml::select(f.doc, kShoutNode).child_value());
}

bool write_shout_text(const stdfs::path& file, std::string_view text) {
    SettingFile f;
    if (!load(file, f)) return false;
    const pugi::xml_node root = f.doc.document_element();
    if (!root || std::string_view(root.name()) != kShoutRoot) return false;
    if (!xml::select(f.doc, kShoutNode) && !add_last_child(f, "message")) return false;
    return set_text_in_place(f, file, kShoutNode, shout_message_for(text));
}

}  // namespace jx::box::tools
