#include "app/entry/SelfTestHook.h"

namespace kalto {

// The self-test is a component of its own; its entry point replaces this body. Until it is part
// of the app, no argument asks for it.
std::optional<int> runSelfTestIfAsked(const QStringList &) {
    return std::nullopt;
}

} // namespace kalto
