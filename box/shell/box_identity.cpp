#include "box/shell/box_identity.h"

namespace jx::box {

std::string version_from_caption(const std::string& caption) {
    const std::string prefix = kVersionPrefix;
    if (caption.compare(0, prefix.size(), prefix) != 0) return {};
    return caption.substr(prefix.size());
}

}  // namespace jx::box
