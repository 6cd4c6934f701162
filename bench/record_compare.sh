#!/usr/bin/env bash
# Compares a screen recording by kalto-screen-record with the ffmpeg command line doing the same work:
# a 1920x1080 display at 15 fps scaled to 1280x720, H.264 (libx264 veryfast, zero latency, High,
# 1 Mb/s, no B-frames, key frame every 4 s) and two sound sides mixed into AAC 48 kHz mono 96 kb/s,
# written as fragmented MPEG-4. Both programs record the real sound of both sides from one private
# PulseAudio daemon (pulse-harness.sh) while the same sound plays: a 440 Hz tone into the "speakers"
# sink (recorded through its monitor) and a 660 Hz tone fed into the "mic" source. Runs alternately
# on moving and on still content and prints CPU seconds per recorded second and peak memory
# (maximum resident set) of each, and the mean sound level of each file.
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
# shellcheck source=bench/private-sound.sh
. "$here/private-sound.sh"
anim=""
cleanup() {
  [ -z "$anim" ] || kill "$anim" 2>/dev/null || true
  stop_private_sound
  rm -rf "$out"
}
trap cleanup EXIT

# The sound that plays through both measurements, paced by the server (speakers) and by ffmpeg's
# real-time reading (the microphone's pipe).
start_private_sound
feed_microphone
# An idle null sink starts its monitor late: let the sound flow first.
sleep 2

# Runs a command and prints "<cpu seconds> <peak resident KiB>" of it: CPU from the accounting of
# a shell whose only child is the command, the peak from the kernel's high-water mark, read until
# the command exits.
measure() {
  rm -f "$out/pid" "$out/times"
  bash -c '"$@" >/dev/null 2>&1 & echo $! >"$0/pid"; wait $!; times >"$0/times"' "$out" "$@" &
  local shell=$! peak=0 hwm pid=""
  while [ -z "$pid" ]; do pid=$(cat "$out/pid" 2>/dev/null || true); done
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ]; then peak=$hwm; fi
    sleep 0.2
  done
  wait "$shell" || true
  # The second line of `times`: user and system time of the children, as "XmY.YYYs".
  awk -v peak="$peak" 'NR == 2 {
    n = split($1 " " $2, t, /[ ms]+/); cpu = 0
    for (i = 1; i + 1 <= n; i += 2) cpu += t[i] * 60 + t[i + 1]
    printf "%.2f %d\n", cpu, peak }' "$out/times"
}

ours() {
  measure "$recorder" --pulse --out "$out/ours.mp4" --seconds "$seconds"
}

reference() {
  measure ffmpeg -nostdin -loglevel error -y \
    -f x11grab -framerate 15 -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY" \
    -f pulse -sample_rate 48000 -channels 1 -i speakers.monitor \
    -f pulse -sample_rate 48000 -channels 1 -i mic \
    -filter_complex "[0:v]scale=1280:720,format=yuv420p[v];[1:a][2:a]amix=inputs=2,aformat=channel_layouts=mono[a]" \
    -map "[v]" -map "[a]" \
    -c:v libx264 -preset veryfast -tune zerolatency -profile:v high -b:v 1M -bf 0 -g 60 \
    -c:a aac -b:a 96k -ar 48000 -ac 1 \
    -movflags +empty_moov+default_base_moof -frag_duration 10000000 -flush_packets 1 \
    -t "$seconds" "$out/reference.mp4"
}

# The mean level of a file's sound in dB ("none" without sound): silence would be about -91.
level() {
  ffmpeg -nostdin -hide_banner -i "$1" -map 0:a -af volumedetect -f null - 2>&1 |
    awk '/mean_volume:/ { v = $(NF - 1) } END { print (v == "" ? "none" : v) }'
}

report() { # label, "cpu rss", file
  read -r cpu rss <<<"$2"
  awk -v label="$1" -v cpu="$cpu" -v rss="$rss" -v s="$seconds" -v level="$(level "$3")" \
    'BEGIN { printf "%-22s %6.3f CPU-s/s %7.1f MB peak  sound %s dB\n", label, cpu / s, rss / 1024, level }'
}

for round in $(seq 1 "$rounds"); do
  "$window" --animate --title Moving --size 1920x1080 --pos 0,0 >/dev/null &
  anim=$!
  sleep 1
  report "moving ours" "$(ours)" "$out/ours.mp4"
  report "moving ffmpeg" "$(reference)" "$out/reference.mp4"
  kill "$anim"; wait "$anim" 2>/dev/null || true; anim=""
  sleep 1
  report "still ours" "$(ours)" "$out/ours.mp4"
  report "still ffmpeg" "$(reference)" "$out/reference.mp4"
done
