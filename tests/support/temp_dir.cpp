#include "tests/support/temp_dir.h"

#include "tests/support/process_stand_in.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace jxtest {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place with a unique suffix and creates the folder, so the
    // string must be writable.
    std::string tmpl = (std::filesystem::temp_directory_path() / "jxtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_args(const std::filesystem::path& record) {
    const std::string bytes = read_bytes(record);
    std::vector<std::string> args;
    size_t start = 0;
    // Only NUL-ended pieces count: the bytes "a\0b\0c" give {"a","b"} and drop the trailing "c";
    // an empty or missing file gives none.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            args.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

void set_test_environment() {
    // The last argument 0 keeps any value already set, so the caller's environment overrides each
    // of these.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking --disable-component-update", 0);
    setenv("JX_BIN_DIR", JX_TEST_BIN_DIR, 0);
    setenv("JX_SOURCE_DIR", JX_TEST_SOURCE_DIR, 0);
    // Processes are looked at and ended through a stand-in that shows only
    // what the test lists and what this program started itself.
    install_process_stand_in();
}

std::filesystem::path bin_dir() {
    const char* env = std::getenv("JX_BIN_DIR");
    // Without JX_BIN_DIR, the current folder is used.
    return env ? std::filesystem::path(env) : std::filesystem::current_path();
}

}  // namespace jxtest
