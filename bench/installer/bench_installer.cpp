// Installs a generated package of about 200 MB in about 5,000 files with
// `JXWInstaller <pkg> 2` and, side by side in the same run, does the same work
// with `unzip -q` plus `cp -r`. Prints wall time and peak memory of both and
// the ratios. A second, four times smaller package, measured the same way,
// shows whether the installer's peak memory grows with the package (it should
// not: entries are streamed through a bounded queue).
//
//   bench_installer [--mb 200] [--files 5000] [--runs 3] [--work DIR] [--keep 1]
//
// --keep 1 leaves the work folder (packages, program folder) for profiling.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"

namespace fs = std::filesystem;
using jxbench::median;

namespace {

struct Sample {
    double seconds;
    long peak_kb;
};

// Runs argv with env additions; returns wall time and the child's peak RSS.
Sample run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", argv[0].c_str());
        std::exit(1);
    }
    return {secs, ru.ru_maxrss};
}

// A package whose files mix text-like (compressible) and random bytes, as
// game mods do (XML, textures, models).
void make_package(const fs::path& file, long total_mb, int files) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    const std::string desc = "<Package><ID>bench</ID><Name>bench</Name><Author>1</Author><FileList></FileList></Package>";
    zip_file_add(z, "jxwinfo", zip_source_buffer(z, strdup(desc.c_str()), desc.size(), 1), 0);
    std::mt19937_64 rng(42);
    const size_t per_file = static_cast<size_t>(total_mb) * 1024 * 1024 / static_cast<size_t>(files);
    for (int i = 0; i < files; ++i) {
        auto* data = static_cast<char*>(std::malloc(per_file));
        for (size_t k = 0; k + 8 <= per_file; k += 8) {
            uint64_t v = (k / 8) % 4 == 0 ? rng() : 0x3c6c656d656e743eULL;  // "<lement>"
            std::memcpy(data + k, &v, 8);
        }
        char name[128];
        std::snprintf(name, sizeof name, "Files/res_mods/%s/gui/folder%03d/file%05d.bin", "\xB0\xE6\xB1\xBE", i % 100, i);
        zip_int64_t idx = zip_file_add(z, name, zip_source_buffer(z, data, per_file, 1), ZIP_FL_ENC_CP437);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(z) != 0) {
        std::fprintf(stderr, "cannot write package\n");
        std::exit(1);
    }
}

struct Result {
    double install_s, base_s;
    long install_kb, base_kb;
};

Result measure(const fs::path& work, const fs::path& pkg, int runs) {
    const fs::path bin = JX_BENCH_BIN_DIR;
    const fs::path prog = work / "prog", game = work / "game", tmp = work / "tmp";
    std::vector<double> a, b;
    long peak_a = 0, peak_b = 0;
    for (int r = 0; r < runs; ++r) {
        fs::remove_all(game);
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        fs::copy_file(pkg, work / "run.jxw", fs::copy_options::overwrite_existing);
        run({"sync"});
        Sample s = run({(bin / "JXWInstaller").string(), (work / "run.jxw").string(), "2"},
                       {"JXBOX_PROGRAM_FOLDER=" + prog.string(), "TMPDIR=" + tmp.string(), "QT_QPA_PLATFORM=offscreen"});
        if (!fs::exists(game / "res_jxw" / "list.xml")) {
            std::fprintf(stderr, "the installer did not install the package\n");
            std::exit(1);
        }
        a.push_back(s.seconds);
        peak_a = std::max(peak_a, s.peak_kb);

        fs::remove_all(game);
        fs::remove_all(tmp);
        fs::create_directories(tmp / "x");
        fs::create_directories(game);
        run({"sync"});
        auto start = std::chrono::steady_clock::now();
        Sample u = run({"unzip", "-q", pkg.string(), "-d", (tmp / "x").string()});
        Sample c = run({"cp", "-r", (tmp / "x" / "Files").string() + "/.", game.string()});
        b.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peak_b = std::max({peak_b, u.peak_kb, c.peak_kb});
    }
    return {median(a), median(b), peak_a, peak_b};
}

}  // namespace

int main(int argc, char** argv) {
    long mb = 200;
    int files = 5000, runs = 3;
    bool keep = false;
    fs::path work = fs::temp_directory_path() / "jx-bench-installer";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--mb") mb = std::atol(argv[i + 1]);
        else if (k == "--files") files = std::atoi(argv[i + 1]);
        else if (k == "--runs") runs = std::atoi(argv[i + 1]);
        else if (k == "--work") work = argv[i + 1];
        else if (k == "--keep") keep = std::atoi(argv[i + 1]) != 0;
    }
    fs::remove_all(work);
    fs::create_directories(work / "prog" / "Config");
    {
        std::ofstream ini(work / "prog" / "Config" / "config.ini", std::ios::binary);
        ini << "[worldoftanks]\r\nserver=china\r\n[\xD3\xCE\xCF\xB7]\r\n\xD3\xCE\xCF\xB7\xC2\xB7\xBE\xB6=" << (work / "game").string()
            << "/\r\n\xD3\xCE\xCF\xB7\xB0\xE6\xB1\xBE=1.24.0.0\r\n";
    }
    std::printf("generating packages (%ld MB and %ld MB, %d and %d files)...\n", mb, mb / 4, files, files / 4);
    // Generated in a child, so that the buffers do not count in the peak
    // memory of the processes forked from this one later.
    pid_t gen = fork();
    if (gen == 0) {
        make_package(work / "big.jxw", mb, files);
        make_package(work / "small.jxw", mb / 4, files / 4);
        _exit(0);
    }
    int status = 0;
    waitpid(gen, &status, 0);
    std::printf("package: %.1f MB on disk\n", static_cast<double>(fs::file_size(work / "big.jxw")) / 1048576.0);

    // Both packages are measured the same number of times, so that the peak
    // of each is the highest of as many runs.
    Result big = measure(work, work / "big.jxw", runs);
    Result small = measure(work, work / "small.jxw", runs);
    std::printf("\n%-34s %10s %12s\n", "", "time (s)", "peak (MB)");
    std::printf("%-34s %10.2f %12.1f\n", "JXWInstaller <pkg> 2", big.install_s, big.install_kb / 1024.0);
    std::printf("%-34s %10.2f %12.1f\n", "unzip -q + cp -r (baseline)", big.base_s, big.base_kb / 1024.0);
    std::printf("time ratio installer/baseline: %.2fx (target <= 0.5x); for the 4x smaller package: %.2fx\n",
                jxbench::ratio(big.install_s, big.base_s), jxbench::ratio(small.install_s, small.base_s));
    std::printf("peak memory: %.1f MB for the package, %.1f MB for one 4x smaller: ratio %.2f (target <= 1.05; 1.0 = no growth)\n",
                big.install_kb / 1024.0, small.install_kb / 1024.0,
                static_cast<double>(big.install_kb) / static_cast<double>(small.install_kb));
    if (!keep) fs::remove_all(work);
    return 0;
}
