#pragma once
// Waiting for a condition in a test: the condition is looked at every
// `step_ms` until it holds or `timeout_ms` passed, and once more at the end.
// In a process with a Qt application the event loop runs meanwhile (and
// objects deleted later go), as a widget under test needs it.
#include <chrono>
#include <functional>

namespace jxtest {

bool wait_until(const std::function<bool()>& pred, int timeout_ms = 20000, int step_ms = 10);
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return wait_until(pred, static_cast<int>(timeout.count()));
}
// Lets the event loop (or the time) run for `ms`.
void settle(int ms);

}  // namespace jxtest
