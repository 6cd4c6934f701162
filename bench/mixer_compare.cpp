// Today's mixer against the mixer as it was before its speed work (kalto::before::Mixer, written out
// from the history at build time), and both against the floor loop, in one process with the plain
// heap. bench/mixer_compare.sh runs it in rounds and reads the figures as ratios.
//
// Usage: mixer_compare [--before-first] [benchmark flags]: the mixers are run in the order given
// (today's first unless --before-first), then the floor loops; a round that alternates the order
// cancels a drift of the machine's speed.
#include "MixerBefore.h"
#include "mixer_runs.h"

#include <cstring>
#include <string>
#include <vector>

using namespace kalto;
using namespace kalto::bench;

namespace {

template <class MixerType> void registerMixer(const std::string &name) {
    constexpr std::size_t block = 480;
    // Sound read from the whole minute (main memory), then from a quarter second (the cache).
    benchmark::RegisterBenchmark((name + "/memory").c_str(), [](benchmark::State &state) {
        runLive<MixerType>(state, block, Guests::live, 0);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/cache").c_str(), [](benchmark::State &state) {
        runLive<MixerType>(state, block, Guests::live, rate / 4);
    })->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> args{argv, argv + argc};
    bool beforeFirst = false;
    std::erase_if(args, [&beforeFirst](const char *a) {
        const bool flag = std::strcmp(a, "--before-first") == 0;
        beforeFirst = beforeFirst || flag;
        return flag;
    });
    if (beforeFirst) {
        registerMixer<before::Mixer>("before");
        registerMixer<Mixer>("now");
    } else {
        registerMixer<Mixer>("now");
        registerMixer<before::Mixer>("before");
    }
    benchmark::RegisterBenchmark("floor/memory", floorLoop)->Args({480, 0})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("floor/cache", floorLoop)->Args({480, 1})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("holdingFloor/memory", holdingFloorLoop)
        ->Args({480, 0})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("holdingFloor/cache", holdingFloorLoop)
        ->Args({480, 1})
        ->Unit(benchmark::kMillisecond);

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
