// Zip extraction of any archive into a scratch folder: whatever the archive
// holds, nothing may land outside the folder and no link may be created.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/zip/zip_extract.h"

namespace stdfs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const stdfs::path root = [] {
        auto p = stdfs::temp_directory_path() / ("jxfuzz-zip-" + std::to_string(::getpid()));
        stdfs::create_directories(p);
        return p;
    }();
    const auto archive = root / "in.zip";
    const auto dest = root / "out" / "dest";
    stdfs::remove_all(root / "out");
    {
        std::ofstream f(archive, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<jx::zip::Entry> entries;
    jx::zip::list_entries(archive, entries);
    jx::zip::extract_all(archive, dest);
    // Only `dest` may exist below out/, and nothing in it may be a link.
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(root / "out", ec))
        if (e.path() != dest) std::abort();
    for (auto it = stdfs::recursive_directory_iterator(dest, ec); it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink()) std::abort();
    }
    return 0;
}
