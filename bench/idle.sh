#!/bin/bash
# The idle app: signed in against the stand-in service, no call, the tray icon shown in a tray host,
# measured over a quiet spell (60 s by default) after a warm-up. Everything runs in a private session:
# a keyring on a private session bus, Xvfb with openbox and a tray host (trayer), a PulseAudio daemon,
# and the stand-in service. Prints the app's CPU use (percent of one core, from /proc utime+stime) and
# its resident memory at the end and at its peak (VmRSS, VmHWM). For scale, the same is measured for
# a peer Qt tray program (CopyQ, when installed: apt-get install copyq) in the same session.
#
#   bench/idle.sh [BUILD_DIR] [SECONDS]        BUILD_DIR defaults to build/dev
#
# Targets: under 0.1 % of a core, under 80 MB resident.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
harness=$root/tests/integration

if [ "${1:-}" != "--inside" ]; then
  build=$(cd "${1:-$root/build/dev}" && pwd)
  seconds=${2:-60}
  for program in src/app/kalto-recorder bench/kalto-signin tests/service/kalto-stand-in-service; do
    [ -x "$build/$program" ] || { echo "idle: $build/$program is not built" >&2; exit 2; }
  done
  # The keyring's bus is the X session's bus too.
  exec "$harness/keyring-harness.sh" keyring -- \
    env KALTO_X_HARNESS_BUS=1 "$harness/x-harness.sh" -- "$0" --inside "$build" "$seconds"
fi

build=$2
seconds=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$harness/pulse-harness.sh" stop "$work/pulse" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$harness/pulse-harness.sh" start "$work/pulse" $$ >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/pulse/env"
set +a

# A tray host, so the icon is shown as on a desktop.
trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 \
  >"$work/trayer.log" 2>&1 &
pids+=($!)

"$build/tests/service/kalto-stand-in-service" --port-file "$work/port" >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "idle: the stand-in service did not start" >&2; exit 1; }
service="http://127.0.0.1:$(head -n1 "$work/port")"
"$build/bench/kalto-signin" "$service" >"$work/signin.log" 2>&1 || {
  echo "idle: sign-in failed" >&2; cat "$work/signin.log" >&2; exit 1; }

log="$XDG_STATE_HOME/Kalto Recorder/Kalto Recorder.log"
"$build/src/app/kalto-recorder" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)

# CPU time in nanoseconds, summed over the process's threads (the scheduler's own count; utime and
# stime in /proc/PID/stat are sampled at the clock tick and too coarse for a process this quiet).
# Threads that ended meanwhile are not counted; an idle app starts none.
cpu_of() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d\n", sum }'; }
kb_of() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

# Measures process $1 over $seconds; prints "cpu% rss_MB peak_MB".
measure() {
  local pid=$1 start end
  start=$(cpu_of "$pid")
  sleep "$seconds"
  kill -0 "$pid" 2>/dev/null || { echo "idle: process $pid ended" >&2; return 1; }
  end=$(cpu_of "$pid")
  awk -v d="$((end - start))" -v s="$seconds" -v rss="$(kb_of "$pid" VmRSS)" -v hwm="$(kb_of "$pid" VmHWM)" \
    'BEGIN { printf "%.3f %.1f %.1f\n", 100 * d / 1e9 / s, rss / 1024, hwm / 1024 }'
}

# Warm-up: signed in, the first fetches done, the screen check behind it.
for _ in $(seq 300); do
  grep -q "launched" "$log" 2>/dev/null && break
  sleep 0.1
done
sleep 15
kill -0 "$app" 2>/dev/null || { echo "idle: the app ended" >&2; cat "$work/app.log" >&2; exit 1; }
# Signed in and ready: the widget's snapshot says so.
snapshot=$(ls "$XDG_DATA_HOME"/*/widget.json 2>/dev/null | head -n1 || true)
if [ -z "$snapshot" ] || ! grep -q '"ready": *true' "$snapshot"; then
  echo "idle: the app is not ready (signed in, permissions, screen check); its snapshot and log:" >&2
  cat "$snapshot" "$log" >&2 2>/dev/null || true
  exit 1
fi

read -r cpu rss peak < <(measure "$app")
echo "kalto-recorder idle over ${seconds} s: CPU ${cpu} % of a core, RSS ${rss} MB (peak ${peak} MB)"
echo "  its log:"
sed 's/^/    /' "$log"

if command -v copyq >/dev/null; then
  HOME="$work/copyq" copyq >"$work/copyq.log" 2>&1 &
  peer=$!
  pids+=($peer)
  sleep 15
  if kill -0 "$peer" 2>/dev/null; then
    read -r pcpu prss ppeak < <(measure "$peer")
    echo "peer: CopyQ idle over ${seconds} s: CPU ${pcpu} % of a core, RSS ${prss} MB (peak ${ppeak} MB)"
  else
    echo "peer: CopyQ did not stay up" >&2
  fi
fi

status=0
awk -v c="$cpu" 'BEGIN { exit !(c < 0.1) }' || { echo "idle: CPU above 0.1 % of a core" >&2; status=1; }
awk -v r="$peak" 'BEGIN { exit !(r < 80) }' || { echo "idle: resident memory above 80 MB" >&2; status=1; }
exit $status
