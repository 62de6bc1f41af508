#!/bin/sh
# send_message end to end: tavrin-probe invoke and flow against tavrin-fake-llm, with the
# real tools and the session folder of a temporary work directory. Every stage has a
# fake of its own (script in, request bodies out) and every invoke is a fresh process,
# so each turn finds its chat on disk.
# usage: probe_chat_check.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
. "$(dirname "$0")/../../../peers/fake_llm/start_fake.sh"
dir=$(mktemp -d)
pid=
trap 'stop_fake_llm; [ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"
unset TAVRIN_LLM_API_KEY OPENAI_API_KEY TAVRIN_LLM_API_BASE OPENAI_API_BASE TAVRIN_LLM_MODEL
mkdir -p "$dir/config" "$dir/work" "$dir/bare"
echo "the notes say hello" > "$dir/work/notes.txt"
session="$dir/work/.tavrin/sessions/chat-1"
fails=0
failed() { echo "FAIL $1"; shift; for f in "$@"; do echo "--- $f"; cut -c1-600 "$f"; done; fails=$((fails + 1)); }

# stage NAME SCRIPT_JSON: a fresh fake for the next invokes; its requests end up in
# $dir/NAME.requests once the next stage starts (or finish is called).
stage() {
    [ -n "$pid" ] && stop_fake_llm
    printf '%s\n' "$2" > "$dir/$1.script"
    start_fake_llm "$fake" "$dir/$1.script" "$dir/$1.fake" "$dir/$1.requests"
    printf 'llm_api_base = "%s"\nllm_api_key = "sk-test"\nllm_model = "deepseek-chat"\n' "$url" > "$dir/config/config.toml"
}
finish() { stop_fake_llm; pid=; }
# The event types of an output, one line.
types() { sed -n 's/.*"payload":{.*"type":"\([a-z_]*\)"}}$/\1/p' "$1" | tr '\n' ' '; }
# The journal without its time stamps.
journal() { sed 's/^{"ts":"[^"]*",/{/' "$session/messages.jsonl"; }
# Whether line LINE of FILE sends the model a message with this text (a plain text
# content, or a text part).
sends() { sed -n "$1p" "$2" | grep -q -e "\"content\":\"$3\"" -e "\"text\":\"$3\""; }
say() { printf '{"sse":[{"content":"%s"},{"finish_reason":"stop"}]}' "$1"; }

# A text reply: streamed, saved, answered with null.
stage text "{\"answers\":[{\"sse\":[{\"content\":\"Hi \"},{\"content\":\"there\"},{\"finish_reason\":\"stop\"}]}]}"
"$probe" invoke send_message '{"planMode":"off","message":"hello","chatSessionId":"chat-1"}' --work-dir "$dir/work" > "$dir/text.out" 2>/dev/null
[ "$(head -n 1 "$dir/text.out")" = '{"ok":null}' ] || failed "text answer" "$dir/text.out"
[ "$(types "$dir/text.out")" = "usage token token done " ] || failed "text events: $(types "$dir/text.out")" "$dir/text.out"
grep -q '"response":"Hi there"' "$dir/text.out" || failed "text done" "$dir/text.out"
[ -f "$session/manifest.json" ] && [ "$(wc -l < "$session/messages.jsonl")" -eq 3 ] || failed "text files" "$session/messages.jsonl"
grep -q '"msg_count": 3' "$session/manifest.json" || failed "text manifest" "$session/manifest.json"

# A tool call: the second request carries the tool's result.
stage tool '{"answers":[
  {"sse":[{"tool_calls":[{"index":0,"id":"call_1","name":"read_file","arguments":"{\"path\":\"notes.txt\"}"}]},{"finish_reason":"tool_calls"}]},
  '"$(say "It says hello.")"']}'
"$probe" invoke send_message '{"planMode":"off","message":"read the notes","chatSessionId":"chat-1"}' --work-dir "$dir/work" > "$dir/tool.out" 2>/dev/null
finish
[ "$(types "$dir/tool.out")" = "usage tool_start tool_done usage usage token done " ] || failed "tool events: $(types "$dir/tool.out")" "$dir/tool.out"
[ "$(wc -l < "$dir/tool.requests")" -eq 2 ] || failed "tool requests" "$dir/tool.requests"
sed -n 2p "$dir/tool.requests" | grep -q '{"role":"tool","content":"{\\"output\\":.*"tool_call_id":"call_1"}' || failed "no tool message" "$dir/tool.requests"
sed -n 2p "$dir/tool.requests" | grep -q 'the notes say hello' || failed "no tool result" "$dir/tool.requests"
sends 1 "$dir/tool.requests" hello || failed "the earlier turn not restored" "$dir/tool.requests"

