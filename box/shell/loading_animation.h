#pragma once
// The spinner of the status label while the box starts: each tick of the
// loading timer replaces the caption by the next text of a four-step cycle.
#include <QString>

namespace jx::box {

// The four captions of the cycle, in order. Their spacing differs on purpose:
// two spaces before "/", "\" and "|", one space before "--"; each ends with
// one space.
inline const QString kLoadingCycle[4] = {
    QStringLiteral("软件启动中  / "),
    QStringLiteral("软件启动中 -- "),
    QStringLiteral("软件启动中  \\ "),
    QStringLiteral("软件启动中  | "),
};

// The caption that follows `caption` in the cycle; a caption outside the
// cycle is returned unchanged.
QString next_loading_caption(const QString& caption);

// Period of the loading timer in milliseconds.
inline constexpr int kLoadingPeriodMs = 200;

}  // namespace jx::box
