/*
 * Passes the arguments to the self-test and returns its answer unchanged.
 */
#include "app/entry/SelfTestHook.h"

#include "app/selftest/SelfTest.h"

namespace kalto {

std::optional<int> runSelfTestIfAsked(const QStringList &arguments) {
    return selftest::runIfAsked(arguments);
}

} // namespace kalto
