#!/usr/bin/env bash
# What a recording costs the whole machine: the engine's capture (kalto-capture-record: the X frame
# source, the PulseAudio sound of both sides, the mixer and the MPEG-4 writer, as the app runs them)
# against an ffmpeg command and a GStreamer pipeline that do the same work:
#   a 1920x1080 display grabbed at 15 fps with the pointer, scaled to 1280x720 with fast bilinear
#   filtering and converted to NV12 (BT.709, limited range); libx264 on one thread, veryfast,
#   zero latency, High profile, 1 Mb/s average, no B-frames, a key frame at least every 4 s, no
#   weighted prediction; the "speakers" monitor and the "mic" source at 48 kHz mono, added (no
#   level change) into one track, AAC 96 kb/s; fragmented MPEG-4, a fragment every 10 s.
# Each program records SECONDS of moving content (a test window painting bands of colour over the
# whole display) and of a still screen, in every round, with the order of the programs turned by one
# place from round to round. Sound plays all the while from one private PulseAudio daemon: a 440 Hz
# tone into the "speakers" sink and a 660 Hz tone fed into the "mic" source.
#
# For each run it counts the program's own CPU time and the CPU time it causes in the X server and
# in the sound server (their CPU time during the run less what they spend in as long without a
# recorder, measured in each round on the same content), the peak resident memory, and the file's
# video bit rate, picture count and count of distinct pictures. It prints every run, then
# min / median / max over the rounds, then the medians as ratios to ffmpeg's and to GStreamer's.
#
#   [CONTENTS="moving still"] bench/record_compare.sh BUILD_DIR [SECONDS=60] [ROUNDS=3] [PROGRAMS="ours ffmpeg gst"]
#
# Needs ffmpeg, ffprobe and GNU time (Debian: ffmpeg time); the GStreamer pipeline needs
# gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
# gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-x (installed here with apt-get when
# missing and running as root; otherwise leave "gst" out of PROGRAMS). Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: record_compare.sh BUILD_DIR [SECONDS] [ROUNDS] [PROGRAMS]}" && pwd)
seconds=${2:-60}
rounds=${3:-3}
programs=${4:-ours ffmpeg gst}
contents=${CONTENTS:-moving still}

gst_packages="gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-x"

if [ -z "${DISPLAY:-}" ] || [ -z "${KALTO_X_HARNESS_BUS:-}" ]; then
  for tool in ffmpeg ffprobe /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "record_compare: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
  done
  if [[ " $programs " == *" gst "* ]] && ! gst-inspect-1.0 x264enc >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
      # shellcheck disable=SC2086
      apt-get install -y --no-install-recommends $gst_packages >/dev/null
    else
      echo "record_compare: the GStreamer pipeline needs:" $gst_packages >&2
      exit 1
    fi
  fi
  exec "$here/../tests/integration/x-harness.sh" --size 1920x1080 -- "$0" "$build" "$seconds" "$rounds" "$programs"
fi

recorder="$build/tests/integration/kalto-capture-record"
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

