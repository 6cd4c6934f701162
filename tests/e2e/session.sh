#!/usr/bin/env bash
# Runs a command inside a private desktop session for end-to-end runs of the app:
#   - a session bus with an unlocked keyring (keyring-harness.sh) and a private home;
#   - an X server with a window manager (x-harness.sh);
#   - a sound server with the "speakers" sink and the "mic" source fed through a pipe (pulse-harness.sh);
#   - the stand-in service (uploads kept as files) behind a relay that can take it off the network;
#   - a desktop panel that hosts tray icons as status notifier items (their menus over D-Bus);
#   - a browser stand-in as the desktop's handler of web addresses (it completes sign-ins);
#   - the app's settings: the service's address, automatic recording on, the screen check done.
#
#   session.sh ENV_FILE [--keep DIR] -- command [arguments...]
#
# ENV_FILE (made by the build) names the programs. The command finds the session in KALTO_E2E_*
# variables (see E2e.h) besides DISPLAY, PULSE_SERVER and the XDG folders. Without --keep the run's
# folder is removed at the end; with it, DIR keeps the app's log, settings and recordings, the
# service's uploads and the logs of every piece.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../integration" && pwd)

if [ "${KALTO_E2E_STAGE:-}" != inner ]; then
  [ $# -ge 1 ] || { echo "usage: session.sh ENV_FILE [--keep DIR] -- command..." >&2; exit 2; }
  env_file=$(realpath "$1"); shift
  keep=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --keep) keep=$2; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ $# -gt 0 ] || { echo "session.sh: no command" >&2; exit 2; }
  [ -r "$env_file" ] || { echo "session.sh: $env_file is missing (build the tests first)" >&2; exit 2; }
  if [ -n "$keep" ]; then
    # Only a new or empty folder, or one an earlier run left, is used (and emptied).
    if [ -d "$keep" ] && [ -n "$(ls -A "$keep")" ] && [ ! -e "$keep/.kalto-e2e-run" ]; then
      echo "session.sh: $keep holds other files; give a new or empty folder" >&2
      exit 2
    fi
    mkdir -p "$keep"
    dir=$(realpath "$keep")
    find "$dir" -mindepth 1 -delete
    touch "$dir/.kalto-e2e-run"
  else
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
  fi
  # The keyring's bus is the session's bus: x-harness.sh is told not to make another. The bus
  # daemon's own messages go to the run's logs, as every other piece's do.
  mkdir -p "$dir/logs"
  status=0
  KALTO_E2E_STAGE=inner KALTO_E2E_DIR="$dir" KALTO_E2E_ENV_FILE="$env_file" KALTO_BUS_LOG="$dir/logs/bus.log" \
    "$harness/keyring-harness.sh" keyring -- \
    env KALTO_X_HARNESS_BUS=1 "$harness/x-harness.sh" -- "$here/session.sh" "$@" || status=$?
  exit "$status"
fi

# ---- inside the bus, the keyring and the X session
set -a
# shellcheck disable=SC1090
. "$KALTO_E2E_ENV_FILE"
set +a
dir=$KALTO_E2E_DIR
mkdir -p "$dir/logs"
export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
export QT_QUICK_BACKEND=software

pids=()
pulse_dir=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$pulse_dir" ]; then
    "$harness/pulse-harness.sh" stop "$pulse_dir/p" >/dev/null 2>&1 || true
    rm -rf "$pulse_dir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until the file exists and is not empty, while the process lives (up to a minute: a busy
# machine starts programs slowly).
wait_file() {
  local file=$1 pid=$2 what=$3
  for _ in $(seq 1 1200); do
    [ -s "$file" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "session: $what did not start" >&2
  cat "$dir/logs/"* >&2 2>/dev/null || true
  exit 1
}

# The sound server; a short folder, for its socket's path.
pulse_dir=$(mktemp -d /tmp/kalto-e2e.XXXXXX)
"$harness/pulse-harness.sh" start "$pulse_dir/p" $$ >"$dir/logs/pulse.log"
set -a
. "$pulse_dir/p/env"
set +a

"$KALTO_E2E_SERVICE_PROGRAM" --dir "$dir/service" >"$dir/logs/service.log" 2>&1 </dev/null &
pids+=($!)
wait_file "$dir/service/port" $! "the stand-in service"
service_port=$(cat "$dir/service/port")
ln -sfn service/uploads "$dir/uploads"

"$KALTO_E2E_RELAY" --to "$service_port" --dir "$dir/relay" >"$dir/logs/relay.log" 2>&1 </dev/null &
pids+=($!)
wait_file "$dir/relay/state" $! "the relay"
relay_port=$(cat "$dir/relay/port")

"$KALTO_E2E_PANEL" serve "$dir/panel" >"$dir/logs/panel.log" 2>&1 </dev/null &
pids+=($!)
wait_file "$dir/logs/panel.log" $! "the panel"

# The browser stand-in handles web addresses, for xdg-open and for programs that read BROWSER.
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$XDG_DATA_HOME/applications/kalto-e2e-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Browser stand-in
Exec=$KALTO_E2E_BROWSER %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;
NoDisplay=true
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=kalto-e2e-browser.desktop
x-scheme-handler/https=kalto-e2e-browser.desktop
text/html=kalto-e2e-browser.desktop
MIME
export BROWSER="$KALTO_E2E_BROWSER" DEFAULT_BROWSER="$KALTO_E2E_BROWSER"

# The app's settings: the stand-in as the service, automatic recording, this version's screen check done.
mkdir -p "$XDG_CONFIG_HOME/Kalto Recorder"
cat >"$XDG_CONFIG_HOME/Kalto Recorder/settings.ini" <<SETTINGS
[General]
apiBase=http://127.0.0.1:$relay_port
autoRecord=true
screenChecked-$KALTO_E2E_VERSION=true
SETTINGS

export KALTO_E2E_SERVICE="http://127.0.0.1:$service_port" KALTO_E2E_SERVICE_ADDRESS="http://127.0.0.1:$relay_port"
unset KALTO_E2E_STAGE KALTO_X_HARNESS_BUS

set +e
"$@"
status=$?
set -e
exit $status
