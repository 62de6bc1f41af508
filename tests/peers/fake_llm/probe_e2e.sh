#!/bin/sh
# End to end: tavrin-probe streams a scripted tool-call answer from tavrin-fake-llm.
# usage: probe_e2e.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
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
"$fake" --port 0 --script "$dir/script.json" > "$dir/fake.out" &
pid=$!
for _ in $(seq 1 100); do
    grep -q "listening on" "$dir/fake.out" 2>/dev/null && break
    sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$dir/fake.out")
"$probe" llm stream --base "$url" --key sk-test --model gpt-4o --message hi > "$dir/events"
expected='{"type":"text","text":"Hel"}
{"type":"text","text":"lo"}
{"type":"tool_call","id":"call_1","name":"read_file","arguments":"{\"path\":\"a.txt\"}"}
{"type":"done"}'
if [ "$(cat "$dir/events")" != "$expected" ]; then
    echo "unexpected events:"; cat "$dir/events"; exit 1
fi
echo ok
