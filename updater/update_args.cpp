#include "updater/update_args.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace jx::updater {

std::optional<UpdateArgs> parse_update_args(const std::vector<std::string>& args) {
    if (args.size() < 6) return std::nullopt;
    return UpdateArgs{args[0], args[1], args[2], args[3], args[4], args[5]};
}

bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

bool is_web_address(const std::string& url) {
    auto starts = [&](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

std::string format_megabytes(long long bytes) {
    if (bytes < 0) bytes = 0;
    // Tenths of a megabyte, rounded half away from zero.
    const long long tenths = std::llround(static_cast<double>(bytes) / 1048576.0 * 10.0);
    std::string out = std::to_string(tenths / 10);
    if (tenths % 10 != 0) out += "." + std::to_string(tenths % 10);
    return out;
}

std::string size_label(long long bytes) { return "文件大小：" + format_megabytes(bytes) + "MB"; }

int progress_percent(long long done, long long total) {
    if (total <= 0 || done <= 0) return 0;
    const long long pct = std::llround(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    return static_cast<int>(pct > 100 ? 100 : pct);
}

long long speed_kb_per_s(long long bytes_since, long long elapsed_ms) {
    if (bytes_since <= 0) return 0;
    if (elapsed_ms <= 0) elapsed_ms = 100;
    return std::llround(static_cast<double>(bytes_since) / static_cast<double>(elapsed_ms));
}

}  // namespace jx::updater
