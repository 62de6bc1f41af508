#!/bin/sh
# tavrin-probe cdp against a headless chromium: the target list, one command (id 4, after
# the three enables) and a failure text.
# usage: probe_e2e.sh PROBE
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

setsid /usr/bin/chromium --headless --remote-debugging-port=0 --user-data-dir="$dir/profile" --no-sandbox \
    </dev/null >/dev/null 2>&1 &
pid=$!
port=""
i=0
while [ -z "$port" ] && [ $i -lt 300 ]; do
    if [ -f "$dir/profile/DevToolsActivePort" ]; then port=$(head -n 1 "$dir/profile/DevToolsActivePort"); fi
    [ -n "$port" ] || sleep 0.05
    i=$((i + 1))
done
[ -n "$port" ] || { echo "chromium wrote no DevToolsActivePort"; exit 1; }

# The port opens before the first tab is listed.
i=0
targets=""
while [ $i -lt 100 ]; do
    targets=$("$probe" cdp targets --port "$port" 2>/dev/null || true)
    if echo "$targets" | grep -q '"target_type":"page"'; then break; fi
    sleep 0.1
    i=$((i + 1))
done
echo "$targets"
echo "$targets" | grep -q '"target_type":"page"' || { echo "no page target listed"; exit 1; }

reply=$(XDG_DATA_HOME="$dir/data" "$probe" cdp send --port "$port" Runtime.evaluate '{"expression":"6*7","returnByValue":true}')
echo "$reply"
echo "$reply" | grep -q '^{"id":4,"result":{"result":{' || { echo "not the reply to id 4"; exit 1; }
echo "$reply" | grep -q '"value":42' || { echo "6*7 is not 42"; exit 1; }

# Nothing on the port and no browser: the text of the tool, exit code 1.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 9)
set +e
missing=$("$probe" cdp send --port "$closed" --chrome "$dir/none" --chrome "$dir/none2" Runtime.evaluate '{}')
rc=$?
set -e
echo "$missing"
[ $rc -eq 1 ] || { echo "exit code $rc"; exit 1; }
[ "$missing" = "{\"err\":\"Chrome not found. Install Chrome or set --remote-debugging-port=$closed manually.\"}" ] \
    || { echo "unexpected failure text"; exit 1; }
echo "probe cdp: ok"
