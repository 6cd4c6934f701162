#pragma once

// Shared pieces of the screen integration tests, which run inside x-harness.sh (Xvfb + openbox).
#include "platform/FrameSource.h"
#include "platform/ScreenContent.h"
#include "platform/linux/XcbScreenContent.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace kalto::test {

inline QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "screen-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

inline bool haveDisplay() {
    return std::getenv("DISPLAY") != nullptr;
}

// A test window in a process of its own (the test_window helper next to this program).
struct TestWindow {
    std::unique_ptr<QProcess> process;
    quint32 id = 0;

    TestWindow() = default;
    TestWindow(TestWindow &&) = default;
    TestWindow &operator=(TestWindow &&) = default;

    qint64 pid() const { return process->processId(); }
    void kill() {
        process->kill();
        process->waitForFinished(5000);
    }
    ~TestWindow() {
        if (process && process->state() != QProcess::NotRunning)
            kill();
    }
};

inline QString helperPath(const char *name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(name);
}

inline TestWindow openWindow(const QStringList &arguments) {
    app();
    TestWindow w;
    w.process = std::make_unique<QProcess>();
    w.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    w.process->start(helperPath("kalto-test-window"), arguments);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (w.process->canReadLine() || w.process->waitForReadyRead(100)) {
            const QByteArray line = w.process->readLine().trimmed();
            if (line.startsWith("ready ")) {
                w.id = line.mid(6).toUInt();
                break;
            }
        }
        if (w.process->state() == QProcess::NotRunning)
            break;
    }
    // Let the window manager finish placing it: listed on screen with its size, at the same place
    // twice in a row.
    double width = 320, height = 240;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--size"));
        at >= 0 && at + 1 < arguments.size()) {
        const QStringList parts = arguments[at + 1].split(u'x');
        width = parts.value(0).toDouble();
        height = parts.value(1).toDouble();
    }
    // A loaded machine (tests run in parallel) can take a while to map and place it.
    const auto placed = std::chrono::steady_clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    std::optional<PixelRect> seen;
    while (w.id != 0 && std::chrono::steady_clock::now() < placed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const auto reply = XcbScreenContent::enumerate({}, true, {}, 0);
        std::optional<PixelRect> now;
        if (reply.content)
            for (const auto &listed : reply.content->windows)
                if (listed.id == w.id && listed.frame.width == width && listed.frame.height == height)
                    now = listed.frame;
        if (now && seen && *now == *seen)
            break;
        seen = now;
    }
    if (w.id == 0) // a churning helper: give it a moment to start
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return w;
}

// Starts an X server of the test's own (to be killed or paused); its display name, empty when it
// did not start.
inline QByteArray startOwnXServer(QProcess &server) {
    server.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten "
                                              "tcp -noreset 3>&1 2>/dev/null")});
    if (!server.waitForReadyRead(testkit::patienceMs))
        return {};
    return ":" + server.readLine().trimmed();
}

inline const ScreenWindow *findWindow(const ScreenContent &content, quint32 id) {
    for (const auto &w : content.windows)
        if (w.id == id)
            return &w;
    return nullptr;
}

// Runs `check` every 50 ms until it holds or the test's patience has run out; gives its last word.
template <typename Check> bool eventually(Check check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The limited-range BT.709 values of an RGB colour.
struct Yuv {
    int y, u, v;
};
inline Yuv bt709(int r, int g, int b) {
    const double yf = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {int(16 + 219 * yf / 255 + 0.5), int(128 + 224 * (b - yf) / 1.8556 / 255 + 0.5),
            int(128 + 224 * (r - yf) / 1.5748 / 255 + 0.5)};
}

inline Yuv pixel(const VideoFrame &f, int x, int y) {
    const auto *uv = f.chroma() + std::size_t(y / 2) * std::size_t(f.width) + std::size_t(x / 2) * 2;
    return {f.luma()[std::size_t(y) * std::size_t(f.width) + std::size_t(x)], uv[0], uv[1]};
}

inline ::testing::AssertionResult near(Yuv got, Yuv want, int tolerance = 3) {
    if (std::abs(got.y - want.y) <= tolerance && std::abs(got.u - want.u) <= tolerance &&
        std::abs(got.v - want.v) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got YUV " << got.y << "," << got.u << "," << got.v << " want "
                                         << want.y << "," << want.u << "," << want.v;
}

} // namespace kalto::test
