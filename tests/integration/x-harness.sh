#!/usr/bin/env bash
# Runs a command inside a private X session: a session bus, Xvfb on a free display number (black
# root, no TCP) and the openbox window manager. The command sees DISPLAY; the harness cleans up.
#
#   x-harness.sh [--size WIDTHxHEIGHT] [--no-wm] -- command [arguments...]
set -euo pipefail

size=1920x1080
wm=1
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --no-wm) wm=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "x-harness: no command" >&2; exit 2; }

# A private session bus first, so nothing of the developer's desktop is reached.
if [ -z "${KALTO_X_HARNESS_BUS:-}" ]; then
  exec dbus-run-session -- env KALTO_X_HARNESS_BUS=1 "$0" --size "$size" $([ $wm = 0 ] && echo --no-wm) -- "$@"
fi

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to the file descriptor given.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset -br +extension RANDR +extension Composite \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 1200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "x-harness: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

if [ $wm = 1 ]; then
  HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # Ready once it announces itself on the root window (slow when many tests start at once).
  wm_ready=0
  for _ in $(seq 1 1200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then wm_ready=1; break; fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ $wm_ready = 1 ] || { echo "x-harness: openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }
fi

set +e
"$@"
status=$?
set -e
exit $status
