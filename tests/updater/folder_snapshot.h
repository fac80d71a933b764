#pragma once
// Everything below a folder (names, kinds, bytes, permissions), to tell
// whether a run left the folder exactly as it was.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace jxtest {

inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto st = it->symlink_status();
        const std::string rel = it->path().lexically_relative(root).string();
        const std::string perms = std::to_string(static_cast<unsigned>(st.permissions()));
        if (fs::is_symlink(st)) out[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st)) out[rel] = "dir:" + perms;
        else {
            // Size and hash keep a failure message short; small files show their bytes.
            const std::string bytes = read_bytes(it->path());
            out[rel] = "file:" + perms + ":" +
                       (bytes.size() <= 64 ? bytes
                                           : std::to_string(bytes.size()) + " bytes, hash " +
                                                 std::to_string(std::hash<std::string>{}(bytes)));
        }
    }
    return out;
}

}  // namespace jxtest
