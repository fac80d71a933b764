#pragma once
// Writes small zip archives byte by byte (stored, no compression), so tests
// control exactly what an archive holds: raw GBK names without the UTF-8 flag,
// names with the flag, symbolic-link entries, hostile names.
#include <string>
#include <vector>

namespace jxtest {

struct ZipItem {
    std::string name;  // bytes as stored
    std::string data;
    bool utf8_flag = false;
    bool symlink = false;  // marks the entry as a Unix symbolic link
};

std::string make_zip(const std::vector<ZipItem>& items);

// The smallest own package: ID `id`, one file res_mods/<version>/<id>/a.txt
// holding "payload", listed in its jxwinfo.
std::string tiny_package(const std::string& id);

}  // namespace jxtest
