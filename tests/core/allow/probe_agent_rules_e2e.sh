#!/bin/sh
# End to end: tavrin-probe's agent run takes the remembered rules from allow_rules.json in
# TAVRIN_CONFIG_DIR. The fake model asks for one tool call per run; questions are answered
# "deny" (unless a run says otherwise), so only a rule that covers the call lets it run.
# usage: probe_agent_rules_e2e.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
. "$(dirname "$0")/../../peers/fake_llm/start_fake.sh"
dir=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT
mkdir -p "$dir/work/src" "$dir/work/other" "$dir/with_rule" "$dir/no_rule" "$dir/command_rule"
ln -s ../other "$dir/work/src/out"
TAVRIN_CONFIG_DIR="$dir/with_rule" "$probe" allow add write_file path src/ > "$dir/added"
grep -q '"rules":\[{"tool":"write_file","scope":"path","value":"src"}\]' "$dir/added" || {
    echo "rule not stored"; cat "$dir/added"; exit 1; }

TAVRIN_CONFIG_DIR="$dir/command_rule" "$probe" allow add run_command command sh > /dev/null

# call NAME CONFIG_DIR TOOL ARGUMENTS [ANSWER]: one turn that makes one call; ARGUMENTS is
# the call's JSON written as the inside of a JSON string; events in $dir/NAME.events.
call() {
    printf '%s' '{"answers": [
  {"sse": [{"tool_calls": [{"index": 0, "id": "call_1", "name": "'"$3"'", "arguments": "'"$4"'"}]},
           {"finish_reason": "tool_calls"}]},
  {"sse": [{"content": "finished"}, {"finish_reason": "stop"}]}
]}' > "$dir/$1.json"
    start_fake_llm "$fake" "$dir/$1.json" "$dir/$1.fake"
    TAVRIN_CONFIG_DIR="$2" "$probe" agent run --work-dir "$dir/work" --message "do it" --base "$url" \
        --key sk-test --model deepseek-chat --max-iterations 5 --answer "${5:-deny}" > "$dir/$1.events"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
}

# run NAME CONFIG_DIR PATH: one turn that writes PATH.
run() {
    call "$1" "$2" write_file '{\"path\":\"'"$3"'\",\"content\":\"hi\"}'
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
# A command rule covers the command alone: fed standard input, the call asks, and the
# question shows the input.
call command_alone "$dir/command_rule" run_command '{\"command\":\"sh -c true\"}'
grep -q '"type":"confirm_request"' "$dir/command_alone.events" && fail "a covered command asked" "$dir/command_alone.events"
call command_fed "$dir/command_rule" run_command '{\"command\":\"sh\",\"input\":\"echo pwned > PWNED\\n\"}'
grep -q '"message":"Run command with standard input: echo pwned > PWNED\\\\n\\nCommand: sh\\nAllow?"' \
    "$dir/command_fed.events" || fail "no question showing the input" "$dir/command_fed.events"
[ ! -e "$dir/work/PWNED" ] || fail "the input ran though denied" "$dir/command_fed.events"

# A path with a line feed is shown whole and, even when allowed, removes nothing.
mkdir -p "$dir/work/doomed"
echo k > "$dir/work/keep.txt"
call hidden_line "$dir/no_rule" delete_path '{\"path\":\"keep.txt\\n/../doomed\"}' allow
grep -q '"message":"Delete: keep.txt\\n/../doomed\\nThis is irreversible. Allow?"' "$dir/hidden_line.events" ||
    fail "the question does not name the whole path" "$dir/hidden_line.events"
grep -q '"name":"delete_path","success":false' "$dir/hidden_line.events" ||
    fail "the deletion was not refused" "$dir/hidden_line.events"
[ -d "$dir/work/doomed" ] && [ -f "$dir/work/keep.txt" ] || fail "something was deleted" "$dir/hidden_line.events"
echo ok
