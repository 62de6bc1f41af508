# Sourced by the probe scripts, with $probe set: a headless chromium with remote
# debugging on a port of its choosing, its profile under a fresh $dir, killed with its
# process group and the folder removed at exit. Afterwards $port is its DevTools port
# and $targets the first target list that has a page (empty if none came in 60 s).
dir=$(mktemp -d)
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    # The browser's helpers may still be writing into the profile for a moment.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$dir" 2>/dev/null && break
        sleep 0.2
    done
    return 0
}
trap cleanup EXIT

setsid /usr/bin/chromium --headless --remote-debugging-port=0 --user-data-dir="$dir/profile" --no-sandbox \
    </dev/null >/dev/null 2>&1 &
pid=$!
port=""
i=0
while [ -z "$port" ] && [ $i -lt 1200 ]; do
    if [ -f "$dir/profile/DevToolsActivePort" ]; then port=$(head -n 1 "$dir/profile/DevToolsActivePort"); fi
    [ -n "$port" ] || sleep 0.05
    i=$((i + 1))
done
[ -n "$port" ] || { echo "chromium wrote no DevToolsActivePort"; exit 1; }

# The port opens before the first tab is listed.
i=0
targets=""
while [ $i -lt 600 ]; do
    targets=$("$probe" cdp targets --port "$port" 2>/dev/null || true)
    if echo "$targets" | grep -q '"target_type":"page"'; then break; fi
    sleep 0.1
    i=$((i + 1))
done
