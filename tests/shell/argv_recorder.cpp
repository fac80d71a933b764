// A stand-in for the box's helper programs (Update, JX_box) in tests: it
// writes the arguments it was started with, each followed by a zero byte, to
// $JX_ARGV_RECORD_DIR/<its own file name>.args and ends.
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* dir = std::getenv("JX_ARGV_RECORD_DIR");
    if (!dir || !*dir) return 2;
    std::string self = argv[0];
    auto slash = self.find_last_of('/');
    if (slash != std::string::npos) self = self.substr(slash + 1);
    const std::string tmp = std::string(dir) + "/" + self + ".args.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i) {
            out << argv[i];
            out.put('\0');
        }
    }
    // Rename, so a reader never sees half a record.
    return std::rename(tmp.c_str(), (std::string(dir) + "/" + self + ".args").c_str()) == 0 ? 0 : 3;
}
