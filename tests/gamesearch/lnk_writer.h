#pragma once
// Writes shell links (.lnk) the way Windows Explorer does for a file on a
// local drive, from the published binary layout: header, an item id list
// (computer, drive), link info with a volume id and the local path (ANSI in
// code page 936, plus the Unicode form when asked), the string data in UTF-16
// and the extra data blocks ending in a terminal block.
#include <cstddef>
#include <string>

namespace jxtest {

struct LnkFields {
    bool with_link_info = true;
    bool unicode_link_info = false;  // link info header of 0x24 bytes with Unicode paths
    std::string local_base_path;      // UTF-8, e.g. "C:\\Games\\World_of_Tanks\\wotlauncher.exe"
    std::string common_path_suffix;
    std::string name;
    std::string relative_path;
    std::string working_dir;
    std::string arguments;
    std::string icon_location;
    std::string env_target;           // environment-variable data block, "%USERPROFILE%\\..."
};

struct LnkBytes {
    std::string bytes;
    std::size_t extra_data_offset = 0;  // where the extra data blocks begin
};

LnkBytes make_lnk(const LnkFields& fields);

}  // namespace jxtest
