#!/bin/sh
# tavrin-probe invoke and flow over the generation-control and allow-rule commands, with
# allow_rules.json in a configuration folder of its own, and the send_message entry.
# usage: probe_generation_check.sh PROBE_BINARY
set -eu
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"
unset TAVRIN_LLM_API_KEY OPENAI_API_KEY
mkdir -p "$dir/config" "$dir/work"
rules="$TAVRIN_CONFIG_DIR/allow_rules.json"
cat > "$rules" <<'JSON'
{
  "rules": [
    {"tool": "run_command", "scope": "command", "value": "npm test"},
    {"tool": "write_file", "value": "/w/src"}
  ]
}
JSON

. "$(dirname "$0")/../../../../testing/probe_expect.sh"
expect_file() {
    name=$1 want=$2
    got=$(cat "$rules")
    if [ "$got" != "$want" ]; then
        echo "FAIL $name: allow_rules.json is:"; echo "$got"; fails=$((fails + 1))
    fi
}

w="--work-dir $dir/work"
both='[{"tool":"run_command","scope":"command","value":"npm test"},{"tool":"write_file","scope":"path","value":"/w/src"}]'
expect cancel '{"ok":null}' 0 -- invoke cancel_generation $w
expect get_rules "{\"ok\":$both}" 0 -- invoke get_allow_rules $w
# Nothing pending: the remembered rule is not stored.
expect stale_answer '{"ok":null}' 0 -- invoke respond_confirmation \
    '{"id":"confirm-x","approved":true,"remember":{"tool":"read_file","scope":"path","value":"/etc/passwd"}}' $w
expect get_after_stale "{\"ok\":$both}" 0 -- invoke get_allow_rules $w
expect plan_unknown '{"ok":null}' 0 -- invoke respond_plan '{"id":"plan-1-1","approved":true}' $w
expect remove_nothing "{\"ok\":$both}" 0 -- invoke remove_allow_rule '{"tool":"write_file","scope":"path","value":"/w"}' $w
expect remove '{"ok":[{"tool":"write_file","scope":"path","value":"/w/src"}]}' 0 -- \
    invoke remove_allow_rule '{"tool":" run_command ","scope":"command","value":"npm test "}' $w
expect_file after_remove '{
  "rules": [
    {
      "tool": "write_file",
      "scope": "path",
      "value": "/w/src"
    }
  ]
}'
expect clear '{"ok":[]}' 0 -- invoke clear_allow_rules $w
expect_file after_clear '{
  "rules": []
}'
expect missing_remember_value '{"err":"invalid args `remember` for command `respond_confirmation`: missing field `value`"}' 1 -- \
    invoke respond_confirmation '{"id":"c","approved":true,"remember":{"tool":"run_command"}}' $w

expect send_without_message '{"err":"invalid args `message` for command `send_message`: command send_message missing required key message"}' 1 -- \
    invoke send_message '{"history":[]}' $w
# The entry reaches the turn, which needs a model key first.
expect send_without_key '{"err":"No LLM API key configured.\nSet it with:\n  tavrin config set llm_api_key <your-key>\n  or export TAVRIN_LLM_API_KEY=<your-key>"}' 1 -- \
    invoke send_message '{"message":"hi","history":[["user","before"]]}' $w

[ $fails -eq 0 ] && echo ok
exit $fails
