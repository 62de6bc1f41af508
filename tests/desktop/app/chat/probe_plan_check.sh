#!/bin/sh
# Plan mode and described pictures end to end: tavrin-probe flows against tavrin-fake-llm,
# which answers the chat model's requests and the local vision model's alike. Every
# stage has a fake of its own (script in, request bodies out).
# usage: probe_plan_check.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
. "$(dirname "$0")/../../../peers/fake_llm/start_fake.sh"
dir=$(mktemp -d)
pid=
trap 'stop_fake_llm; [ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"
unset TAVRIN_LLM_API_KEY OPENAI_API_KEY TAVRIN_LLM_API_BASE OPENAI_API_BASE TAVRIN_LLM_MODEL
mkdir -p "$dir/config" "$dir/work"
fails=0
failed() { echo "FAIL $1"; shift; for f in "$@"; do echo "--- $f"; cut -c1-600 "$f"; done; fails=$((fails + 1)); }

# stage NAME SCRIPT_JSON: a fresh fake (also the local vision server) for the next flow.
stage() {
    [ -n "$pid" ] && stop_fake_llm
    printf '%s\n' "$2" > "$dir/$1.script"
    start_fake_llm "$fake" "$dir/$1.script" "$dir/$1.fake" "$dir/$1.requests"
    printf 'llm_api_base = "%s"\nllm_api_key = "sk-test"\nllm_model = "deepseek-chat"\n[local_vision]\napi_base = "%s"\nmodel = "vl-test"\ntimeout_secs = 1\n' \
        "$url" "$url" > "$dir/config/config.toml"
}
finish() { stop_fake_llm; pid=; }
# flow NAME: runs $dir/NAME.flow into $dir/NAME.out.
flow() { "$probe" flow "$dir/$1.flow" --work-dir "$dir/work" > "$dir/$1.out" 2>/dev/null || failed "$1 flow" "$dir/$1.out"; }
# The event types of an output, one line.
types() { sed -n 's/.*"payload":{.*"type":"\([a-z_]*\)"}}$/\1/p' "$1" | tr '\n' ' '; }
# Only the plan's events and the turn's ends.
plan_types() { types "$1" | tr ' ' '\n' | grep -E '^(plan_|done|cancelled|error)' | tr '\n' ' '; }
requests() { wc -l < "$1"; }
say() { printf '{"sse":[{"content":"%s"},{"finish_reason":"stop"}]}' "$1"; }
plan_answer='{"sse":[{"content":"PLAN:\n## Two steps\n1. Write a\n2. Write b\n"},{"finish_reason":"stop"}]}'

# Approved: each step between plan_step_start and plan_step_done without its own done,
# then the summary's done, the only one.
stage approve "{\"answers\":[$plan_answer,$(say "did a"),$(say "did b"),$(say "all done")]}"
cat > "$dir/approve.flow" <<'FLOW'
{"invoke":"send_message","args":{"planMode":"on","message":"write a and b","chatSessionId":"chat-p"}}
{"wait_event":"plan_proposed","timeout_ms":10000}
{"answer_plan":true}
{"wait_event":"done","timeout_ms":10000}
FLOW
flow approve
finish
[ "$(plan_types "$dir/approve.out")" = "plan_proposed plan_approved plan_step_start plan_step_done plan_step_start plan_step_done done " ] \
    || failed "approve events: $(types "$dir/approve.out")" "$dir/approve.out"
grep -q '"payload":{"id":"plan-[0-9]*-[0-9]*","plan":{"steps":\[{"description":"Write a","status":"pending"},{"description":"Write b","status":"pending"}\],"title":"Two steps"},"type":"plan_proposed"}' \
    "$dir/approve.out" || failed "approve proposal" "$dir/approve.out"
grep -q '"payload":{"description":"Write b","index":1,"type":"plan_step_start"}' "$dir/approve.out" || failed "approve step index" "$dir/approve.out"
grep -q '"response":"all done"' "$dir/approve.out" || failed "approve summary" "$dir/approve.out"
grep -qx '{"invoke":"send_message","ok":null}' "$dir/approve.out" || failed "approve answer" "$dir/approve.out"
[ "$(requests "$dir/approve.requests")" -eq 4 ] || failed "approve requests" "$dir/approve.requests"
sed -n 4p "$dir/approve.requests" | grep -q 'All plan steps were executed in order.' || failed "approve summary request" "$dir/approve.requests"
[ "$(wc -l < "$dir/work/.tavrin/sessions/chat-p/messages.jsonl")" -eq 9 ] || failed "approve journal" "$dir/work/.tavrin/sessions/chat-p/messages.jsonl"

# Rejected: plan_rejected and the fixed done, no further request.
stage reject "{\"answers\":[$plan_answer,$(say "never")]}"
cat > "$dir/reject.flow" <<'FLOW'
{"invoke":"send_message","args":{"planMode":"on","message":"write a and b","chatSessionId":"chat-r"}}
{"wait_event":"plan_proposed","timeout_ms":10000}
{"answer_plan":false}
{"wait_event":"done","timeout_ms":10000}
FLOW
flow reject
finish
[ "$(plan_types "$dir/reject.out")" = "plan_proposed plan_rejected done " ] || failed "reject events: $(types "$dir/reject.out")" "$dir/reject.out"
grep -q '"payload":{"iterations":0,"response":"计划已拒绝，未执行。","type":"done"}' "$dir/reject.out" || failed "reject done" "$dir/reject.out"
[ "$(requests "$dir/reject.requests")" -eq 1 ] || failed "reject requests" "$dir/reject.requests"
[ ! -e "$dir/work/.tavrin/sessions/chat-r" ] || failed "the rejected turn wrote its folder"

