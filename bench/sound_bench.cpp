// Costs of the sound side against a private PulseAudio daemon (the integration tests' harness):
// one read of the audio activity table with 20 live streams, and the CPU that a running two-sided
// sound capture takes.
#include "PulseDaemon.h"
#include "platform/SerialQueue.h"
#include "platform/linux/PulseActivity.h"
#include "platform/linux/PulseSoundCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

using namespace kalto;
using kalto::test::PulseDaemon;
using kalto::test::waitUntil;

namespace {

const char *const appIds[] = {"us.zoom.xos", "com.google.Chrome", "org.mozilla.firefox",
                              "com.microsoft.teams2", "com.tinyspeck.slackmacgap"};

// A reading means something only as the difference of two readings of the same clock. The process
// clock adds up all threads, so such a difference can be larger than the wall time between them.
double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU ticks of each thread of this process, by "tid name".
QMap<QString, long> threadTicks() {
    QMap<QString, long> out;
    QDir tasks(QStringLiteral("/proc/self/task"));
    // A thread may end between this listing and the opening of its stat file; it is then left out
    // of the result.
    for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // A thread's name may itself hold spaces and brackets, so it runs from the first '(' to
        // the last ')', and only the text after it is split.
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        // Skipping ") " makes fields[0] the state, the third field of the line, so fields[11] and
        // fields[12] are its fields 14 and 15: user and system time.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || fields.size() < 13)
            continue;
        // The tid in the key keeps threads of the same name apart.
        out[t + u' ' + QString::fromUtf8(stat.mid(open + 1, close - open - 1))] =
            fields[11].toLong() + fields[12].toLong();
    }
    return out;
}

void activityRead(benchmark::State &state) {
    // Declared before the clients and the activity table, so it is destroyed after them.
    auto daemon = PulseDaemon::start();
    if (!daemon) {
        state.SkipWithError("no PulseAudio daemon");
        return;
    }
    // Ten recorders and ten players; a client that the busy machine lets fail is started again.
    auto spawn = [&](int i) {
        // Even indexes record and odd ones play, while the ids repeat every five: indexes 0, 5, 10
        // and 15 share the first id, as two recorders and two players.
        const QString app = QString::fromUtf8(appIds[i % 5]);
        const bool record = i % 2 == 0;
        return daemon->spawn(record ? QStringLiteral("parec") : QStringLiteral("pacat"),
                             record ? QStringList{QStringLiteral("--device=mic"), QStringLiteral("--raw")}
                                    : QStringList{QStringLiteral("--playback"), QStringLiteral("--raw"),
                                                  QStringLiteral("/dev/zero")},
                             {QStringLiteral("PULSE_PROP=application.id=") + app});
    };
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < 20; ++i)
        clients.push_back(spawn(i));
    PulseActivity activity(AppIdResolver{}, daemon->server());
    activity.start();
    // Each call first restarts the clients that have ended, under the same index and so with the
    // same id and role, then counts the table's entries. No table yet counts as zero.
    auto live = [&] {
        for (size_t i = 0; i < clients.size(); ++i)
            if (!clients[i] || clients[i]->state() == QProcess::NotRunning)
                clients[i] = spawn(int(i));
        return activity.processes() ? activity.processes()->size() : size_t(0);
    };
    if (!waitUntil([&] { return live() >= 20; }, 15000)) {
        state.SkipWithError(("only " + std::to_string(live()) + " of the 20 streams showed").c_str());
        return;
    }
    // Only the read is timed: the streams are all in the table by now, and nothing restarts a
    // client from here on.
    for (auto _ : state) {
        auto table = activity.processes();
        benchmark::DoNotOptimize(table);
    }
    state.counters["entries"] = double(activity.processes()->size());
    for (auto &c : clients) {
        if (!c)
            continue;
        c->kill();
        c->waitForFinished(2000);
    }
}
BENCHMARK(activityRead)->Unit(benchmark::kMicrosecond);

void captureCpu(benchmark::State &state) {
    auto daemon = PulseDaemon::start();
    if (!daemon) {
        state.SkipWithError("no PulseAudio daemon");
        return;
    }
    // Sound on both sides: a player into the speakers, and a microphone that delivers on the
    // server's clock like a sound card (a null source: the harness's pipe source delivers whenever
    // its writer writes, one wake-up per write, which is not what a device does).
    auto player =
        daemon->spawn(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                                QStringLiteral("/dev/urandom")});
    // The order matters: the source has to exist under the name "device" before it can be made the
    // default.
    if (!daemon->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                        QStringLiteral("source_name=device")}) ||
        !daemon->pactl({QStringLiteral("set-default-source"), QStringLiteral("device")})) {
        state.SkipWithError("cannot make the microphone");
        return;
    }
    for (auto _ : state) {
        // The queue and the counter are declared before the capture, so both outlive it; its
        // callback adds to the counter by reference.
        SerialQueue queue(QStringLiteral("bench.capture"));
        std::atomic<long> blocks{0};
        PulseSoundCapture capture(daemon->server());
        // The coroutine reaches its captures through this lambda object, which therefore has to
        // live until the task ends. It does, because waitFor below returns only then.
        auto run = [&]() -> QCoro::Task<bool> {
            try {
                // The frames of both sides go into one sum. The counter is atomic because blocks
                // are counted while this thread sleeps.
                co_await capture.start(queue,
                                       {[&](Side, SoundBlock b) { blocks += long(b.frames()); }, {}, {}});
            } catch (const SoundCaptureError &) {
                co_return false;
            }
            co_return true;
        };
        if (!QCoro::waitFor(run())) {
            state.SkipWithError("the capture did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // past the monitor's late start
        // The starting values are read together after the settling time, so the results are
        // differences over the ten seconds that follow and leave out the start of the capture.
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const QMap<QString, long> threads0 = threadTicks();
        const auto wall0 = std::chrono::steady_clock::now();
        const long blocks0 = blocks;
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const long frames = blocks - blocks0;
        // The second reading of the threads comes after the CPU and wall times are taken, so its
        // cost stays out of the percentage. A thread that started in between has no first value,
        // counts from zero and shows all its ticks.
        if (qEnvironmentVariableIsSet("KALTO_BENCH_THREADS")) {
            const QMap<QString, long> threads1 = threadTicks();
            for (auto it = threads1.begin(); it != threads1.end(); ++it)
                std::fprintf(stderr, "thread %s: %ld ticks\n", qPrintable(it.key()),
                             it.value() - threads0.value(it.key()));
        }
        capture.stop();
        // Half a CPU second over 10 seconds of wall time gives 5; several busy threads can bring
        // it above 100. The player is a process of its own and is not in the figure.
        state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
        state.counters["host_side"] = capture.hasHostSide() ? 1 : 0;
        state.counters["frames_per_second_both_sides"] = double(frames) / wall;
        // The reported time is the measured window alone, without the two seconds of settling.
        state.SetIterationTime(wall);
    }
    player->kill();
    player->waitForFinished(2000);
}
// One pass already sleeps for twelve seconds, so the count is fixed at one instead of being left
// to the library to choose.
BENCHMARK(captureCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

// The application object has to exist before the benchmarks run, since they start processes and
// wait for a coroutine on the event loop.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
