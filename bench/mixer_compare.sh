#!/usr/bin/env bash
# Today's mixer against the one before its speed work and against the floor loop, two live sides in
# 480-sample blocks, sound read from main memory and from the cache. Each round is one run of
# mixer_compare: every benchmark five times for a tenth of a second, in a shuffled order, so that
# the figures compared come from the same moments of the same process (CPU-time rates, the median of
# the five); rounds also alternate which mixer is registered first. Prints the minimum, median and
# maximum over the rounds of each ratio.
#
# Usage: bench/mixer_compare.sh [ROUNDS (default 7)] [BUILD DIR (default build/dev)]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
build=${2:-$root/build/dev}

cmake --build "$build" -j3 --target mixer_compare >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for ((i = 0; i < rounds; i++)); do
    order=()
    if ((i % 2)); then order=(--before-first); fi
    "$build/bench/mixer_compare" "${order[@]}" --benchmark_repetitions=5 --benchmark_min_time=0.1 \
        --benchmark_enable_random_interleaving=true --benchmark_format=json >"$work/round$i.json" 2>/dev/null
    echo "round $((i + 1))/$rounds done" >&2
done

python3 - "$work"/round*.json <<'PY'
import json, statistics, sys

def rates(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    each = {}
    for r in runs:
        if r.get("run_type") == "iteration":
            # "floor/memory/480/0" -> "floor/memory"
            each.setdefault("/".join(r["run_name"].split("/")[:2]), []).append(r["realtime_x"])
    return {name: statistics.median(values) for name, values in each.items()}

rounds = [rates(p) for p in sys.argv[1:]]
rows = []
for where in ("memory", "cache"):
    # Rates are x real time, so a ratio of times is the inverse ratio of rates.
    def cost(a, b, w=where):
        return lambda r: r[f"{b}/{w}"] / r[f"{a}/{w}"]
    rows += [
        (f"{where}: speed-up (before's time / now's)", cost("before", "now")),
        (f"{where}: now's time / floor's", cost("now", "floor")),
        (f"{where}: before's time / floor's", cost("before", "floor")),
        (f"{where}: now's time / holding floor's", cost("now", "holdingFloor")),
        (f"{where}: holding floor's time / floor's", cost("holdingFloor", "floor")),
        # What a mixer doing no more than the holding floor would gain over the one before.
        (f"{where}: before's time / holding floor's", cost("before", "holdingFloor")),
    ] + [(f"{where}: {name}, x real time", lambda r, n=name, w=where: r[f"{n}/{w}"])
         for name in ("now", "before", "floor", "holdingFloor")]
print(f"{len(rounds)} rounds, two live sides, 480-sample blocks, CPU-time rates")
print(f"{'figure':46} {'min':>10} {'median':>10} {'max':>10}")
for label, figure in rows:
    values = [figure(r) for r in rounds]
    fmt = "{:10.0f}" if "real time" in label else "{:10.3f}"
    print(f"{label:46} " + " ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values))))
PY