# A second send while one runs is refused; the running one finishes.
stage busy '{"answers":[{"head_delay_ms":1500,"sse":[{"content":"slow done"},{"finish_reason":"stop"}]}]}'
cat > "$dir/busy.flow" <<'FLOW'
{"invoke":"send_message","args":{"planMode":"off","message":"slow","chatSessionId":"chat-2"}}
{"wait_event":"usage","timeout_ms":10000}
{"invoke":"send_message","args":{"planMode":"off","message":"too soon","chatSessionId":"chat-3"}}
FLOW
"$probe" flow "$dir/busy.flow" --work-dir "$dir/work" > "$dir/busy.out" 2>/dev/null || failed "busy flow" "$dir/busy.out"
finish
grep -qx '{"invoke":"send_message","err":"已有生成任务在进行，请先停止或等待完成"}' "$dir/busy.out" || failed "busy text" "$dir/busy.out"
grep -qx '{"invoke":"send_message","ok":null}' "$dir/busy.out" || failed "busy first turn" "$dir/busy.out"
grep -q '"response":"slow done"' "$dir/busy.out" || failed "busy first answer" "$dir/busy.out"
[ "$(wc -l < "$dir/busy.requests")" -eq 1 ] || failed "busy requests" "$dir/busy.requests"
[ ! -e "$dir/work/.tavrin/sessions/chat-3" ] || failed "the refused turn wrote its folder"

# A cancelled turn: "cancelled", the journal as before the turn (the turn had written its
# tool round already), and the next request without the cancelled message.
journal > "$dir/before.jsonl"
cp "$session/manifest.json" "$dir/before.manifest"
list_call='{"sse":[{"tool_calls":[{"index":0,"id":"call_2","name":"list_directory","arguments":"{}"}]},{"finish_reason":"tool_calls"}]}'
stage cancel '{"answers":['"$list_call"',{"head_delay_ms":20000,"sse":[{"content":"never"},{"finish_reason":"stop"}]}]}'
cat > "$dir/cancel.flow" <<'FLOW'
{"invoke":"send_message","args":{"planMode":"off","message":"doomed","chatSessionId":"chat-1"}}
{"wait_event":"tool_done","timeout_ms":10000}
{"wait_event":"usage","timeout_ms":10000}
{"sleep_ms":200}
{"invoke":"cancel_generation","args":{}}
{"wait_event":"cancelled","timeout_ms":10000}
FLOW
"$probe" flow "$dir/cancel.flow" --work-dir "$dir/work" > "$dir/cancel.out" 2>/dev/null || failed "cancel flow" "$dir/cancel.out"
grep -qx '{"invoke":"send_message","ok":null}' "$dir/cancel.out" || failed "cancel answer" "$dir/cancel.out"
grep -q 'call_2' "$session/messages.jsonl" && failed "the cancelled tool round stayed" "$session/messages.jsonl"
[ "$(types "$dir/cancel.out")" = "usage tool_start tool_done usage usage cancelled " ] || failed "cancel events: $(types "$dir/cancel.out")" "$dir/cancel.out"
journal > "$dir/after.jsonl"
cmp -s "$dir/before.jsonl" "$dir/after.jsonl" || failed "journal after cancel" "$dir/before.jsonl" "$dir/after.jsonl"
grep -v '"updated_at"' "$dir/before.manifest" > "$dir/m1"; grep -v '"updated_at"' "$session/manifest.json" > "$dir/m2"
cmp -s "$dir/m1" "$dir/m2" || failed "manifest after cancel" "$dir/m1" "$dir/m2"

stage next "{\"answers\":[$(say "fine")]}"
"$probe" invoke send_message '{"planMode":"off","message":"after cancel","chatSessionId":"chat-1"}' --work-dir "$dir/work" > "$dir/next.out" 2>/dev/null
finish
sends 1 "$dir/next.requests" "after cancel" || failed "next request" "$dir/next.requests"
! grep -q 'doomed' "$dir/next.requests" || failed "the cancelled message came back" "$dir/next.requests"

# A refused key: an "error" payload, and the turn rolled back.
journal > "$dir/before.jsonl"
stage refused '{"answers":['"$list_call"',{"status":401,"body":"{\"error\":{\"message\":\"invalid key\"}}","content_type":"application/json"}]}'
"$probe" invoke send_message '{"planMode":"off","message":"unauthorised","chatSessionId":"chat-1"}' --work-dir "$dir/work" > "$dir/refused.out" 2>/dev/null
finish
[ "$(head -n 1 "$dir/refused.out")" = '{"ok":null}' ] || failed "401 answer" "$dir/refused.out"
# The run relays the stream's error event; the pump adds no second one for the same failure.
[ "$(types "$dir/refused.out")" = "usage tool_start tool_done usage usage error " ] || failed "401 events: $(types "$dir/refused.out")" "$dir/refused.out"
journal > "$dir/after.jsonl"
cmp -s "$dir/before.jsonl" "$dir/after.jsonl" || failed "journal after 401" "$dir/before.jsonl" "$dir/after.jsonl"

