// all() over a full store: 20 saved records and 5 unsaved ones, each with the turns of a call of the
// given length (a turn every two seconds).
#include "core/recordings/RecordingStore.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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

void allRecords(benchmark::State &state) {
    const double hours = static_cast<double>(state.range(0));
    QTemporaryDir dir;
    RecordingStore store(dir.path());
    for (int i = 0; i < 20; ++i)
        store.put(sample(i, hours, Recording::Status::saved));
    for (int i = 0; i < 5; ++i)
        store.put(sample(20 + i, hours, Recording::Status::failed));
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

} // namespace

BENCHMARK(allRecords)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
