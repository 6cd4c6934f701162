#!/usr/bin/env bash
# Run inside x-harness.sh: starts kalto-widget in each family and checks that the window manager
# sees a frameless window of the family's size that stays below other windows.
#   widget-window-check.sh PATH_TO_KALTO_WIDGET
set -euo pipefail
program=$1
data=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$data"' EXIT

for entry in small:170x170 medium:364x170 large:364x382; do
  family=${entry%%:*}
  size=${entry#*:}
  XDG_DATA_HOME=$data QT_QUICK_BACKEND=software "$program" --family "$family" &
  pid=$!
  window=""
  for _ in $(seq 1 1200); do
    for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p' | tr -d ','); do
      if xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$"; then window=$w; fi
    done
    [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || { echo "FAIL $family: no window"; exit 1; }
  state=$(xprop -id "$window" _NET_WM_STATE)
  echo "$state" | grep -q _NET_WM_STATE_BELOW || { echo "FAIL $family: not below others: $state"; exit 1; }
  geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  [ "$geometry" = "$size" ] || { echo "FAIL $family: size $geometry, expected $size"; exit 1; }
  hints=$(xprop -id "$window" _MOTIF_WM_HINTS)
  # Motif hints: flags, functions, decorations (0 = no frame).
  echo "$hints" | grep -Eq '= 0x[0-9a-f]+, 0x[0-9a-f]+, 0x0' || { echo "FAIL $family: framed: $hints"; exit 1; }
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "ok $family $geometry below, frameless"
done
