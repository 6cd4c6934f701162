#include "E2e.h"

#include "Panel.h"

#include "support/MovieDecode.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace kalto::e2e {

namespace {

QString env(const char *name) {
    return qEnvironmentVariable(name);
}

// Makes the asynchronous request blocking by running a local event loop until the reply finishes.
// The transfer timeout also finishes the reply, so a silent service cannot hold the loop for ever.
// Any method but "GET" is sent as a POST.
std::optional<QJsonObject> exchange(const QUrl &url, const QByteArray &method, const QByteArray &body) {
    QNetworkAccessManager net;
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = method == "GET" ? net.get(request) : net.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP answer the attribute is invalid and becomes 0, so a refused connection takes
    // the same path as a status other than 200.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    delete reply;
    if (status != 200)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// A program started for a run goes with the run, however it ends.
void endsWithUs(QProcess &process) {
    // Must be called before start: the modifier runs in the child between fork and exec, and the
    // setting survives the exec. The kernel ties it to the thread that started the child, and it
    // does not pass on to the child's own children.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A file that cannot be opened reads like an empty one. Trimming drops the final newline, so
// callers can compare the text or convert it to a number directly.
QString readText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

// Collects all the missing variables before reporting, so one message names them together. The
// session is returned even when incomplete; an empty `problem` is the sign of success.
Session Session::fromEnvironment(QString *problem) {
    Session s;
    s.dir = env("KALTO_E2E_DIR");
    s.app = env("KALTO_E2E_APP");
    s.callProgram = env("KALTO_E2E_CALL");
    s.windowProgram = env("KALTO_E2E_WINDOW");
    s.service = QUrl(env("KALTO_E2E_SERVICE"));
    s.serviceAddress = QUrl(env("KALTO_E2E_SERVICE_ADDRESS"));
    s.version = env("KALTO_E2E_VERSION");
    QStringList missing;
    if (s.dir.isEmpty())
        missing << QStringLiteral("KALTO_E2E_DIR");
    if (s.app.isEmpty())
        missing << QStringLiteral("KALTO_E2E_APP");
    if (s.callProgram.isEmpty())
        missing << QStringLiteral("KALTO_E2E_CALL");
    if (s.windowProgram.isEmpty())
        missing << QStringLiteral("KALTO_E2E_WINDOW");
    // An unset variable gives an empty QUrl, which counts as invalid, so this test covers both
    // absent and malformed addresses.
    if (!s.service.isValid())
        missing << QStringLiteral("KALTO_E2E_SERVICE");
    if (!s.serviceAddress.isValid())
        missing << QStringLiteral("KALTO_E2E_SERVICE_ADDRESS");
    if (problem)
        *problem = missing.isEmpty()
                       ? QString()
                       : QStringLiteral("not in an end-to-end session (run it under session.sh): ") +
                             missing.join(QStringLiteral(", ")) + QStringLiteral(" missing");
    return s;
}

QString Session::logPath() const {
    return env("XDG_STATE_HOME") + QStringLiteral("/Kalto Recorder/Kalto Recorder.log");
}

QString Session::recordingsFolder() const {
    return env("XDG_DATA_HOME") + QStringLiteral("/Kalto Recorder/Recordings");
}

QString Session::settingsPath() const {
    return env("XDG_CONFIG_HOME") + QStringLiteral("/Kalto Recorder/settings.ini");
}

// The condition is tested before the deadline, so it runs at least once even with 0 ms, and once
// more after the last sleep. It is called about every 20 ms and should therefore be cheap and
// repeatable.
bool waitUntil(const std::function<bool()> &done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Signals and process state changes arrive only while events are processed; a bare sleep
        // could wait for something that can never be noticed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// Reads the whole file again at each call. Blank lines are dropped, so positions count only lines
// with text.
QStringList AppLog::lines() const {
    QStringList out = readText(path_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return out;
}

QStringList AppLog::messages() const {
    QStringList out;
    for (const QString &line : lines()) {
        // "<time> [<version>] <message>"
        const qsizetype close = line.indexOf(QStringLiteral("] "));
        // Cuts at the first "] " only: "T [V] qt: a [b] c" becomes "qt: a [b] c". A line without
        // that mark, such as the second line of a longer message, is kept whole.
        out.append(close >= 0 ? line.mid(close + 2) : line);
    }
    return out;
}

// Searches from mark_ onwards and moves it past the hit: with a hit at index 5 the next search
// starts at 6. Lines skipped on the way are not looked at again, so waits have to follow the order
// of the log. A timeout leaves mark_ where it was. The index stays meaningful only while the log
// grows at its end.
std::optional<QString> AppLog::waitForAny(const QStringList &texts, int ms) {
    std::optional<QString> found;
    waitUntil(
        [&] {
            const QStringList all = messages();
            // Lines are the outer loop, so the earliest matching line wins, whatever the order of
            // `texts`.
            for (qsizetype i = mark_; i < all.size(); ++i)
                for (const QString &text : texts)
                    if (all.at(i).contains(text)) {
                        found = all.at(i);
                        mark_ = i + 1;
                        return true;
                    }
            return false;
        },
        ms);
    return found;
}

std::optional<QString> AppLog::waitFor(const QString &text, int ms) {
    return waitForAny({text}, ms);
}

// Keeps only messages with one of Qt's three prefixes, then drops those that begin with an
// accepted text. An accepted text found further inside a message does not excuse it.
QStringList qtMessages(const QStringList &messages, const std::vector<AcceptedQtMessage> &accepted) {
    QStringList out;
    for (const QString &message : messages) {
        if (!message.startsWith(QLatin1String("qt: ")) && !message.startsWith(QLatin1String("qt.")) &&
            !message.startsWith(QLatin1String("qt ")))
            continue;
        if (std::none_of(accepted.begin(), accepted.end(),
                         [&](const AcceptedQtMessage &a) { return message.startsWith(a.begins); }))
            out.append(message);
    }
    return out;
}

App::~App() {
    // The polite request comes first, so the app can finish its work within 20 seconds. The wait
    // after the kill lets the process end before its QProcess is destroyed.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(20000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

// A second start replaces process_, and destroying the old QProcess kills a program still running
// in it. True means the program was launched, not that the app is ready.
bool App::start(const QStringList &arguments) {
    process_ = std::make_unique<QProcess>();
    endsWithUs(*process_);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(session_.app, arguments);
    return process_->waitForStarted(10000);
}

bool App::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

qint64 App::pid() const {
    return process_ ? process_->processId() : 0;
}

void App::kill(int signal) {
    // The check matters: the id is 0 when nothing runs, and ::kill with 0 would signal the test's
    // own process group. The leading colons choose the system call over this method.
    if (running())
        ::kill(pid_t(process_->processId()), signal);
}

// A value means a normal exit. Never started, still running after `ms` and ended by a signal all
// give no value, so after kill(SIGKILL) none is to be expected.
std::optional<int> App::waitForEnd(int ms) {
    if (!process_)
        return std::nullopt;
    // The state is checked first because waitForFinished also returns false for a process that has
    // already ended.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(ms))
        return std::nullopt;
    if (process_->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_->exitCode();
}

QByteArray App::output() const {
    if (!process_)
        return {};
    // Takes what has arrived so far out of the buffer, so a second call returns only newer output.
    return process_->readAll();
}

bool Call::start(double cycleSec) {
    process_ = std::make_unique<QProcess>();
    endsWithUs(*process_);
    // Errors go straight to the test's own error output, which leaves standard output for the
    // "ready" line alone.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(session_.callProgram, {QStringLiteral("--window"), session_.windowProgram,
                                           QStringLiteral("--cycle"), QString::number(cycleSec)});
    if (!process_->waitForStarted(10000))
        return false;
    bool ready = false;
    waitUntil(
        [&] {
            while (process_->canReadLine())
                ready = ready || process_->readLine().trimmed() == "ready";
            // Also stops waiting when the program has ended, so an early failure does not use up
            // the 20 seconds.
            return ready || process_->state() == QProcess::NotRunning;
        },
        20000);
    return ready;
}

// Does nothing without a running program, so it can be called twice.
void Call::stop() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

bool Call::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

std::optional<QJsonObject> StandIn::get(const QString &path) const {
    // A path with a leading slash replaces the whole path of the base address rather than
    // extending it.
    return exchange(base_.resolved(QUrl(path)), "GET", {});
}

std::optional<QJsonObject> StandIn::post(const QString &path, const QJsonObject &body) const {
    return exchange(base_.resolved(QUrl(path)), "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QJsonArray StandIn::meetings() const {
    // A failed request and an empty list both give an empty array, so a poll simply sees "nothing
    // yet".
    return get(QStringLiteral("/_stand-in/meetings")).value_or(QJsonObject()).value(u"meetings").toArray();
}

QJsonArray StandIn::requests() const {
    return get(QStringLiteral("/_stand-in/received")).value_or(QJsonObject()).value(u"requests").toArray();
}

QStringList StandIn::requestLines() const {
    QStringList out;
    for (const QJsonValue &v : requests()) {
        const QJsonObject r = v.toObject();
        if (!r.value(u"path").toString().startsWith(QStringLiteral("/_stand-in/")))
            out.append(r.value(u"method").toString() + QLatin1Char(' ') + r.value(u"path").toString());
    }
    return out;
}

// The flag file is the request and the state file is the answer. Waiting for the answer keeps a
// test from going on while the old state still holds.
bool setServiceOnline(const Session &session, bool online) {
    const QString flag = session.relayDir() + QStringLiteral("/offline");
    if (online)
        QFile::remove(flag);
    else {
        // Opening for writing is enough to create the flag; nothing is written into it.
        QFile file(flag);
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    const QString wanted = online ? QStringLiteral("online") : QStringLiteral("offline");
    return waitUntil([&] { return readText(session.relayDir() + QStringLiteral("/state")) == wanted; },
                     10000);
}

namespace {

// The session's sound server's folder (where its socket, process id and microphone pipe are).
QString soundServerDir() {
    const QString server = env("PULSE_SERVER");
    if (!server.startsWith(QStringLiteral("unix:")) || !server.endsWith(QStringLiteral("/native")))
        return {};
    // Cuts the 5 characters of "unix:" and the 7 of "/native": "unix:/run/p/native" becomes
    // "/run/p".
    return server.mid(5).chopped(7);
}

} // namespace

bool killSoundServer() {
    const QString dir = soundServerDir();
    const qint64 pid = readText(dir + QStringLiteral("/pid")).toLongLong();
    // A missing or unreadable pid file gives 0, and the test for a positive id keeps ::kill from
    // addressing a process group instead of the server.
    return !dir.isEmpty() && pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

// Uses the folder of the server that was there before, so clients find the new one under the
// unchanged PULSE_SERVER. The script's output is printed only when it fails.
bool startSoundServerAgain() {
    const QString dir = soundServerDir();
    if (dir.isEmpty())
        return false;
    // With this program as its owner: it goes when the run ends, whatever way that is.
    QProcess harness;
    harness.setProcessChannelMode(QProcess::MergedChannels);
    harness.start(QStringLiteral(KALTO_SOURCE_DIR "/tests/integration/pulse-harness.sh"),
                  {QStringLiteral("start"), dir, QString::number(QCoreApplication::applicationPid())});
    const bool ok = harness.waitForFinished(60000) && harness.exitStatus() == QProcess::NormalExit &&
                    harness.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "%s\n", harness.readAll().constData());
    return ok;
}

MovieFacts movieFacts(const QString &path) {
    MovieFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    // Hashes the file as a stream, without loading it whole. The hex text can be set against the
    // hash the service reports in Held.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    facts.sha256 = hash.result().toHex();
    facts.bytes = file.size();
    file.close();

    std::vector<float> sound;
    int rate = 0;
    facts.readable = test::decodeStream(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame &frame) {
        // Reads nb_samples values from data[0]: the first channel of planar sound, or the whole
        // frame of packed mono. Other formats are left out; if no frame fits, the rate stays 0 and
        // duration and silences are not computed.
        if (frame.format == AV_SAMPLE_FMT_FLTP || frame.format == AV_SAMPLE_FMT_FLT) {
            rate = frame.sample_rate;
            const auto *f = reinterpret_cast<const float *>(frame.data[0]);
            sound.insert(sound.end(), f, f + frame.nb_samples);
        }
    });
    facts.rate = rate;
    if (rate > 0)
        facts.durationSec = double(sound.size()) / rate;
    // The two sides are told apart by pitch: 440 Hz counts for the host and 1000 Hz for the
    // guests.
    facts.hostLevel = test::toneLevel(sound, 0, sound.size(), 440.0);
    facts.guestsLevel = test::toneLevel(sound, 0, sound.size(), 1000.0);
    if (rate > 0) {
        // Sound is judged in windows of a tenth of a second, 4800 samples at 48000 Hz, and a quiet
        // run counts as a silence from one second on. A run from sample 96000 over 72000 samples
        // is noted as start 2.0 s, length 1.5 s.
        const std::size_t window = std::size_t(rate / 10);
        std::size_t quietFrom = 0, quiet = 0;
        auto noteQuiet = [&] {
            if (quiet >= std::size_t(rate))
                facts.silences.push_back({double(quietFrom) / rate, double(quiet) / rate});
            quiet = 0;
        };
        for (std::size_t at = 0; at + window <= sound.size(); at += window) {
            double power = 0;
            for (std::size_t i = at; i < at + window; ++i)
                power += double(sound[i]) * sound[i];
            // Mean power of 1e-6 is an effective amplitude of 0.001, so faint noise below that
            // still counts as quiet.
            if (power / double(window) >= 1e-6) {
                noteQuiet();
                continue;
            }
            if (quiet == 0)
                quietFrom = at;
            quiet += window;
        }
        // Closes a silence that lasts to the end, since the loop notes a run only when a louder
        // window follows it.
        noteQuiet();
    }
    // The result is not kept: `readable` speaks of the sound alone, and a movie without decodable
    // pictures shows as a count of 0.
    test::decodeStream(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame &frame) {
        ++facts.pictures;
        (void)frame;
    });
    facts.pictureSec = test::lastPacketSec(path, AVMEDIA_TYPE_VIDEO);
    return facts;
}

bool heard(double level) {
    // Full level of a tone of amplitude a is about a * a / 4; each side speaks part of the time.
    constexpr double amplitude = 0.3;
    // The limit works out as 0.09 / 4 = 0.0225, then / 10 / 3 = 0.00075.
    return level >= amplitude * amplitude / 4 / 10 / 3;
}

TurnCount countTurns(const QJsonArray &turns) {
    TurnCount count;
    for (const QJsonValue &v : turns) {
        // Turns with any other speaker are not counted, so the two sums may be less than the
        // number of turns.
        const QString who = v.toObject().value(u"who").toString();
        if (who == QLatin1String("host"))
            ++count.host;
        else if (who == QLatin1String("guests"))
            ++count.guests;
    }
    return count;
}

} // namespace kalto::e2e

namespace kalto::e2e {

namespace {

// Read once and kept for the run. If the file cannot be read, the empty table is kept as well, and
// text then returns its keys.
QJsonObject englishTable() {
    static const QJsonObject table = [] {
        QFile file(QStringLiteral(KALTO_SOURCE_DIR "/resources/strings/en.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return table;
}

// Runs a program to its end; its standard output, no value when it failed.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments) {
    // Success with no output is an empty value, distinct from no value. The call blocks for up to
    // 15 seconds, so a waitUntil that polls it can overrun its limit by that much. A program still
    // running then is killed when the QProcess goes.
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace

QString text(const QString &key) {
    // An unknown key comes back as itself, so a failed search names the key.
    return englishTable().value(key).toString(key);
}

// Gives the fixed start of a text with a placeholder, fit for matching by prefix: "Uploading %1"
// becomes "Uploading " with its final space.
QString textBefore(const QString &key) {
    const QString full = text(key);
    const qsizetype at = full.indexOf(QLatin1Char('%'));
    return at < 0 ? full : full.left(at);
}

bool clickPrimaryButton(const QString &title, int ms) {
    const QString finder = qEnvironmentVariable("KALTO_E2E_BUTTON");
    std::optional<QByteArray> where;
    waitUntil(
        [&] {
            where = run(finder, {title});
            return where.has_value();
        },
        ms);
    if (!where)
        return false;
    // The finder answers with three fields: the window's id, then x and y relative to that window,
    // as mousemove --window expects.
    const QList<QByteArray> parts = where->trimmed().split(' ');
    if (parts.size() != 3)
        return false;
    const QString window = QString::fromLatin1(parts[0]);
    // The window is activated first, and --sync waits until that has happened; if it fails, no
    // click is sent. True means the click was sent, not that the button acted on it.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})
               .has_value() &&
           run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                           QString::fromLatin1(parts[1]), QString::fromLatin1(parts[2]),
                                           QStringLiteral("click"), QStringLiteral("1")})
               .has_value();
}

bool windowShown(const QString &title) {
    // The anchors demand the full title, so "Kalto" does not match "Kalto Recorder". The search
    // ends with an error code when nothing matches, which run turns into no value.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
        .has_value();
}

qint64 keyringPid() {
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return 0;
    const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
    return pid.isValid() ? qint64(pid.value()) : 0;
}

QStringList trayMenu(const Session &session) {
    QStringList labels;
    // A menu that cannot be read gives an empty list, so a poll goes on as if the entry had not
    // appeared yet.
    if (const auto entries = readMenu(session.panelDir()))
        for (const PanelEntry &entry : *entries)
            if (!entry.separator)
                labels.append(entry.label);
    return labels;
}

bool clickTray(const Session &session, const QString &prefix) {
    return clickMenu(session.panelDir(), prefix);
}

// Goes through three stages: browser sent to the service, token and profile fetched, tray menu
// ready. They share one deadline, so time spent on an early stage is missing from the later ones.
// An empty result means success; otherwise it tells which stage failed.
QString signIn(const Session &session, const StandIn &service, int ms) {
    const QDeadlineTimer deadline(ms);
    // The welcome window shows while the app is not ready; its first step's button signs in. A
    // window still settling may miss a click: click again until the browser is sent to the service.
    auto asked = [&] { return service.requestLines().contains(QStringLiteral("GET /oauth/authorize")); };
    bool clicked = false;
    while (!asked() && !deadline.hasExpired()) {
        // The call stands before `|| clicked` on purpose: the other way round, the first
        // successful click would short-circuit all later ones.
        clicked = clickPrimaryButton(QStringLiteral("Kalto"), int(deadline.remainingTime())) || clicked;
        waitUntil(asked, int(std::min<qint64>(5000, deadline.remainingTime())));
    }
    if (!asked())
        return clicked ? QStringLiteral("the sign-in button did not send the browser to the service")
                       : QStringLiteral("no welcome window with a sign-in button");
    const bool profile = waitUntil(
        [&] {
            const QStringList lines = service.requestLines();
            const qsizetype token = lines.indexOf(QStringLiteral("POST /oauth/token"));
            // Only a profile request after the token counts. In "GET /recorder/me", "POST
            // /oauth/token", "GET /recorder/me" the token is at 1 and the match at 2; without the
            // last line the search gives -1 and the wait goes on.
            return token >= 0 && lines.indexOf(QStringLiteral("GET /recorder/me"), token) > token;
        },
        int(deadline.remainingTime()));
    if (!profile)
        return QStringLiteral("the service issued no token or was not asked for the profile; it received: ") +
               service.requestLines().join(QStringLiteral(", "));
    const QString open = text(QStringLiteral("openApp"));
    if (!waitUntil([&] { return trayMenu(session).contains(open); }, int(deadline.remainingTime())))
        return QStringLiteral("the tray menu does not show the app ready: ") +
               trayMenu(session).join(QStringLiteral(" | "));
    return {};
}

std::vector<Held> held(const Session &session, const StandIn &service) {
    std::vector<Held> out;
    for (const QJsonValue &v : service.meetings()) {
        const QJsonObject m = v.toObject();
        Held h;
        h.meetingId = m.value(u"id").toString();
        h.begin = m.value(u"begin").toObject();
        h.uploaded = m.value(u"uploaded").toBool();
        h.ready = m.value(u"ready").toBool();
        h.cancelled = m.value(u"cancelled").toBool();
        h.uploadedSha256 = m.value(u"uploadedSha256").toString().toLatin1();
        h.contentType = m.value(u"uploadContentType").toString();
        const QString file = session.uploadsDir() + QLatin1Char('/') + h.meetingId + QStringLiteral(".mp4");
        // The path is set only when the uploaded file exists at this moment, so an empty `file`
        // means nothing has been stored under that meeting's id yet.
        if (QFile::exists(file))
            h.file = file;
        out.push_back(h);
    }
    return out;
}

} // namespace kalto::e2e
