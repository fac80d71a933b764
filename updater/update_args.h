#pragma once
// The updater's command line and the small texts its window shows.
#include <optional>
#include <string>
#include <vector>

namespace jx::updater {

// What the box passes, one value per argument, in this order.
struct UpdateArgs {
    std::string current_version;  // 1
    std::string newest_version;   // 2
    std::string release_notes;    // 3
    std::string product_title;    // 4
    std::string box_program;      // 5: file name of the box in the program folder
    std::string archive_url;      // 6
};

// The arguments after the program name. Fewer than six: nullopt (the updater
// was not started by the box). Any further arguments are ignored.
std::optional<UpdateArgs> parse_update_args(const std::vector<std::string>& args);

// True for a bare file name: not empty, not "." or "..", no "/" or "\".
// The box to end and restart must live in the program folder itself.
bool is_plain_file_name(const std::string& name);

// True for an http:// or https:// address (scheme without regard to case).
bool is_web_address(const std::string& url);

// Size in megabytes rounded to one decimal place, written the short way:
// 0 -> "0", 1.5 MB -> "1.5", 2 MB -> "2". Negative sizes count as 0.
std::string format_megabytes(long long bytes);

// "文件大小：" + megabytes + "MB".
std::string size_label(long long bytes);

// Whole percentage of `done` out of `total`, 0 to 100; 0 while the total is
// not known.
int progress_percent(long long done, long long total);

// Speed in thousands of bytes per second from the bytes received since the
// previous display and the milliseconds since then, rounded.
long long speed_kb_per_s(long long bytes_since, long long elapsed_ms);

}  // namespace jx::updater
