#!/bin/sh
# End to end: tavrin-probe's agent run takes the remembered rules from allow_rules.json in
# TAVRIN_CONFIG_DIR. The fake model asks for one write_file call per run; questions are
# answered "deny", so only a rule that covers the call lets the write happen.
# usage: probe_agent_rules_e2e.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
. "$(dirname "$0")/../../peers/fake_llm/start_fake.sh"
dir=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT
mkdir -p "$dir/work/src" "$dir/work/other" "$dir/with_rule" "$dir/no_rule"
ln -s ../other "$dir/work/src/out"
TAVRIN_CONFIG_DIR="$dir/with_rule" "$probe" allow add write_file path src/ > "$dir/added"
grep -q '"rules":\[{"tool":"write_file","scope":"path","value":"src"}\]' "$dir/added" || {
    echo "rule not stored"; cat "$dir/added"; exit 1; }

# run NAME CONFIG_DIR PATH: one turn that writes PATH; events in $dir/NAME.events.
run() {
    cat > "$dir/$1.json" <<JSON
{"answers": [
  {"sse": [{"tool_calls": [{"index": 0, "id": "call_1", "name": "write_file",
             "arguments": "{\"path\":\"$3\",\"content\":\"hi\"}"}]},
           {"finish_reason": "tool_calls"}]},
  {"sse": [{"content": "finished"}, {"finish_reason": "stop"}]}
]}
JSON
    start_fake_llm "$fake" "$dir/$1.json" "$dir/$1.fake"
    TAVRIN_CONFIG_DIR="$2" "$probe" agent run --work-dir "$dir/work" --message "write it" --base "$url" \
        --key sk-test --model deepseek-chat --max-iterations 5 --answer deny > "$dir/$1.events"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
}

fail() { echo "$1"; cat "$2"; exit 1; }

# The stored rule covers the call: no question, the file is written.
run covered "$dir/with_rule" src/a.txt
grep -q '"type":"confirm_request"' "$dir/covered.events" && fail "a covered call asked" "$dir/covered.events"
grep -q '"name":"write_file","success":true' "$dir/covered.events" || fail "covered write failed" "$dir/covered.events"
[ "$(cat "$dir/work/src/a.txt")" = hi ] || fail "src/a.txt not written" "$dir/covered.events"

# Without the rule the same kind of call asks and, denied, writes nothing.
run uncovered "$dir/no_rule" src/b.txt
grep -q '"type":"confirm_request"' "$dir/uncovered.events" || fail "no question without a rule" "$dir/uncovered.events"
[ ! -e "$dir/work/src/b.txt" ] || fail "src/b.txt written though denied" "$dir/uncovered.events"

# The rule does not reach through a link in its folder that leads elsewhere.
run through_link "$dir/with_rule" src/out/c.txt
grep -q '"type":"confirm_request"' "$dir/through_link.events" ||
    fail "no question through the link" "$dir/through_link.events"
[ ! -e "$dir/work/other/c.txt" ] || fail "other/c.txt written through the link" "$dir/through_link.events"
echo ok