# Regenerate (resume, rewound to the last user message), then edit the first message.
stage regenerate "{\"answers\":[$(say "fine again")]}"
"$probe" invoke send_message '{"planMode":"off","message":"after cancel","chatSessionId":"chat-1","resume":true,"rewindToUser":"after cancel"}' \
    --work-dir "$dir/work" > "$dir/regenerate.out" 2>/dev/null
finish
[ "$(grep -o '"after cancel"' "$dir/regenerate.requests" | wc -l)" -eq 1 ] || failed "regenerate appended" "$dir/regenerate.requests"
! grep -q '"content":"fine"' "$dir/regenerate.requests" || failed "regenerate kept the old answer" "$dir/regenerate.requests"
[ "$(journal | tail -n 1)" = '{"role":"assistant","content":"fine again"}' ] || failed "regenerate journal" "$session/messages.jsonl"

stage edit "{\"answers\":[$(say "edited reply")]}"
"$probe" invoke send_message '{"planMode":"off","message":"hello, edited","chatSessionId":"chat-1","rewindToUser":"hello","rewindDrop":true}' \
    --work-dir "$dir/work" > "$dir/edit.out" 2>/dev/null
finish
[ "$(grep -o '"role":"' "$dir/edit.requests" | wc -l)" -eq 2 ] || failed "edit request" "$dir/edit.requests"
sends 1 "$dir/edit.requests" "hello, edited" || failed "edit text" "$dir/edit.requests"
[ "$(wc -l < "$session/messages.jsonl")" -eq 3 ] || failed "edit journal" "$session/messages.jsonl"

# No chat id: the history is the conversation, and nothing is written.
stage bare "{\"answers\":[$(say "from history")]}"
"$probe" invoke send_message \
    '{"planMode":"off","message":"and now?","history":[{"role":"user","content":"earlier question"},{"role":"assistant","content":"earlier answer"}]}' \
    --work-dir "$dir/bare" > "$dir/bare.out" 2>/dev/null
finish
[ "$(head -n 1 "$dir/bare.out")" = '{"ok":null}' ] || failed "bare answer" "$dir/bare.out"
sends 1 "$dir/bare.requests" "earlier answer" || failed "bare history" "$dir/bare.requests"
sends 1 "$dir/bare.requests" "earlier question" || failed "bare history user" "$dir/bare.requests"
[ ! -e "$dir/bare/.tavrin" ] || failed "a turn without a chat id wrote .tavrin"

# A flow that fails while a command still runs ends that command before it exits.
run_call=$(printf '{"sse":[{"tool_calls":[{"index":0,"id":"call_r","name":"run_command","arguments":"{\\"command\\":\\"echo $$ > %s/cmd.pid; echo started > %s/cmd.state; exec sleep 300\\"}"}]},{"finish_reason":"tool_calls"}]}' "$dir" "$dir")
stage pending "{\"answers\":[$run_call,$(say "never")]}"
cat > "$dir/pending.flow" <<FLOW
{"invoke":"send_message","args":{"planMode":"off","message":"run it","chatSessionId":"chat-r"}}
{"wait_event":"confirm_request","timeout_ms":10000}
{"answer_confirm":true}
{"wait_file":"$dir/cmd.state","line":"started","timeout_ms":10000}
{"wait_event":"no_such_event","timeout_ms":200}
FLOW
if "$probe" flow "$dir/pending.flow" --work-dir "$dir/work" > "$dir/pending.out" 2>/dev/null; then
    failed "the failing flow passed" "$dir/pending.out"
fi
finish
if [ -s "$dir/cmd.pid" ]; then
    cmd_pid=$(cat "$dir/cmd.pid")
    tries=0
    while kill -0 "$cmd_pid" 2>/dev/null && [ $tries -lt 200 ]; do sleep 0.1; tries=$((tries + 1)); done
    if kill -0 "$cmd_pid" 2>/dev/null; then
        failed "the pending command outlived the flow" "$dir/pending.out"
        kill -9 "$cmd_pid"
    fi
else
    failed "the pending command never started" "$dir/pending.out"
fi

[ $fails -eq 0 ] && echo ok
exit $fails