# The X server is the harness's Xvfb: a sibling of this script.
xserver=""
for p in /proc/[0-9]*; do
  if [ "$(cat "$p/comm" 2>/dev/null)" = Xvfb ] && [ "$(awk '{print $4}' "$p/stat" 2>/dev/null)" = "$PPID" ]; then
    xserver=${p#/proc/}
  fi
done
[ -n "$xserver" ] || { echo "record_compare: cannot find the X server" >&2; exit 1; }

start_private_sound
feed_microphone
soundserver=$(cat "$pulse/pid")
# An idle null sink starts its monitor late: let the sound flow first.
sleep 2

ticks=$(getconf CLK_TCK)
# CPU seconds a process has used so far (user and system).
cpu_of() { awk -v t="$ticks" '{ printf "%.2f\n", ($14 + $15) / t }' "/proc/$1/stat"; }

# The same work, for each program. Each writes $out/<program>.mp4.
run_ours() {
  "$recorder" --out "$out/ours.mp4" --seconds "$seconds"
}
# Each input has a queue of 64 packets: with ffmpeg's default of 8 the screen grabber blocks behind
# the encoder (ffmpeg warns "Thread message queue blocking"), and ffmpeg makes up the missing
# pictures by repeating others: in 20 s of moving content it repeated 195 of its 300 pictures and
# dropped 35, so it encoded well under half the distinct pictures ours does (see the "distinct"
# column). With 64 it repeats only while its sound starts and drops a few.
ffmpeg_command=(ffmpeg -nostdin -loglevel error -y
  -thread_queue_size 64 -f x11grab -framerate 15 -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY"
  -thread_queue_size 64 -f pulse -sample_rate 48000 -channels 1 -i speakers.monitor
  -thread_queue_size 64 -f pulse -sample_rate 48000 -channels 1 -i mic
  -filter_complex_threads 1
  -filter_complex "[0:v]scale=1280:720:flags=fast_bilinear:out_color_matrix=bt709:out_range=tv,format=nv12[v];[1:a][2:a]amix=inputs=2:normalize=0,aformat=channel_layouts=mono[a]"
  -map "[v]" -map "[a]"
  -c:v libx264 -threads 1 -preset veryfast -tune zerolatency -profile:v high -b:v 1M -bf 0 -g 60
  -forced-idr 1 -b-pyramid none -weightp none
  -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709
  -c:a aac -b:a 96k -ar 48000 -ac 1
  -movflags +empty_moov+default_base_moof -frag_duration 10000000 -flush_packets 1
  -t "$seconds")
run_ffmpeg() {
  "${ffmpeg_command[@]}" "$out/ffmpeg.mp4"
}
gst_pipeline="ximagesrc use-damage=false show-pointer=true
  ! video/x-raw,framerate=15/1 ! videoscale method=bilinear ! video/x-raw,width=1280,height=720
  ! videoconvert ! video/x-raw,format=NV12,colorimetry=bt709
  ! x264enc threads=1 speed-preset=veryfast tune=zerolatency bitrate=1000 bframes=0 key-int-max=60
    option-string=weightp=0 ! video/x-h264,profile=high ! queue ! mux.
  pulsesrc device=speakers.monitor provide-clock=false ! audio/x-raw,format=F32LE,rate=48000,channels=1
  ! queue ! mix.
  pulsesrc device=mic provide-clock=false ! audio/x-raw,format=F32LE,rate=48000,channels=1 ! queue ! mix.
  audiomixer name=mix ! audioconvert ! avenc_aac bitrate=96000 ! aacparse ! queue ! mux.
  mp4mux name=mux fragment-duration=10000 streamable=true"
run_gst() {
  # An interrupt makes gst-launch end the streams and finish the file; one still running 20 s later
  # is killed. gst-launch is this shell's own child, waited for, so that its CPU time is counted
  # however it ends (timeout's kill-after also kills timeout, which then waits for nothing).
  # shellcheck disable=SC2086
  gst-launch-1.0 -q -e $gst_pipeline ! filesink location="$out/gst.mp4" &
  local pid=$! killer
  sleep "$seconds"
  kill -INT "$pid" 2>/dev/null || true
  (sleep 20 && kill -KILL "$pid" 2>/dev/null) &
  killer=$!
  wait "$pid" || true
  kill "$killer" 2>/dev/null || true
}

# The video track of a file: "<bit rate in kb/s> <pictures> <distinct pictures>". A picture is
# distinct when it differs visibly from the one before (ffmpeg's mpdecimate filter, default
# thresholds, on the decoded track): a repeated picture re-encoded is not.
video_of() {
  local rate distinct
  rate=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,size -of csv=p=0 "$1" 2>/dev/null |
    awk -F, '{ n++; bytes += $2; t = $1 + 0; if (n == 1 || t < lo) lo = t; if (t > hi) hi = t }
      END { d = n > 1 ? (hi - lo) * n / (n - 1) : 0; printf "%.0f %d\n", (d > 0 ? bytes * 8 / d / 1000 : 0), n }')
  distinct=$(ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -vf mpdecimate=max=0 -f framemd5 - 2>/dev/null | grep -vc '^#' || true)
  echo "$rate ${distinct:-0}"
}

# The CPU the X server and the sound server spend in `seconds` with nothing recording.
idle_servers() {
  local x0 s0 x1 s1
  x0=$(cpu_of "$xserver"); s0=$(cpu_of "$soundserver")
  sleep "$seconds"
  x1=$(cpu_of "$xserver"); s1=$(cpu_of "$soundserver")
  echo "$(awk -v a="$x0" -v b="$x1" 'BEGIN { print b - a }') $(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')"
}

# One run: prints "<program CPU> <X server CPU> <sound server CPU> <peak KiB> <wall seconds>" (CPU in
# seconds, the servers' with the idle share taken off).
measure() { # program, idle X server CPU, idle sound server CPU
  local x0 s0 x1 s1
  x0=$(cpu_of "$xserver"); s0=$(cpu_of "$soundserver")
  /usr/bin/time -f "%U %S %M %e" -o "$out/time" bash -c "$(declare -f "run_$1"); $(declare -p out seconds recorder ffmpeg_command gst_pipeline); run_$1" \
    >"$out/$1.stdout" 2>"$out/$1.stderr" || true
  x1=$(cpu_of "$xserver"); s1=$(cpu_of "$soundserver")
  read -r user sys peak wall <"$out/time"
  awk -v u="$user" -v s="$sys" -v x0="$x0" -v x1="$x1" -v s0="$s0" -v s1="$s1" \
      -v xi="$2" -v si="$3" -v peak="$peak" -v wall="$wall" \
    'BEGIN { printf "%.2f %.2f %.2f %d %.1f\n", u + s, x1 - x0 - xi, s1 - s0 - si, peak, wall }'
}

results="$out/results"
: >"$results"
printf '%-6s %-6s %5s  %8s %8s %8s %8s  %8s  %7s %6s %8s\n' content program round whole own X sound "peak MB" "kb/s" frames distinct
for round in $(seq 1 "$rounds"); do
  # The order turns by one place each round.
  read -r -a order <<<"$programs"
  shift_by=$(((round - 1) % ${#order[@]}))
  order=("${order[@]:shift_by}" "${order[@]:0:shift_by}")
  for content in $contents; do
    if [ "$content" = moving ]; then
      "$window" --animate --title Moving --size 1920x1080 --pos 0,0 >/dev/null &
      anim=$!
    fi
    sleep 1
    read -r idle_x idle_sound <<<"$(idle_servers)"
    for program in "${order[@]}"; do
      read -r own x sound peak wall <<<"$(measure "$program" "$idle_x" "$idle_sound")"
      read -r kbps frames distinct <<<"$(video_of "$out/$program.mp4")"
      line=$(awk -v c="$content" -v p="$program" -v r="$round" -v own="$own" -v x="$x" -v snd="$sound" \
        -v peak="$peak" -v kbps="$kbps" -v frames="$frames" -v distinct="$distinct" -v s="$seconds" \
        'BEGIN { printf "%-6s %-6s %5d  %8.3f %8.3f %8.3f %8.3f  %8.1f  %7d %6d %8d", c, p, r,
                   (own + x + snd) / s, own / s, x / s, snd / s, peak / 1024, kbps, frames, distinct }')
      echo "$line"
      echo "$line" >>"$results"
      # A program that does not stop when asked records longer than the others (its figures are
      # still divided by SECONDS).
      if awk -v w="$wall" -v s="$seconds" 'BEGIN { exit !(w > s + 2) }'; then
        echo "       ran ${wall} s"
      fi
      complaints=$(grep -cE 'out of range|has no value|negative timestamp' "$out/$program.stderr" || true)
      if [ "$complaints" -gt 0 ]; then
        echo "       muxer complaints: $complaints"
      fi
    done
    if [ -n "$anim" ]; then kill "$anim"; wait "$anim" 2>/dev/null || true; anim=""; fi
  done
done

echo
echo "min / median / max over $rounds rounds (CPU in CPU-s per recorded second)"
printf '%-6s %-6s  %-23s %-23s %-23s %-23s %-17s %s\n' content program whole own "X server" "sound server" "peak MB" "kb/s, frames, distinct (median)"
stats() { # column of $results -> "min median max"
  sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", v[1], m, v[NR] }'
}
# Column k of the runs of one content and program, and its median.
runs_of() { awk -v c="$1" -v p="$2" -v k="$3" '$1 == c && $2 == p { print $k }' "$results"; }
median_of() { runs_of "$@" | stats | awk '{ print $2 }'; }
for content in $contents; do
  for program in $programs; do
    row=$(printf '%-6s %-6s ' "$content" "$program")
    for col in 4 5 6 7 8; do
      read -r lo mid hi <<<"$(runs_of "$content" "$program" "$col" | stats)"
      row="$row $(printf '%7.3f/%7.3f/%7.3f' "$lo" "$mid" "$hi")"
    done
    echo "$row  $(median_of "$content" "$program" 9) kb/s, $(median_of "$content" "$program" 10) frames, $(median_of "$content" "$program" 11) distinct"
  done
done

echo
echo "ours as a ratio of the others (medians)"
for other in $programs; do
  [ "$other" = ours ] && continue
  for content in $contents; do
    awk -v c="$content" -v o="$other" -v w="$(median_of "$content" ours 4)" -v wo="$(median_of "$content" "$other" 4)" \
      -v p="$(median_of "$content" ours 5)" -v po="$(median_of "$content" "$other" 5)" \
      -v m="$(median_of "$content" ours 8)" -v mo="$(median_of "$content" "$other" 8)" \
      'BEGIN { printf "%-6s vs %-6s  whole-system CPU %.2fx  program alone %.2fx  peak memory %.2fx\n", c, o,
                 (wo > 0 ? w / wo : 0), (po > 0 ? p / po : 0), (mo > 0 ? m / mo : 0) }'
  done
done
echo
echo "ffmpeg command: ${ffmpeg_command[*]} OUT.mp4"
