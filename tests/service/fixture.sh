#!/bin/sh
# Starts or stops the stand-in service for a ctest fixture.
#   fixture.sh start <program> <dir>   writes <dir>/port and <dir>/pid once it listens
#   fixture.sh stop - <dir>            ends the process named in <dir>/pid
set -eu
action=$1
program=$2
dir=$3
case "$action" in
start)
    mkdir -p "$dir"
    # An instance left by an earlier start (ctest --repeat repeats the setup alone) goes first.
    if [ -s "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
    rm -f "$dir/port" "$dir/pid"
    "$program" --port-file "$dir/port" --exit-after-idle 900 >"$dir/log" 2>&1 </dev/null &
    echo $! >"$dir/pid"
    tries=0
    while [ ! -s "$dir/port" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
            echo "the stand-in service did not start" >&2
            cat "$dir/log" >&2 || true
            exit 1
        fi
        sleep 0.1
    done
    echo "stand-in service on port $(cat "$dir/port")"
    ;;
stop)
    if [ -s "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
        rm -f "$dir/pid" "$dir/port"
    fi
    ;;
*)
    echo "usage: fixture.sh start|stop <program> <dir>" >&2
    exit 2
    ;;
esac
