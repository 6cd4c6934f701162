#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace kalto {

// The one way out of the app: the tray menu's Quit, SIGTERM, SIGINT, SIGHUP, the relaunch and the
// end of the desktop session all ask here. Without a recording the app ends at once; while one
// runs, the app first lets it finish for quitting (a recording long enough is kept for the next
// launch) and ends when that is done. A request that comes while that wait is on is ignored: it
// must not cut the recording short.
class QuitGate : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        std::function<bool()> capturing;              // a capture runs, or one is still ending
        std::function<QCoro::Task<>()> finishForQuit; // ends it and keeps what must be kept
        // Writes what still waits for the disk (saved marks it refused), on every way out, right
        // before the end.
        std::function<void()> keep;
        std::function<void()> terminate; // ends the event loop
    };
    enum class Answer { now, later, ignored };

    explicit QuitGate(Hooks hooks, QObject *parent = nullptr);
    // Replaces the hooks (the application delegate binds the model's once it exists).
    void setHooks(Hooks hooks);

    // `reason` names who asked ("menu", "SIGTERM", ...) for the log.
    Answer request(const QString &reason);
    bool pending() const { return m_pending; }

  Q_SIGNALS:
    // The first request was taken: the app is on its way out.
    void requested();

  private:
    QCoro::Task<> finishThenTerminate();
    Hooks m_hooks;
    bool m_pending = false;
};

} // namespace kalto
