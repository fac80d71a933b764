#pragma once
// Names and fixed texts of the box that several parts of the shell share.
#include <string>

#include "common/identity.h"
#include "jx/build_config.h"

namespace jx::box {

// File names of the three programs in the program folder (no ".exe" here).
using jx::kBoxProgram;
using jx::kInstallerProgram;
using jx::kUpdaterProgram;

// The game's process as it appears in the process list (under Wine the last
// component of its command line).
inline constexpr const char* kGameProcess = jx::kGameProgram;

// Title of the box: window title, tray tip, the updater's window title.
inline constexpr const char* kBoxTitle = "Tarvel坦克世界盒子";

// Caption prefix of the version label; the label shows prefix + version.
inline constexpr const char* kVersionPrefix = "程序版本：";

// Version of this box ("2.8.9.3" for this release).
inline std::string box_version() { return jx::build::kBoxVersion; }

// The caption of the version label: "程序版本：" + version.
inline std::string version_caption() { return std::string(kVersionPrefix) + box_version(); }

// The version back from a caption of the version label: the caption without
// its prefix ("" when the caption does not start with it).
std::string version_from_caption(const std::string& caption);

}  // namespace jx::box
