#!/usr/bin/env bash
# A private PulseAudio daemon for integration tests, in its own folder, reachable only through
# its socket there: nothing touches the user's own sound server, and nothing needs a fixed port.
#
#   pulse-harness.sh start DIR [OWNER]  starts a daemon with the null sink "speakers" and the pipe
#                                source "mic" (fed through DIR/mic.fifo, float32le 48 kHz mono) as
#                                defaults; with OWNER (a process id), the daemon is stopped and DIR
#                                removed once that process is gone, so a crashed or timed-out test
#                                leaves nothing running
#   pulse-harness.sh stop DIR    stops it and removes DIR
#
# Clients reach it with PULSE_SERVER=unix:DIR/native and PULSE_CLIENTCONFIG=DIR/client.conf (no
# autospawn); DIR/env holds these lines. Keep DIR short: a socket path has at most 107 bytes.
# Works as root too (a user-mode daemon with its own runtime, state and home folders).
set -euo pipefail

usage() { echo "usage: $0 start DIR [OWNER] | stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
cmd=$1
dir=$2
owner=${3:-}

stop_daemon() {
  if [ -f "$dir/pid" ]; then
    local pid
    pid=$(cat "$dir/pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
}

case "$cmd" in
start)
  stop_daemon
  rm -rf "$dir"
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
  chmod 700 "$dir" "$dir/runtime" "$dir/state"
  server="unix:$dir/native"
  printf 'autospawn = no\n' > "$dir/client.conf"
  # No session bus and no display: the daemon must not reach out to the developer's desktop.
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER \
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
    PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" PULSE_CLIENTCONFIG="$dir/client.conf" \
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
      --realtime=no --high-priority=no --log-target="file:$dir/daemon.log" --log-level=notice \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      -L "module-null-sink sink_name=speakers sink_properties=device.description=Speakers" \
      -L "module-pipe-source source_name=mic file=$dir/mic.fifo format=float32le rate=48000 channels=1" \
      </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/pid"
  export PULSE_SERVER="$server" PULSE_CLIENTCONFIG="$dir/client.conf"
  # Up to a minute: a busy machine starts the daemon slowly.
  for _ in $(seq 600); do
    if pactl info >/dev/null 2>&1; then break; fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  # A module that fails to load leaves the daemon running without it: check what the tests need.
  if ! pactl set-default-sink speakers 2>/dev/null || ! pactl set-default-source mic 2>/dev/null \
     || ! pactl info 2>/dev/null | grep -q '^Default Sink: speakers$' \
     || ! pactl info 2>/dev/null | grep -q '^Default Source: mic$'; then
    echo "pulse-harness: the daemon did not start as expected; its log:" >&2
    cat "$dir/daemon.log" >&2 2>/dev/null || true
    stop_daemon
    exit 1
  fi
  if [ -n "$owner" ]; then
    daemon=$(cat "$dir/pid")
    setsid bash -c 'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done
                    if [ "$(cat "$3/pid" 2>/dev/null)" = "$2" ]; then kill -KILL "$2" 2>/dev/null; rm -rf "$3"; fi' \
      watcher "$owner" "$daemon" "$dir" </dev/null >/dev/null 2>&1 &
  fi
  printf 'PULSE_SERVER=%s\nPULSE_CLIENTCONFIG=%s\nKALTO_PULSE_MIC_FIFO=%s\n' \
    "$server" "$dir/client.conf" "$dir/mic.fifo" > "$dir/env"
  echo "pulse-harness: daemon $(cat "$dir/pid") at $server"
  ;;
stop)
  stop_daemon
  rm -rf "$dir"
  ;;
*)
  usage
  ;;
esac
