#!/bin/sh
# End to end: tavrin-probe streams a scripted tool-call answer from tavrin-fake-llm.
# usage: probe_e2e.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
. "$(dirname "$0")/start_fake.sh"
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cat > "$dir/script.json" <<'JSON'
{"answers": [
  {"sse": [{"content": "Hel"}, {"content": "lo"},
           {"tool_calls": [{"index": 0, "id": "call_1", "name": "read_file", "arguments": "{\"pa"}]},
           {"tool_calls": [{"index": 0, "arguments": "th\":\"a.txt\"}"}]},
           {"finish_reason": "tool_calls"}], "split": 5}
]}
JSON
start_fake_llm "$fake" "$dir/script.json" "$dir/fake.out"
"$probe" llm stream --base "$url" --key sk-test --model gpt-4o --message hi > "$dir/events"
expected='{"type":"text","text":"Hel"}
{"type":"text","text":"lo"}
{"type":"tool_call","id":"call_1","name":"read_file","arguments":"{\"path\":\"a.txt\"}"}
{"type":"done"}'
if [ "$(cat "$dir/events")" != "$expected" ]; then
    echo "unexpected events:"; cat "$dir/events"; exit 1
fi
echo ok
