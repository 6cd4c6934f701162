// all() over a full store: 20 saved records and 5 unsaved ones, each with the turns of a call of the
// given length (a turn every two seconds), against reading the same files with QJsonDocument.
//
// allRecords times all() alone. allVersusQt alternates, in every iteration, one all() with one pass that
// lists the folder, reads every record file and parses it with QJsonDocument, so both see the same load
// on a shared machine. Both are timed in the thread's own CPU time (page faults and system calls
// included, time spent waiting for a core on a busy machine left out); its time is the all() time and
// its "ratio" counter is all() / QJsonDocument.
//
// The heap is kept between passes (glibc's trimming and fresh mappings for large blocks turned off), so
// that neither reader is timed for the page faults of memory given back to the system and taken again:
// on a shared virtual machine those vary by more than the readers' own work. --default_heap keeps
// glibc's defaults.
#include "core/recordings/RecordingStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>
#include <ctime>
#include <malloc.h>

using namespace kalto;

namespace {

Recording sample(int index, double hours, Recording::Status status) {
    Recording r = Recording::make(Recording::newId(), QStringLiteral("Weekly planning with the team"),
                                  CallApp::meet, Date{1734400000123.25 + index * 3600000.0},
                                  QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));
    r.durationSec = hours * 3600.0;
    const int turns = static_cast<int>(hours * 1800);
    r.turns.reserve(static_cast<size_t>(turns));
    for (int i = 0; i < turns; ++i)
        r.turns.push_back(Turn{i * 2.0 + 0.1, i * 2.0 + 1.7, i % 3 == 0 ? Side::host : Side::guests});
    r.status = status;
    r.begun = Begun{QStringLiteral("mtg_0123456789"), QStringLiteral("https://upload.example/put/abc"), r.at};
    r.connectionId = QStringLiteral("conn-1");
    return r;
}

void fill(RecordingStore &store, double hours) {
    for (int i = 0; i < 20; ++i)
        store.put(sample(i, hours, Recording::Status::saved));
    for (int i = 0; i < 5; ++i)
        store.put(sample(20 + i, hours, Recording::Status::failed));
}

// The same files read with Qt's own reader: the number of documents that parsed.
size_t readWithQt(const QString &folder) {
    size_t parsed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        if (!name.endsWith(QStringLiteral(".json")))
            continue;
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        benchmark::DoNotOptimize(doc);
        parsed += error.error == QJsonParseError::NoError && doc.isObject();
    }
    return parsed;
}

void allRecords(benchmark::State &state) {
    QTemporaryDir dir;
    RecordingStore store(dir.path());
    fill(store, static_cast<double>(state.range(0)));
    size_t count = 0;
    for (auto _ : state) {
        auto records = store.all();
        count = records.size();
        benchmark::DoNotOptimize(records);
    }
    if (count != 25)
        state.SkipWithError("the store did not give back its 25 records");
    state.counters["records"] = static_cast<double>(count);
}

// This thread's CPU time in seconds.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void allVersusQt(benchmark::State &state) {
    QTemporaryDir dir;
    RecordingStore store(dir.path());
    fill(store, static_cast<double>(state.range(0)));
    double storeSec = 0;
    double qtSec = 0;
    size_t count = 0;
    size_t qtCount = 0;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        auto records = store.all();
        const double t1 = cpuSeconds();
        benchmark::DoNotOptimize(records);
        count = records.size();
        records = {};
        const double t2 = cpuSeconds();
        qtCount = readWithQt(dir.path());
        const double t3 = cpuSeconds();
        storeSec += t1 - t0;
        qtSec += t3 - t2;
        state.SetIterationTime(t1 - t0);
    }
    if (count != 25 || qtCount != 25)
        state.SkipWithError("the store or Qt did not give back the 25 records");
    const auto n = static_cast<double>(state.iterations());
    state.counters["qt_ms"] = qtSec / n * 1e3;
    state.counters["ratio"] = qtSec > 0 ? storeSec / qtSec : 0;
}

} // namespace

BENCHMARK(allRecords)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(allVersusQt)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    bool defaultHeap = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--default_heap") == 0) {
            defaultHeap = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    if (!defaultHeap) {
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
