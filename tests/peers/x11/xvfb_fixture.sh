#!/bin/sh
# The X test server of the "desktop" tests: Xvfb on a display it picks itself (so
# several runs can share a machine) with openbox as the window manager.
#
#   xvfb_fixture.sh start DIR PEER   starts both, writes the display (":N") to DIR/display
#   xvfb_fixture.sh stop DIR         stops what start left running
#
# PEER is tavrin-x-peer, used to wait until the window manager runs. The servers are
# detached (own session, standard streams to files) so the test runner does not wait
# for them.
set -eu
command=$1
dir=$2

# Whether the process runs (a zombie waiting to be reaped does not count).
running() {
    state=$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# Stops the process of a pid file, only when it still is the program we started.
stop_one() {
    pidfile=$1
    program=$2
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    rm -f "$pidfile"
    [ -n "$pid" ] || return 0
    if [ "$(cat /proc/"$pid"/comm 2>/dev/null || true)" = "$program" ]; then
        kill "$pid" 2>/dev/null || true
        n=0
        while running "$pid" && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
        if running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
    fi
}

case "$command" in
start)
    peer=$3
    mkdir -p "$dir"
    # Left over from a run that was cut short.
    stop_one "$dir/openbox.pid" openbox
    stop_one "$dir/xvfb.pid" Xvfb
    rm -f "$dir/display" "$dir/displayfd"
    setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
        3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    n=0
    while [ ! -s "$dir/displayfd" ]; do
        if [ $n -ge 100 ]; then
            echo "Xvfb did not start; its log:" >&2
            cat "$dir/xvfb.log" >&2
            exit 1
        fi
        sleep 0.1
        n=$((n + 1))
    done
    display=":$(tr -d '[:space:]' <"$dir/displayfd")"
    DISPLAY=$display setsid openbox --sm-disable </dev/null >"$dir/openbox.log" 2>&1 &
    echo $! >"$dir/openbox.pid"
    if ! DISPLAY=$display "$peer" --wait-wm 10; then
        echo "openbox did not start; its log:" >&2
        cat "$dir/openbox.log" >&2
        exit 1
    fi
    echo "$display" >"$dir/display"
    echo "X test server on $display"
    ;;
stop)
    stop_one "$dir/openbox.pid" openbox
    stop_one "$dir/xvfb.pid" Xvfb
    rm -f "$dir/display" "$dir/displayfd"
    ;;
*)
    echo "usage: xvfb_fixture.sh start DIR PEER | stop DIR" >&2
    exit 2
    ;;
esac
