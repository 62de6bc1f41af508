#!/bin/sh
# End to end: tavrin-probe invoke, through the dispatcher, lists the suites of the account in config.toml from
# tavrin-fake-platform, with record ids flattened; the peer's log shows the request.
# usage: probe_e2e.sh FAKE_PLATFORM_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
cat > "$dir/script.json" <<'JSON'
{"routes": [
  {"path": "/api/v1/task-suites", "reply": {"json": {"data": [
    {"id": {"tb": "task_suite", "id": "smoke1"}, "title": "Smoke", "step_count": 3},
    {"id": "plain-2", "title": "Plain", "tags": ["ci"]}
  ]}}},
  {"path": "/api/v1/task-agents", "reply": {"json": {"data": [
    {"id": {"tb": "task_agent", "id": 7}, "name": "Nightly", "task_suite_id": {"tb": "task_suite", "id": "smoke1"},
     "trigger_mode": "manual", "file_write_permission": "ask", "step_strategy": "sequential", "failure_policy": "stop"}
  ]}}},
  {"method": "POST", "path": "/api/v1/usage-logs/track", "reply": {"status": 204}}
]}
JSON
. "$(dirname "$0")/start_platform.sh"
start_fake_platform "$fake" "$dir/script.json" "$dir/requests.jsonl" "$dir/fake.out"

mkdir "$dir/cfg"
printf 'api_base = "%s"\napi_token = "tok-e2e"\n' "$url" > "$dir/cfg/config.toml"
out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" invoke list_suites 2>/dev/null)
expected='{"ok":[{"id":"task_suite:smoke1","title":"Smoke","description":null,"tags":null,"step_count":3,"updated_at":null},{"id":"plain-2","title":"Plain","description":null,"tags":["ci"],"step_count":0,"updated_at":null}]}'
[ "$out" = "$expected" ] || { echo "unexpected list_suites output: $out"; exit 1; }
out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" invoke track_usage '{"action": " tavrin_chat_done "}' 2>/dev/null)
[ "$out" = '{"ok":null}' ] || { echo "unexpected track_usage output: $out"; exit 1; }

out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" invoke list_agents 2>/dev/null)
expected='{"ok":[{"id":"task_agent:7","name":"Nightly","task_suite_id":"task_suite:smoke1","task_suite_title":null,"trigger_mode":"manual","file_write_permission":"ask","step_strategy":"sequential","failure_policy":"stop","updated_at":null}]}'
[ "$out" = "$expected" ] || { echo "unexpected list_agents output: $out"; exit 1; }
# A typed token is tested against the typed base, not the stored one.
out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" invoke test_orbelwright "{\"args\":{\"api_base\":\"$url/\",\"api_token\":\" typed-tok \"}}" 2>/dev/null)
[ "$out" = "{\"ok\":\"Orbelwright 连接成功 · $url · 套件列表可读（本页 2 条）\"}" ] ||
    { echo "unexpected test_orbelwright output: $out"; exit 1; }
grep -q '"authorization":"Bearer typed-tok"' "$dir/requests.jsonl" || { echo "typed token not used"; exit 1; }

grep -q '"path":"/api/v1/task-suites","query":"page=1&limit=50"' "$dir/requests.jsonl" ||
    { echo "no suite list request logged:"; cat "$dir/requests.jsonl"; exit 1; }
grep -q '"authorization":"Bearer tok-e2e"' "$dir/requests.jsonl" || { echo "no bearer logged"; exit 1; }
grep -q '"body":"{\\"action\\":\\"tavrin_chat_done\\",\\"context\\":{\\"client\\":\\"tavrin-desktop\\"}}"' "$dir/requests.jsonl" ||
    { echo "no usage record logged:"; cat "$dir/requests.jsonl"; exit 1; }
echo ok
