#!/bin/sh
# tavrin-probe tool desktop_browser … --cdp-port N against a headless chromium on a local
# page: navigate, type, click and evaluate, each through its own connection.
# usage: probe_browser_e2e.sh PROBE
set -eu
probe="$1"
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

cat >"$dir/page.html" <<'PAGE'
<!doctype html><html><head><meta charset="utf-8"><title>Probe page</title></head><body>
<input name="q"> <button id="go" onclick="document.title = 'went ' + document.querySelector('input').value">Go</button>
</body></html>
PAGE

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
while [ $i -lt 600 ]; do
    if "$probe" cdp targets --port "$port" 2>/dev/null | grep -q '"target_type":"page"'; then break; fi
    sleep 0.1
    i=$((i + 1))
done

tool() {
    XDG_DATA_HOME="$dir/data" "$probe" tool desktop_browser "$1" --cdp-port "$port" 2>/dev/null
}
# expect NAME LINE SUCCESS PATTERN: the result line has that success and an output
# matching the pattern (grep -E).
expect() {
    echo "$2"
    echo "$2" | grep -q "\"success\":$3" || { echo "$1: not success $3"; exit 1; }
    echo "$2" | grep -Eq "\"output\":\"$4\"" || { echo "$1: unexpected output"; exit 1; }
}

url="file://$dir/page.html"
expect navigate "$(tool "{\"action\":\"cdp_navigate\",\"url\":\"$url\"}")" true \
    "Navigated to $url — title: \\\\\"Probe page\\\\\""
expect type "$(tool '{"action":"cdp_type","selector":"input[name='"'"'q'"'"']","text":"hi there"}')" true \
    'Typed \\"hi there\\" into \\"input\[name=.q.\]\\"'
expect click "$(tool '{"action":"cdp_click","selector":"#go"}')" true \
    'Clicked <<button> \\"Go\\"> at \([0-9]+, [0-9]+\) via box-model, selector=\\"#go\\" \([0-9]+ms\)'
expect evaluate "$(tool '{"action":"cdp_evaluate","js":"document.title"}')" true \
    '\\"went hi there\\"'
expect unknown "$(tool '{"action":"Navigate"}')" false 'Unknown browser action: Navigate'
# Without the override the call goes through the executor as the agent's calls do.
line=$("$probe" tool desktop_browser '{"action":7}' 2>/dev/null)
expect executor "$line" false 'Unknown browser action: '
echo "$line" | grep -q '"duration_ms":' || { echo "executor: no duration"; exit 1; }
echo "probe browser: ok"
