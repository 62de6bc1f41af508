#!/bin/sh
# tavrin-probe leaves nothing behind: a background process of run_command lives on
# after the command, until the probe exits; a SIGTERM to a probe in the middle of a
# long command ends the command and everything it started, setsid runaways included
# (also one that cleared its environment).
# usage: probe_lifetime_check.sh PROBE_BINARY
set -eu
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

# alive PID: the process runs (a zombie counts as gone).
alive() {
    state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null || true)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
# gone PID...: every one has ended (a ceiling of 30 s that only a hang reaches).
gone() {
    for pid in "$@"; do
        n=0
        while alive "$pid"; do
            n=$((n + 1))
            [ $n -le 600 ] || return 1
            sleep 0.05
        done
    done
}
wait_for_file() {
    n=0
    while [ ! -s "$1" ]; do
        n=$((n + 1))
        [ $n -le 600 ] || return 1
        sleep 0.05
    done
}

# 1. A normal end keeps the background process; the probe's exit ends it.
cat > "$dir/script.jsonl" <<'JSONL'
{"tool": "run_command", "args": {"command": "sleep 300 >/dev/null 2>&1 & echo $! > bg.pid; setsid sleep 300 >/dev/null 2>&1 & echo $! > runaway.pid"}}
{"tool": "run_command", "args": {"command": "sleep 0.3; kill -0 $(cat bg.pid) && kill -0 $(cat runaway.pid) && echo both alive"}}
JSONL
out=$("$probe" script "$dir/script.jsonl" --work-dir "$dir" 2>/dev/null) || fail "script run: $out"
case "$out" in
    *'both alive'*) ;;
    *) fail "background processes did not outlive their command: $out" ;;
esac
gone "$(cat "$dir/bg.pid")" "$(cat "$dir/runaway.pid")" || fail "background processes outlived the probe"

# 2. SIGTERM while a command runs.
rm -f "$dir/bg.pid" "$dir/runaway.pid" "$dir/bare.pid"
args=$(cat <<'JSON'
{"command": "sleep 300 >/dev/null 2>&1 & echo $! > bg.pid; sh -c 'setsid sleep 300 >/dev/null 2>&1 & echo $! > runaway.pid'; sh -c 'setsid env -i sleep 300 >/dev/null 2>&1 & echo $! > bare.pid'; sleep 300"}
JSON
)
"$probe" tool run_command "$args" --work-dir "$dir" >/dev/null 2>&1 &
probe_pid=$!
if wait_for_file "$dir/runaway.pid" && wait_for_file "$dir/bg.pid" && wait_for_file "$dir/bare.pid"; then
    shell=$(cat "/proc/$probe_pid/task/"*/children 2>/dev/null | tr ' ' '\n' | grep . | head -n 1 || true)
    kill -TERM "$probe_pid"
    status=0
    wait "$probe_pid" || status=$?
    [ "$status" = 143 ] || fail "the probe should end as SIGTERM ends it (status $status)"
    gone "$(cat "$dir/bg.pid")" "$(cat "$dir/runaway.pid")" "$(cat "$dir/bare.pid")" ${shell:+"$shell"} ||
        fail "processes outlived the probe's SIGTERM"
else
    fail "the long command did not start"
    kill -KILL "$probe_pid" 2>/dev/null || true
fi

# 3. SIGKILL while a command runs: nothing can end the command then, but where commands
#    run in cgroups of their own the next start of the program ends what was left.
rm -f "$dir/bare.pid"
args='{"command": "sh -c '"'"'setsid env -i sleep 300 >/dev/null 2>&1 & echo $! > bare.pid'"'"'; sleep 300"}'
"$probe" tool run_command "$args" --work-dir "$dir" >/dev/null 2>&1 &
probe_pid=$!
if wait_for_file "$dir/bare.pid"; then
    bare=$(cat "$dir/bare.pid")
    kill -KILL "$probe_pid"
    wait "$probe_pid" 2>/dev/null || true
    if grep -q '/tavrin-[0-9]*/cmd-' "/proc/$bare/cgroup" 2>/dev/null; then
        "$probe" tool run_command '{"command": "true"}' --work-dir "$dir" >/dev/null 2>&1 || fail "the next start failed"
        gone "$bare" || { fail "the next start left the killed run's command running"; kill -KILL "$bare"; }
    else
        echo "probe lifetime: commands do not run in cgroups here; the killed run's command is left"
        kill -KILL "$bare" 2>/dev/null || true
    fi
else
    fail "the command to be cut off did not start"
    kill -KILL "$probe_pid" 2>/dev/null || true
fi

[ "$fails" -eq 0 ] || exit 1
echo "probe lifetime: ok"
