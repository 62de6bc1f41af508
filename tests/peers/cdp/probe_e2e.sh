#!/bin/sh
# tavrin-probe cdp against a headless chromium: the target list, one command (id 4, after
# the three enables) and a failure text.
# usage: probe_e2e.sh PROBE
set -eu
probe="$1"
. "$(dirname "$0")/chromium_start.sh"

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
