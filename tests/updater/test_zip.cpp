/*
 * Builds a zip with libzip: names ending in "/" become folder entries, all others stored
 * uncompressed, with Unix modes put in the external attributes where given; any failure discards
 * the half-built archive and returns false.
 */
#include "tests/updater/test_zip.h"

#include <sys/stat.h>
#include <zip.h>

namespace jxtest {

bool write_test_zip(const std::filesystem::path& file, const std::vector<TestZipEntry>& entries) {
    int err = 0;
    // ZIP_TRUNCATE replaces any archive already at that path, as tests rewrite one archive for
    // each case.
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& e : entries) {
        zip_int64_t index = -1;
        const bool dir = !e.name.empty() && e.name.back() == '/';
        if (dir) {
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            if (!src) {
                zip_discard(z);
                return false;
            }
            index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                // After a failed add libzip leaves the source with the caller, so it is freed
                // here.
                zip_source_free(src);
                zip_discard(z);
                return false;
            }
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            zip_discard(z);
            return false;
        }
        if (e.mode != 0) {
            // Type and mode go in the upper 16 bits: a file with 0755 gives (0100000 | 0755) << 16
            // = 0x81ED0000.
            const zip_uint32_t attr = static_cast<zip_uint32_t>((dir ? S_IFDIR : S_IFREG) | e.mode) << 16;
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, attr);
        }
    }
    return zip_close(z) == 0;
}

}  // namespace jxtest
