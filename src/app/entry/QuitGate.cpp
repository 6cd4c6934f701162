/*
 * Lets the first quit request through and drops the later ones. Without a capture, request runs
 * the keep and terminate hooks before it returns; with one, a coroutine awaits the finishing hook
 * first and then runs the same two in the same order.
 */
#include "app/entry/QuitGate.h"

#include "engine/text/Log.h"

#include <QPointer>

namespace kalto {

QuitGate::QuitGate(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

void QuitGate::setHooks(Hooks hooks) {
    m_hooks = std::move(hooks);
}

QuitGate::Answer QuitGate::request(const QString &reason) {
    if (m_pending) {
        Log::write(QStringLiteral("quit: already on the way out, ") + reason + QStringLiteral(" ignored"));
        return Answer::ignored;
    }
    Log::write(QStringLiteral("quit: ") + reason);
    // Set before the signal and the hooks run, so a request made from inside them is ignored.
    // Nothing resets it.
    m_pending = true;
    Q_EMIT requested();
    if (!m_hooks.capturing || !m_hooks.capturing() || !m_hooks.finishForQuit) {
        if (m_hooks.keep)
            m_hooks.keep();
        if (m_hooks.terminate)
            m_hooks.terminate();
        return Answer::now;
    }
    finishThenTerminate();
    return Answer::later;
}

QCoro::Task<> QuitGate::finishThenTerminate() {
    QPointer<QuitGate> self(this);
    // Copies: the hooks may be replaced while the wait is on.
    auto finish = m_hooks.finishForQuit;
    auto keep = m_hooks.keep;
    auto terminate = m_hooks.terminate;
    // A failure is logged and goes no further, so the app still ends.
    try {
        co_await finish();
    } catch (const std::exception &error) {
        Log::write(QStringLiteral("quit: finishing the recording failed: ") +
                   QString::fromUtf8(error.what()));
    } catch (...) {
        Log::write(QStringLiteral("quit: finishing the recording failed"));
    }
    // The pointer is null if the gate was destroyed during the wait; then neither hook runs.
    if (self && keep)
        keep();
    if (self && terminate)
        terminate();
}

} // namespace kalto
