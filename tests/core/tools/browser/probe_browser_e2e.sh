#!/bin/sh
# tavrin-probe tool desktop_browser … --cdp-port N against a headless chromium on a local
# page: navigate, type, click and evaluate, each through its own connection.
# usage: probe_browser_e2e.sh PROBE
set -eu
probe="$1"
. "$(dirname "$0")/../../../peers/cdp/chromium_start.sh"

cat >"$dir/page.html" <<'PAGE'
<!doctype html><html><head><meta charset="utf-8"><title>Probe page</title></head><body>
<input name="q"> <button id="go" onclick="document.title = 'went ' + document.querySelector('input').value">Go</button>
</body></html>
PAGE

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
