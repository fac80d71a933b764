/*
 * Helpers around the registry: a locked cycle of open, change and save, a rename that never
 * replaces its target, walks over record elements, and checks that turn registry texts into paths.
 * edit_registry holds the RegistryLock from before the open until after the save, so the change
 * works on the document as it is on disk. record_file and record_image convert stored texts with
 * legacy_to_utf8 and refuse any path whose folders leave the base, whether by name or through a
 * symbolic link.
 */
#include "common/package/registry_edit.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/fs/files.h"
#include "common/package/registry_lock.h"
#include "common/text/codepage.h"

namespace jx::registry {

namespace stdfs = std::filesystem;

EditResult edit_registry(const stdfs::path& game_folder, const std::function<bool(Registry&)>& change) {
    // Held until the function returns, across the open, the change and the save.
    RegistryLock lock(game_folder);
    Registry reg;
    switch (reg.open(game_folder, false)) {
    case Registry::OpenResult::Missing:
        return EditResult::Missing;
    case Registry::OpenResult::Unreadable:
        return EditResult::Unreadable;
    default:
        break;
    }
    // When change returns false, nothing is written, even if it altered the document.
    if (!change(reg)) return EditResult::Unchanged;
    return reg.save(game_folder) ? EditResult::Saved : EditResult::SaveFailed;
}

bool rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    // A missing source gives false before any rename; symlink_status does not follow links, so a
    // dangling link still counts as present.
    if (!stdfs::exists(stdfs::symlink_status(from, ec))) return false;
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only EINVAL or ENOSYS, meaning the flag or the call is not supported there, fall through to
    // the link-and-unlink way; any other error, such as an existing target, is final.
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // No RENAME_NOREPLACE here: a hard link fails when the target exists,
    // then the old name goes. Folders cannot be linked; they are refused.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // If the old name cannot be removed, the new link is removed again, so only the source name is
    // left.
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

std::vector<pugi::xml_node> record_nodes(Registry& reg) {
    std::vector<pugi::xml_node> out;
    if (!reg.valid()) return out;
    // Only element children of the root are taken, in document order; the result is empty for an
    // invalid registry.
    for (pugi::xml_node p = reg.document().document_element().first_child(); p; p = p.next_sibling())
        if (p.type() == pugi::node_element) out.push_back(p);
    return out;
}

std::string id_of(pugi::xml_node package) { return element_text(package.child("ID")); }

Record record_of(pugi::xml_node p) {
    Record r;
    r.id = element_text(p.child("ID"));
    r.type = element_text(p.child("Type"));
    r.name = element_text(p.child("Name"));
    r.version = element_text(p.child("Version"));
    r.author = element_text(p.child("Author"));
    r.url = element_text(p.child("Url"));
    r.summary = element_text(p.child("Summary"));
    r.image = element_text(p.child("Image"));
    // Any element child of FileList counts as a file, whatever its name.
    for (pugi::xml_node f = p.child("FileList").first_child(); f; f = f.next_sibling())
        if (f.type() == pugi::node_element) r.files.push_back(element_text(f));
    return r;
}

std::vector<Record> all_records(Registry& reg) {
    std::vector<Record> out;
    for (pugi::xml_node p : record_nodes(reg)) out.push_back(record_of(p));
    return out;
}

namespace {

// The components of `p` below `root`, empty when `p` is not below it.
std::vector<std::string> components_below(const stdfs::path& root, const stdfs::path& p) {
    std::vector<std::string> out;
    // Both paths are normalised lexically, with no links resolved. Root /g and /g/res_jxw/x give
    // {"res_jxw", "x"}; /h/x starts with "..", so it gives {}. A path equal to the root also gives
    // {}.
    const stdfs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    for (const auto& c : rel) {
        const std::string s = c.string();
        if (s == "..") return {};
        if (!s.empty() && s != ".") out.push_back(s);
    }
    return out;
}

bool same_name_nocase(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Lexical only: a p equal to the game folder is not inside it, and res_jxw matches in any case.
bool in_registry_folder(const stdfs::path& game_folder, const stdfs::path& p) {
    const auto parts = components_below(game_folder, p);
    return !parts.empty() && same_name_nocase(parts.front(), "res_jxw");
}

bool in_mod_folders(const stdfs::path& game_folder, const stdfs::path& p) {
    const auto parts = components_below(game_folder, p);
    // At least two parts are needed, so /g/res_mods/1.0 counts but /g/mods alone does not.
    return parts.size() >= 2 && (same_name_nocase(parts.front(), "res_mods") || same_name_nocase(parts.front(), "mods"));
}

bool leaves_folder(const stdfs::path& root, const stdfs::path& p) {
    const stdfs::path r = root.lexically_normal();
    const stdfs::path n = p.lexically_normal();
    auto ri = r.begin(), ni = n.begin();
    // Every component of the normalised root must match, in order; a p that is shorter or differs
    // anywhere leaves it.
    for (; ri != r.end(); ++ri, ++ni) {
        if (ri->empty()) continue;  // trailing separator of the root
        if (ni == n.end() || *ri != *ni) return true;
    }
    // Each component below the root is checked with lstat, /g/a and then /g/a/b for /g/a/b. A
    // component that does not exist is not a link, so a path not yet created counts as inside.
    stdfs::path cur = r;
    for (; ni != n.end(); ++ni) {
        if (ni->empty()) continue;
        cur /= *ni;
        std::error_code ec;
        if (stdfs::is_symlink(stdfs::symlink_status(cur, ec))) return true;
    }
    return false;
}

std::optional<stdfs::path> record_file(const stdfs::path& base, std::string_view entry) {
    const std::string name = legacy_to_utf8(entry);
    // The same check runs on the converted name as on the stored bytes.
    if (!fs::is_safe_relative(name)) return std::nullopt;
    const stdfs::path p = fs::resolve_nocase(base, name);
    // Every folder on the way must be a real folder below the base.
    if (leaves_folder(base, p.parent_path())) return std::nullopt;
    return p;
}

std::optional<stdfs::path> record_image(const stdfs::path& game_folder, std::string_view image) {
    const stdfs::path images = images_folder(game_folder).lexically_normal();
    const stdfs::path p = stdfs::path(legacy_to_utf8(image)).lexically_normal();
    // The image must lie directly in the images folder, compared after lexical normalisation, so
    // an image in a subfolder of images is refused.
    if (p.parent_path() != images || !p.has_filename()) return std::nullopt;
    if (leaves_folder(game_folder, images)) return std::nullopt;
    return p;
}

}  // namespace jx::registry
