// Uploading a 1 GiB video to the stand-in service, which runs as its own process: how fast the
// upload goes over loopback, and how far the uploading process's peak memory rises over its level
// just before (the file must be streamed, never held in memory).
#include "core/service/RecorderAPI.h"
#include "engine/saving/Upload.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <optional>
#include <unistd.h>

using namespace kalto;

namespace {

constexpr qint64 fileBytes = qint64(1) << 30;

// A field of /proc/self/status, in kB.
qint64 statusKb(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sets the peak resident size back to the current one.
// CPU seconds used so far by a process (all its threads).
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "upload_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs a task to its end; true when it did not throw.
template <typename T> bool run(QCoro::Task<T> task, std::optional<T> *value = nullptr) {
    auto wrapped = [](QCoro::Task<T> inner, std::optional<T> *out) -> QCoro::Task<bool> {
        try {
            T v = co_await std::move(inner);
            if (out)
                *out = std::move(v);
        } catch (...) {
            co_return false;
        }
        co_return true;
    };
    return QCoro::waitFor(wrapped(std::move(task), value));
}

bool run(QCoro::Task<void> task) {
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        try {
            co_await std::move(inner);
        } catch (...) {
            co_return false;
        }
        co_return true;
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

// A control call of the stand-in service: its answer's body, empty when it failed.
QCoro::Task<QByteArray> control(QString base, QByteArray method, QString path, QJsonObject body) {
    QNetworkRequest request(QUrl(base + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply =
        method == "GET" ? http::client().get(request)
                        : http::client().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    co_await reply;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        co_return QByteArray();
    co_return reply->readAll();
}

struct StandIn {
    QProcess process;
    QString base;

    // How many bytes the service received for a meeting's upload; -1 when it cannot tell.
    qint64 uploadedBytes(const QString &meetingId) {
        std::optional<QByteArray> body;
        if (!run(control(base, "GET", QStringLiteral("/_stand-in/meetings"), {}), &body) || !body)
            return -1;
        for (const QJsonValue &m : QJsonDocument::fromJson(*body).object().value(u"meetings").toArray())
            if (m.toObject().value(u"id").toString() == meetingId)
                return static_cast<qint64>(m.toObject().value(u"uploadedBytes").toDouble(-1));
        return -1;
    }

    bool start() {
        process.start(QStringLiteral(KALTO_STAND_IN_PROGRAM),
                      {QStringLiteral("--exit-after-idle"), QStringLiteral("600")});
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000))
            return false;
        base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(process.readLine().trimmed());
        // The service's own digest of each body would bound the speed measured here.
        std::optional<QByteArray> answer;
        return run(control(base, "POST", QStringLiteral("/_stand-in/settings"), {{"digestBodies", false}}),
                   &answer) &&
               answer && !answer->isEmpty();
    }
    ~StandIn() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

bool writeVideo(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(11);
    for (qint64 written = 0; written < fileBytes; written += block.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

void upload1GiB(benchmark::State &state) {
    app();
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("video.mp4"));
    const QString small = dir.filePath(QStringLiteral("small.mp4"));
    StandIn service;
    if (!writeVideo(video) || !service.start()) {
        state.SkipWithError("no video file or no stand-in service");
        return;
    }
    {
        QFile f(small);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(64 * 1024, 'v'));
    }
    const QString token = QStringLiteral("stand-in-token");
    const RecorderAPI api(QUrl(service.base),
                          [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    QString meetingId;
    auto uploadUrl = [&]() -> std::optional<QUrl> {
        std::optional<BeginReply> reply;
        BeginRequest request{QStringLiteral("bench"), Date::now(), std::nullopt, fileBytes, 3600, {}};
        if (!run(api.begin(request), &reply) || !reply)
            return std::nullopt;
        meetingId = reply->meetingId;
        return reply->uploadUrl;
    };

    // A first small upload sets up the network stack, so that the level measured next includes it.
    const auto warm = uploadUrl();
    if (!warm || !run(Upload::put(QUrl::fromLocalFile(small), *warm, {}))) {
        state.SkipWithError("the first upload failed");
        return;
    }

    double seconds = 0;
    double uploadCpu = 0;
    double standInCpu = 0;
    qint64 worstRiseKb = 0;
    int reports = 0;
    for (auto _ : state) {
        const auto to = uploadUrl();
        if (!to) {
            state.SkipWithError("no registration");
            return;
        }
        QCoreApplication::processEvents();
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak memory");
            return;
        }
        const qint64 before = statusKb("VmRSS");
        const double ownCpu = cpuSeconds(QCoreApplication::applicationPid());
        const double serviceCpu = cpuSeconds(service.process.processId());
        QElapsedTimer clock;
        clock.start();
        const bool done = run(Upload::put(QUrl::fromLocalFile(video), *to, [&](double) { ++reports; }));
        const double took = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const qint64 peak = statusKb("VmHWM");
        uploadCpu += cpuSeconds(QCoreApplication::applicationPid()) - ownCpu;
        standInCpu += cpuSeconds(service.process.processId()) - serviceCpu;
        state.SetIterationTime(took);
        if (!done || service.uploadedBytes(meetingId) != fileBytes) {
            state.SkipWithError("the upload failed or the service did not get the whole file");
            return;
        }
        seconds += took;
        worstRiseKb = std::max(worstRiseKb, peak - before);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = static_cast<double>(fileBytes) * runs / seconds / 1e6;
    state.counters["peak_rise_MB"] = static_cast<double>(worstRiseKb) / 1024.0;
    state.counters["reports_per_s"] = reports / seconds;
    // CPU seconds per GiB uploaded: the uploading process (all threads) and the service.
    state.counters["cpu_upload"] = uploadCpu / runs;
    state.counters["cpu_service"] = standInCpu / runs;
    state.SetBytesProcessed(static_cast<int64_t>(fileBytes * state.iterations()));
}

} // namespace

BENCHMARK(upload1GiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