# Automatic, and the model says false (or its decision request fails three times with
# 500): the turn runs directly.
stage decide "{\"answers\":[$(say "false"),$(say "direct one"),{\"status\":500,\"body\":\"down\"},{\"status\":500,\"body\":\"down\"},{\"status\":500,\"body\":\"down\"},$(say "direct two")]}"
cat > "$dir/decide.flow" <<'FLOW'
{"invoke":"send_message","args":{"planMode":"auto","message":"hello there","chatSessionId":"chat-a"}}
{"wait_event":"done","timeout_ms":10000}
{"sleep_ms":300}
{"invoke":"send_message","args":{"message":"hello again","chatSessionId":"chat-a"}}
{"wait_event":"done","timeout_ms":15000}
FLOW
flow decide
finish
[ "$(plan_types "$dir/decide.out")" = "done done " ] || failed "decide events: $(types "$dir/decide.out")" "$dir/decide.out"
grep -q '"response":"direct one"' "$dir/decide.out" && grep -q '"response":"direct two"' "$dir/decide.out" || failed "decide answers" "$dir/decide.out"
[ "$(requests "$dir/decide.requests")" -eq 6 ] || failed "decide requests" "$dir/decide.requests"
sed -n 1p "$dir/decide.requests" | grep -q '"max_tokens":16' || failed "decide question" "$dir/decide.requests"
sed -n 2p "$dir/decide.requests" | grep -q '判断这个任务' && failed "the question reached the direct run" "$dir/decide.requests"

# Cancelled while the plan waits: "cancelled" within 0.5 s, and the next turn runs to its end.
stage cancel "{\"answers\":[$plan_answer,$(say "next turn")]}"
cat > "$dir/cancel.flow" <<'FLOW'
{"invoke":"send_message","args":{"planMode":"on","message":"write a and b","chatSessionId":"chat-c"}}
{"wait_event":"plan_proposed","timeout_ms":10000}
{"invoke":"cancel_generation","args":{}}
{"wait_event":"cancelled","timeout_ms":500}
{"sleep_ms":300}
{"invoke":"send_message","args":{"planMode":"off","message":"after the cancel","chatSessionId":"chat-c"}}
{"wait_event":"done","timeout_ms":10000}
FLOW
flow cancel
finish
[ "$(plan_types "$dir/cancel.out")" = "plan_proposed cancelled done " ] || failed "cancel events: $(types "$dir/cancel.out")" "$dir/cancel.out"
grep -q '"response":"next turn"' "$dir/cancel.out" || failed "cancel next turn" "$dir/cancel.out"
[ "$(grep -c '{"invoke":"send_message","ok":null}' "$dir/cancel.out")" -eq 2 ] || failed "cancel answers" "$dir/cancel.out"
[ "$(requests "$dir/cancel.requests")" -eq 2 ] || failed "cancel requests" "$dir/cancel.requests"

# A described picture: the vision request, then the chat request with the description in
# place of the picture; a second picture's server error gives the one notice.
png='data:image/png;base64,iVBORw0KGgo='
stage vision "{\"answers\":[{\"completion\":\"一只猫\"},{\"status\":500,\"body\":\"boom\"},$(say "a cat")]}"
cat > "$dir/vision.flow" <<FLOW
{"invoke":"send_message","args":{"planMode":"off","message":"look","images":["$png","$png"],"chatSessionId":"chat-v"}}
{"wait_event":"done","timeout_ms":10000}
FLOW
flow vision
finish
[ "$(types "$dir/vision.out")" = "notice usage token done " ] || failed "vision events: $(types "$dir/vision.out")" "$dir/vision.out"
grep -q '"payload":{"message":"本地视觉描述失败，已降级发送：本地视觉服务错误 500","type":"notice"}' "$dir/vision.out" || failed "vision notice" "$dir/vision.out"
[ "$(requests "$dir/vision.requests")" -eq 3 ] || failed "vision requests" "$dir/vision.requests"
sed -n 1p "$dir/vision.requests" | grep -q '^{"max_tokens":300,"messages":\[{"content":\[{"text":"用中文简要描述这张图片，供无视觉的对话模型理解。只说事实，不超过 80 字。","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORw0KGgo="},"type":"image_url"}\],"role":"user"}\],"model":"vl-test","stream":false}$' \
    || failed "vision body" "$dir/vision.requests"
sed -n 3p "$dir/vision.requests" | grep -q '"text":"\[图片描述 1：一只猫\]\\n\[图片描述 2：\[图片\]\]\\n\\nlook"' || failed "vision text" "$dir/vision.requests"
sed -n 3p "$dir/vision.requests" | grep -q 'image_url' && failed "a picture reached the chat model" "$dir/vision.requests"

[ $fails -eq 0 ] && echo ok
exit $fails
