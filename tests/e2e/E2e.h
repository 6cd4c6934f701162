#pragma once

// Pieces of the end-to-end runs: the private session the harness (session.sh) made, the app as a
// process, its log, the stand-in service, the simulated call and what a recording holds.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kalto::e2e {

// The session as session.sh describes it in the environment.
struct Session {
    QString dir;           // the run's folder: the service's uploads, the relay, the panel, the browser's log
    QString app;           // the kalto-recorder program
    QString callProgram;   // kalto-e2e-call
    QString windowProgram; // the window program the call shows its window with
    QUrl service;          // the stand-in service itself
    QUrl serviceAddress;   // where the app reaches it (through the relay)
    QString version;       // the app's version, as its settings keys carry it

    // Missing pieces are named in `problem`.
    static Session fromEnvironment(QString *problem);
    QString logPath() const;
    QString recordingsFolder() const;
    QString settingsPath() const;
    QString panelDir() const { return dir + QStringLiteral("/panel"); }
    QString relayDir() const { return dir + QStringLiteral("/relay"); }
    QString uploadsDir() const { return dir + QStringLiteral("/uploads"); }
};

// Waits with the event loop running until `done` holds; false after `ms`.
bool waitUntil(const std::function<bool()> &done, int ms);

// The app's log file, read from a mark on: each wait looks at the lines after the last line found.
class AppLog {
  public:
    explicit AppLog(QString path) : path_(std::move(path)) {}
    QStringList lines() const;    // every line, with time and version
    QStringList messages() const; // every line's message alone
    // The first message after the mark that contains `text`; it becomes the mark.
    std::optional<QString> waitFor(const QString &text, int ms);
    // As waitFor, for the first of several texts; gives the message.
    std::optional<QString> waitForAny(const QStringList &texts, int ms);
    qsizetype mark() const { return mark_; }
    void setMark(qsizetype mark) { mark_ = mark; }

  private:
    QString path_;
    qsizetype mark_ = 0;
};

// Qt's own messages among the app's log messages (its windows', its network's, the QML engine's:
// those beginning "qt: ", "qt." or "qt "), less those a run accepts. The app prints nothing, so these
// are what a Qt warning comes to: a run that quits the app expects none but those it names, each
// with why it is accepted.
struct AcceptedQtMessage {
    QString begins; // the message's beginning
    QString why;
};
QStringList qtMessages(const QStringList &messages, const std::vector<AcceptedQtMessage> &accepted = {});

// The program as a person starts it, in the session's environment.
class App {
  public:
    explicit App(const Session &session) : session_(session) {}
    ~App();
    bool start(const QStringList &arguments = {});
    bool running() const;
    qint64 pid() const;
    void kill(int signal);
    // Waits for the end; the exit code, no value when it did not end in time or crashed.
    std::optional<int> waitForEnd(int ms);
    QByteArray output() const; // what it printed so far (standard output and error)

  private:
    const Session &session_;
    std::unique_ptr<QProcess> process_;
};

// A simulated call (kalto-e2e-call) that runs until stop().
class Call {
  public:
    explicit Call(const Session &session) : session_(session) {}
    ~Call() { stop(); }
    bool start(double cycleSec = 6.0);
    void stop();
    bool running() const;

  private:
    const Session &session_;
    std::unique_ptr<QProcess> process_;
};

// The stand-in service's control calls, made on the service itself.
class StandIn {
  public:
    explicit StandIn(QUrl base) : base_(std::move(base)) {}
    std::optional<QJsonObject> get(const QString &path) const;
    std::optional<QJsonObject> post(const QString &path, const QJsonObject &body) const;
    QJsonArray meetings() const;      // as "/_stand-in/meetings" gives them
    QJsonArray requests() const;      // as "/_stand-in/received" gives them (bodies as text)
    QStringList requestLines() const; // "METHOD path" of every request, in order

  private:
    QUrl base_;
};

// Takes the service off the network (connections refused) or brings it back, and waits until the
// relay says it is so.
bool setServiceOnline(const Session &session, bool online);

// The session's sound server, killed as a crash (or `pulseaudio -k`) does, and started again at the
// same address with the same devices, as a restart to mend a headset does.
bool killSoundServer();
bool startSoundServerAgain();

// What a recording's file holds.
struct MovieFacts {
    bool readable = false;
    double durationSec = 0; // of its sound
    int rate = 0;           // of its sound, samples a second
    int pictures = 0;
    double hostLevel = 0;   // the person's voice (440 Hz) in the sound
    double guestsLevel = 0; // the other side's voice (1000 Hz) in the sound
    double pictureSec = 0;  // when its last picture ends
    // Its stretches of silent sound of a second or more (looked at a tenth of a second at a time).
    struct Silence {
        double fromSec = 0;
        double lengthSec = 0;
    };
    std::vector<Silence> silences;
    QByteArray sha256; // hex
    qint64 bytes = 0;
};
MovieFacts movieFacts(const QString &path);
// A side counts as heard at a tenth of its full level.
bool heard(double level);

// "host" and "guests" turns of a begin call's body, counted.
struct TurnCount {
    int host = 0;
    int guests = 0;
};
TurnCount countTurns(const QJsonArray &turns);

// The app's English text of a string-table key.
QString text(const QString &key);
// The part of a text with values before its first value ("Save “%@” · %@" gives "Save “").
QString textBefore(const QString &key);

// Clicks the primary button of the window titled `title` as a person would (pointer and button
// through the X server's input); false when there is no such window or button within `ms`.
bool clickPrimaryButton(const QString &title, int ms);

// Whether a window titled exactly `title` is shown now.
bool windowShown(const QString &title);

// The process that serves the session's keyring (the Secret Service's owner on the session bus);
// 0 when there is none.
qint64 keyringPid();

// The app's tray menu as the session's panel shows it: the labels of its entries.
QStringList trayMenu(const Session &session);
bool clickTray(const Session &session, const QString &prefix);

// Signs the app in through its welcome window and the session's browser: clicks the sign-in
// button, and waits until the service issued tokens and the app read its profile with them, and
// until the tray menu shows the app ready. The problem when it did not happen, else empty.
QString signIn(const Session &session, const StandIn &service, int ms);

// One recording as the service holds it: the registration's body and the uploaded file.
struct Held {
    QString meetingId;
    QJsonObject begin;
    bool uploaded = false;
    bool ready = false;
    bool cancelled = false;
    QByteArray uploadedSha256;
    QString contentType;
    QString file; // the uploaded body as a file, empty when it was not kept whole
};
std::vector<Held> held(const Session &session, const StandIn &service);

} // namespace kalto::e2e
