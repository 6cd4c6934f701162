#!/usr/bin/env bash
# Memory of the engine's capture over a long recording: kalto-capture-record (the capture as the app
# runs it: the X frame source, the PulseAudio sound of both sides, the mixer and the MPEG-4 writer)
# films a 1920x1080 display with moving content for MINUTES while a 440 Hz tone plays into the
# "speakers" sink and a 660 Hz tone is fed into the "mic" source of a private PulseAudio daemon.
# Prints the resident set of every minute (mean, least and most of one reading a second) and how far
# each minute's mean is from the first minute's (the target: the last within 5 %). Not part of
# ctest: a 10-minute run takes 10 minutes.
#
#   bench/capture_memory.sh BUILD_DIR [MINUTES=10]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: capture_memory.sh BUILD_DIR [MINUTES]}" && pwd)
minutes=${2:-10}

if [ -z "${DISPLAY:-}" ] || [ -z "${KALTO_X_HARNESS_BUS:-}" ]; then
  exec "$here/../tests/integration/x-harness.sh" --size 1920x1080 -- "$0" "$build" "$minutes"
fi

recorder="$build/tests/integration/kalto-capture-record"
window="$build/tests/integration/kalto-test-window"
out=$(mktemp -d)
# shellcheck source=bench/private-sound.sh
. "$here/private-sound.sh"
anim="" rec=""
cleanup() {
  for p in $rec $anim; do kill "$p" 2>/dev/null || true; done
  stop_private_sound
  rm -rf "$out"
}
trap cleanup EXIT

start_private_sound
"$window" --animate --title Moving --size 1920x1080 --pos 0,0 >/dev/null &
anim=$!
# An idle null sink starts its monitor late: let the sound flow first.
sleep 2

"$recorder" --out "$out/long.mp4" >"$out/stdout" 2>"$out/stderr" &
rec=$!
for _ in $(seq 1 100); do grep -q begun "$out/stdout" 2>/dev/null && break; sleep 0.1; done
grep -q begun "$out/stdout" || { echo "the recording did not begin:" >&2; cat "$out/stdout" "$out/stderr" >&2; exit 1; }
feed_microphone
# The resident set is read every second: it moves by a few MB with the frames waiting for the
# encoder (six at most, 1.4 MB each), so each minute is reported by its mean, least and most.
# A recorder that is gone ends the benchmark with what it said and how it ended.
gone() {
  local status=0
  wait "$rec" || status=$?
  echo "the recorder ended early (exit status $status):" >&2
  cat "$out/stdout" >&2
  tail -20 "$out/stderr" >&2
  rec=""
  exit 1
}
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$rec/status" 2>/dev/null || true; }
first=""
for minute in $(seq 1 "$minutes"); do
  samples=""
  for _ in $(seq 1 60); do
    sleep 1
    kb=$(rss)
    [ -n "$kb" ] || gone
    samples="$samples $kb"
  done
  read -r mean least most <<<"$(echo "$samples" | awk '{ s = 0; lo = $1; hi = $1
    for (i = 1; i <= NF; i++) { s += $i; if ($i < lo) lo = $i; if ($i > hi) hi = $i }
    printf "%.0f %d %d\n", s / NF, lo, hi }')"
  [ -n "$first" ] || first=$mean
  awk -v m="$minute" -v mean="$mean" -v lo="$least" -v hi="$most" -v first="$first" \
    'BEGIN { printf "%2d min  RSS mean %6.1f MB (%6.1f .. %6.1f)  %+5.1f %% of the first minute\n",
             m, mean / 1024, lo / 1024, hi / 1024, 100 * (mean - first) / first }'
done
hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$rec/status")
kill -INT "$rec" # ends the recording as the app would
wait "$rec" || true
rec=""
awk -v kb="$hwm" 'BEGIN { printf "peak   RSS %7.1f MB\n", kb / 1024 }'
grep -E '^(ended|failed)' "$out/stdout" || true
ls -l "$out/long.mp4" | awk '{ printf "file   %.1f MB\n", $5 / 1048576 }'
complaints='out of range|has no value'
echo "muxer complaints: $(grep -cE "$complaints" "$out/stderr" || true)"
grep -E "$complaints" "$out/stderr" | head -5 || true
