#include "box/shell/loading_animation.h"

namespace jx::box {

QString next_loading_caption(const QString& caption) {
    for (int i = 0; i < 4; ++i)
        if (caption == kLoadingCycle[i]) return kLoadingCycle[(i + 1) % 4];
    return caption;
}

}  // namespace jx::box
