#pragma once

#include "platform/ScreenContent.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace kalto {

// Whether the screen can be captured: an X server answers (a Wayland session through its X
// server) and offers MIT-SHM and XFIXES. No value when it can; else why not.
struct ScreenProbe {
    std::optional<ScreenRefusal> refusal;
    QString detail;
};
ScreenProbe probeScreen(const QByteArray &display = {});

// Whether a microphone can be recorded: the sound server answers within `timeout` and has a
// default source that is not the monitor of an output. `server` empty: the user's server.
// Never starts a sound server.
bool probeMicrophone(const QString &server = {},
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// The same, with a server that does not answer within `timeout` (paused, or hung) told apart: no
// answer at all rather than "no".
std::optional<bool> askMicrophone(const QString &server = {},
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

} // namespace kalto
