#!/bin/sh
# End to end: tavrin-probe runs a two-step agent turn (list_directory, then an answer)
# against tavrin-fake-llm with the real tools in a temporary work directory.
# usage: probe_agent_e2e.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
. "$(dirname "$0")/../../../peers/fake_llm/start_fake.sh"
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir "$dir/work"
echo hello > "$dir/work/notes.txt"
cat > "$dir/script.json" <<'JSON'
{"answers": [
  {"sse": [{"tool_calls": [{"index": 0, "id": "call_1", "name": "list_directory", "arguments": "{\"path\":\".\"}"}]},
           {"finish_reason": "tool_calls"}]},
  {"sse": [{"content": "One file: notes.txt"}, {"finish_reason": "stop"}]}
]}
JSON
start_fake_llm "$fake" "$dir/script.json" "$dir/fake.out"
# Its own configuration folder: the run must not read the allow rules of whoever runs it.
TAVRIN_CONFIG_DIR="$dir/config" "$probe" agent run --work-dir "$dir/work" --message "what is here?" --base "$url" --key sk-test \
    --model deepseek-chat --max-iterations 5 > "$dir/events"
types=$(sed -n 's/.*"type":"\([a-z_]*\)".*/\1/p' "$dir/events" | tr '\n' ' ')
expected='usage tool_start tool_done usage usage token done '
if [ "$types" != "$expected" ]; then
    echo "unexpected event types: $types"; cat "$dir/events"; exit 1
fi
grep -q '"call_id":"call_1","name":"list_directory","success":true,"summary":"[^"]*notes.txt' "$dir/events" || {
    echo "tool_done without the listing"; cat "$dir/events"; exit 1; }
grep -q '"response":"One file: notes.txt"' "$dir/events" || { echo "no final answer"; cat "$dir/events"; exit 1; }
echo ok
