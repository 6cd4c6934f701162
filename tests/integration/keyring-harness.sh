#!/usr/bin/env bash
# Runs a command in a private session with a private home, so no real keyring is ever touched:
#
#   keyring-harness.sh keyring -- command [arguments...]   a session bus with gnome-keyring's Secret
#                                                         Service, its "login" collection unlocked
#   keyring-harness.sh none -- command [arguments...]      a session bus on which no keyring service
#                                                         exists or can be started
#
# No DISPLAY is passed on: a keyring that wants a password prompt fails instead of waiting for one.
# The command finds the test keyring's password in KALTO_KEYRING_PASSWORD (to unlock it again).
# With KALTO_BUS_LOG set to a file, the bus daemon's own messages go there instead of to standard
# error (as root without the right to raise its file limit it says so on every start).
set -euo pipefail

mode=${1:-}
shift || true
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "keyring-harness: no command" >&2; exit 2; }
case "$mode" in keyring|none) ;; *) echo "keyring-harness: mode keyring or none" >&2; exit 2 ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/state" "$work/run" "$work/services"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP DESKTOP_SESSION
export KALTO_KEYRING_PASSWORD="kalto-test-keyring"

daemon=()
if [ -n "${KALTO_BUS_LOG:-}" ]; then
  # shellcheck disable=SC2016 # expanded by the wrapper, from the environment it is started with
  printf '#!/bin/sh\nexec dbus-daemon "$@" 2>>"$KALTO_BUS_LOG"\n' >"$work/dbus-daemon"
  chmod +x "$work/dbus-daemon"
  daemon=(--dbus-daemon="$work/dbus-daemon")
fi

status=0
if [ "$mode" = keyring ]; then
  # The daemon goes with the bus when the command ends.
  dbus-run-session "${daemon[@]}" -- sh -c '
    printf "%s" "$KALTO_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    exec "$@"' sh "$@" || status=$?
else
  # The standard session bus, but with only an empty folder of startable services.
  sed -e "s#<standard_session_servicedirs */>#<servicedir>$work/services</servicedir>#" \
    /usr/share/dbus-1/session.conf >"$work/bus.conf"
  grep -q "$work/services" "$work/bus.conf" || { echo "keyring-harness: bus configuration not made" >&2; exit 1; }
  dbus-run-session "${daemon[@]}" --config-file="$work/bus.conf" -- "$@" || status=$?
fi
exit "$status"
