#!/usr/bin/env bash
# Compares a screen recording by kalto-screen-record with the ffmpeg command line doing the same work:
# a 1920x1080 display at 15 fps scaled to 1280x720, H.264 (libx264 veryfast, zero latency, High,
# 1 Mb/s, no B-frames, key frame every 4 s) and two sound sides mixed into AAC 48 kHz mono 96 kb/s,
# written as fragmented MPEG-4. Both sides get the same generated sound (two tones), so only the
# screen and file work differ from a real call. Runs alternately on moving and on still content and
# prints CPU seconds per recorded second and peak memory (maximum resident set) of each.
#
#   bench/record_compare.sh BUILD_DIR [SECONDS=60] [ROUNDS=1]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: record_compare.sh BUILD_DIR [SECONDS] [ROUNDS]}" && pwd)
seconds=${2:-60}
rounds=${3:-1}

if [ -z "${DISPLAY:-}" ] || [ -z "${KALTO_X_HARNESS_BUS:-}" ]; then
  exec "$here/../tests/integration/x-harness.sh" --size 1920x1080 -- "$0" "$build" "$seconds" "$rounds"
fi

recorder="$build/tests/integration/kalto-screen-record"
window="$build/tests/integration/kalto-test-window"
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${anim:-}" ] && kill "$anim" 2>/dev/null || true' EXIT

# Runs a command and prints "<cpu seconds> <peak resident KiB>" of it and its children.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{u.ru_utime + u.ru_stime:.2f} {u.ru_maxrss}")
PY
}

ours() {
  measure "$recorder" --out "$out/ours.mp4" --seconds "$seconds"
}

reference() {
  measure ffmpeg -nostdin -loglevel error -y \
    -f x11grab -framerate 15 -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY" \
    -re -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -re -f lavfi -i "sine=frequency=660:sample_rate=48000" \
    -filter_complex "[0:v]scale=1280:720,format=yuv420p[v];[1:a][2:a]amix=inputs=2,aformat=channel_layouts=mono[a]" \
    -map "[v]" -map "[a]" \
    -c:v libx264 -preset veryfast -tune zerolatency -profile:v high -b:v 1M -bf 0 -g 60 \
    -c:a aac -b:a 96k -ar 48000 -ac 1 \
    -movflags +empty_moov+default_base_moof -frag_duration 10000000 -flush_packets 1 \
    -t "$seconds" "$out/reference.mp4"
}

report() { # label, "cpu rss"
  read -r cpu rss <<<"$2"
  python3 -c "import sys; c,r,s=float(sys.argv[2]),int(sys.argv[3]),float(sys.argv[4]); print(f'{sys.argv[1]:<22} {c/s:6.3f} CPU-s/s {r/1024:7.1f} MB peak')" \
    "$1" "$cpu" "$rss" "$seconds"
}

for round in $(seq 1 "$rounds"); do
  "$window" --animate --title Moving --size 1920x1080 --pos 0,0 >/dev/null &
  anim=$!
  sleep 1
  report "moving ours" "$(ours)"
  report "moving ffmpeg" "$(reference)"
  kill "$anim"; wait "$anim" 2>/dev/null || true; anim=""
  sleep 1
  report "still ours" "$(ours)"
  report "still ffmpeg" "$(reference)"
done
