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
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <thread>

using namespace kalto;
using kalto::test::PulseDaemon;
using kalto::test::waitUntil;

namespace {

const char *const appIds[] = {"us.zoom.xos", "com.google.Chrome", "org.mozilla.firefox",
                              "com.microsoft.teams2", "com.tinyspeck.slackmacgap"};

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void activityRead(benchmark::State &state) {
    auto daemon = PulseDaemon::start();
    if (!daemon) {
        state.SkipWithError("no PulseAudio daemon");
        return;
    }
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < 20; ++i) {
        const QString app = QString::fromUtf8(appIds[i % 5]);
        const bool record = i % 2 == 0;
        clients.push_back(
            daemon->spawn(record ? QStringLiteral("parec") : QStringLiteral("pacat"),
                          record ? QStringList{QStringLiteral("--device=mic"), QStringLiteral("--raw")}
                                 : QStringList{QStringLiteral("--playback"), QStringLiteral("--raw"),
                                               QStringLiteral("/dev/zero")},
                          {QStringLiteral("PULSE_PROP=application.id=") + app}));
    }
    PulseActivity activity(AppIdResolver{}, daemon->server());
    activity.start();
    if (!waitUntil([&] { return activity.processes() && activity.processes()->size() == 20; }, 10000)) {
        state.SkipWithError("the 20 streams did not show");
        return;
    }
    for (auto _ : state) {
        auto table = activity.processes();
        benchmark::DoNotOptimize(table);
    }
    state.counters["entries"] = double(activity.processes()->size());
    for (auto &c : clients) {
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
    // Sound on both sides: a player into the speakers and a writer into the microphone's pipe.
    auto player =
        daemon->spawn(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                                QStringLiteral("/dev/urandom")});
    std::atomic<bool> feeding{true};
    std::thread mic([&] {
        FILE *fifo = std::fopen(daemon->micFifo().toLocal8Bit().constData(), "wb");
        std::vector<float> chunk(480, 0.1f);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; fifo && feeding; ++i) {
            std::this_thread::sleep_until(start + i * std::chrono::milliseconds(10));
            std::fwrite(chunk.data(), sizeof(float), chunk.size(), fifo);
            std::fflush(fifo);
        }
        if (fifo)
            std::fclose(fifo);
    });
    for (auto _ : state) {
        SerialQueue queue(QStringLiteral("bench.capture"));
        std::atomic<long> blocks{0};
        PulseSoundCapture capture(daemon->server());
        auto run = [&]() -> QCoro::Task<bool> {
            try {
                co_await capture.start(queue, {[&](Side, SoundBlock b) { blocks += long(b.frames()); }, {}});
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
        // The microphone's writer runs in this process too: its own CPU is left out.
        clockid_t writerClock{};
        pthread_getcpuclockid(mic.native_handle(), &writerClock);
        const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(writerClock);
        const auto wall0 = std::chrono::steady_clock::now();
        const long blocks0 = blocks;
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(writerClock) - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const long frames = blocks - blocks0;
        if (qEnvironmentVariableIsSet("KALTO_BENCH_THREADS")) {
            QDir tasks(QStringLiteral("/proc/self/task"));
            for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile f(tasks.filePath(t) + QStringLiteral("/stat"));
                f.open(QIODevice::ReadOnly);
                std::fprintf(stderr, "%s\n", f.readAll().constData());
            }
        }
        capture.stop();
        state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
        state.counters["frames_per_second_both_sides"] = double(frames) / wall;
        state.SetIterationTime(wall);
    }
    feeding = false;
    mic.join();
    player->kill();
    player->waitForFinished(2000);
}
BENCHMARK(captureCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
