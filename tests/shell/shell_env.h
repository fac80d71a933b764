#pragma once
// A test's own world for the box shell: the isolated home of the test kit
// (program folder, HOME, data, config, runtime and temporary folders under one
// temporary folder, set for this process and restored afterwards), and the
// kit's one application object of a widget test process.
#include "tests/support/isolated_home.h"
#include "tests/support/qt_app.h"

namespace jxtest {

using ShellEnv = IsolatedHome;

}  // namespace jxtest
