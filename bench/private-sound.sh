# Sourced by the recording benchmarks (bash): a private PulseAudio daemon (pulse-harness.sh) with its
# clients' environment exported, a 440 Hz tone playing into its "speakers" sink, and a way to feed a
# 660 Hz tone into its "mic" source at real-time pace. Needs $here (the bench folder); sets $pulse,
# $speakers and, once fed, $mic; stop_private_sound ends them all.
# A socket path has at most 107 bytes: the daemon's folder is kept short.
pulse=$(mktemp -d /tmp/kpb.XXXXXX)
speakers="" mic=""

start_private_sound() {
  "$here/../tests/integration/pulse-harness.sh" start "$pulse" $$ >/dev/null
  set -a
  # shellcheck disable=SC1091
  . "$pulse/env"
  set +a
  # Paced by the server. Its complaint about the pipe closing when the benchmark ends is dropped.
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000" -f f32le -ac 1 - 2>/dev/null |
    pacat --playback --device=speakers --format=float32le --rate=48000 --channels=1 --raw &
  speakers=$!
}

# Sound fed into the pipe source before anything records from it comes out later in one burst:
# feed it once the recorders run, or accept that burst.
feed_microphone() {
  ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=frequency=660:sample_rate=48000" -f f32le -ac 1 - \
    >"$KALTO_PULSE_MIC_FIFO" 2>/dev/null &
  mic=$!
}

stop_private_sound() {
  for p in $speakers $mic; do kill "$p" 2>/dev/null || true; done
  "$here/../tests/integration/pulse-harness.sh" stop "$pulse" >/dev/null 2>&1 || true
}
