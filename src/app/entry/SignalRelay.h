#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <initializer_list>
#include <memory>

namespace kalto {

// Brings process signals into the main event loop: a handler writes the signal's number into a
// pipe, and `received` is emitted on the main thread, whichever thread the signal came to. One
// relay per process.
class SignalRelay : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers for `signals` (SIGTERM, SIGINT and SIGHUP for the app). Null when the
    // pipe cannot be made or a relay already exists.
    static std::unique_ptr<SignalRelay> install(std::initializer_list<int> signals,
                                                QObject *parent = nullptr);
    ~SignalRelay() override; // puts the default handlers back

    static QString nameOf(int signal); // "SIGTERM", ...

    // Also writes a byte into `fd` (a pipe's non-blocking write end; -1: none) at each signal,
    // straight from the handler: for a thread that must hear of it while the main thread is stuck.
    void alsoNotify(int fd);

  Q_SIGNALS:
    void received(int signal);

  private:
    SignalRelay(std::initializer_list<int> signals, QObject *parent);
    void drain();
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<int> m_signals;
};

// A file-size limit must fail the write, not kill the app with SIGXFSZ.
void ignoreFileSizeSignal();

} // namespace kalto
