#pragma once
// A test's own world for the plug-in area: a game folder with its registry,
// a program folder, HOME (with its trash) and TMPDIR under one temporary
// folder; helpers to write registries and files.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "box/plugins/plugin_ops.h"
#include "common/package/registry.h"
#include "common/platform/paths.h"
#include "tests/support/isolated_home.h"
#include "tests/support/temp_dir.h"

namespace jxtest {

namespace stdfs = std::filesystem;

inline const std::string kVersion = "1.24.0.0";

struct PluginWorld {
    IsolatedHome isolated;  // HOME, XDG folders, TMPDIR and the program folder
    const TempDir& dir = isolated.dir();
    stdfs::path game = dir.path() / "game";
    stdfs::path program = isolated.program();
    stdfs::path home = isolated.home();

    PluginWorld() {
        stdfs::create_directories(game / "res_mods" / kVersion);
        stdfs::create_directories(home / ".local" / "share");
    }
    void set(const std::string& name, const std::string& value) { isolated.set(name, value); }

    jx::box::plugins::Place place() const { return {game, kVersion}; }
    stdfs::path registry_file() const { return game / "res_jxw" / "list.xml"; }
    stdfs::path mods() const { return game / "res_mods" / kVersion; }
    stdfs::path trash_files() const { return home / ".local" / "share" / "Trash" / "files"; }

    // A record of an own package (type "0") whose entries are below the game
    // folder; `url` empty or an address; its picture file is written.
    jx::registry::Record record(const std::string& id, const std::vector<std::string>& files,
                                const std::string& author = "2024-05-01", const std::string& url = {},
                                const std::string& type = "0") const {
        jx::registry::Record r;
        r.id = id;
        r.type = type;
        r.name = "插件" + id;
        r.version = kVersion;
        r.author = author;
        r.url = url;
        r.summary = "简介" + id;
        r.image = (game / "res_jxw" / "images" / (id + ".jpg")).string();
        r.files = files;
        return r;
    }

    void write_registry(const std::vector<jx::registry::Record>& records) const {
        jx::registry::Registry reg;
        reg.load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><jxwList/>");
        for (const auto& r : records) {
            reg.append(r);
            write_bytes(stdfs::path(r.image), "jpeg of " + r.id);
        }
        stdfs::create_directories(registry_file().parent_path());
        reg.save(game);
    }

    std::vector<std::string> registry_ids() const {
        jx::registry::Registry reg;
        reg.open(game, false);
        std::vector<std::string> ids;
        for (int k = 1; k <= reg.count(); ++k) ids.push_back(reg.field(k, "ID"));
        return ids;
    }

    void touch(const stdfs::path& p, const std::string& bytes = "x") const { write_bytes(p, bytes); }
    static bool exists(const stdfs::path& p) {
        std::error_code ec;
        return stdfs::exists(stdfs::symlink_status(p, ec));
    }
};

// A folder whose entries cannot be deleted or renamed while it lives: its
// write permission is taken away, and given back at the end.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(stdfs::path p) : path_(std::move(p)) {
        stdfs::permissions(path_, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                           stdfs::perm_options::remove);
    }
    ~ReadOnlyFolder() { stdfs::permissions(path_, stdfs::perms::owner_write, stdfs::perm_options::add); }

private:
    stdfs::path path_;
};

// Tests may run as root, whom permissions do not stop. While this lives, the
// calling thread works without the rights that pass over file permissions
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER): a ReadOnlyFolder then
// stops a delete as it stops a player's. Capabilities belong to each thread
// in Linux, and lowering the effective set needs no privilege, so other
// threads are untouched and the rights come back at the end. For a user
// without them it changes nothing.
class NoFileRights {
public:
    NoFileRights() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~NoFileRights() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    NoFileRights(const NoFileRights&) = delete;
    NoFileRights& operator=(const NoFileRights&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

}  // namespace jxtest
