#pragma once

#include <QStringList>

#include <optional>

namespace kalto {

// Runs the command-line self-test when the arguments ask for one ("--list-windows", or a complete
// "--self-test <seconds> <file>" with its options) and gives the process's exit code; nothing when
// they do not, and start-up goes on. It needs the application object and no model, and runs before
// the single-instance check, so a self-test works while the app runs.
std::optional<int> runSelfTestIfAsked(const QStringList &arguments);

} // namespace kalto
