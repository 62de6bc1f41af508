#!/bin/sh
# run_suite and run_agent end to end: tavrin-probe script flows against tavrin-fake-platform
# (the suites, agents and usage records) and tavrin-fake-llm (the steps' model), in a
# temporary work directory. Every stage starts both fakes afresh; the platform's request
# log and the model's request bodies are read once the stage has ended.
# usage: probe_suite_check.sh FAKE_PLATFORM FAKE_LLM PROBE
set -eu
fake_platform=$1
fake_llm=$2
probe=$3
here=$(dirname "$0")
. "$here/../../../../peers/platform/start_platform.sh"
. "$here/../../../../peers/fake_llm/start_fake.sh"
dir=$(mktemp -d)
ppid_= lpid=
stop_fakes() {
    for p in $ppid_ $lpid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    ppid_= lpid=
}
trap 'stop_fakes; [ -n "${KEEP:-}" ] && echo "kept $dir" || rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"
unset TAVRIN_LLM_API_KEY OPENAI_API_KEY TAVRIN_LLM_API_BASE OPENAI_API_BASE TAVRIN_LLM_MODEL
mkdir -p "$dir/config" "$dir/work"
fails=0
failed() { echo "FAIL $1"; shift; for f in "$@"; do echo "--- $f"; cut -c1-800 "$f"; done; fails=$((fails + 1)); }

# stage NAME PLATFORM_ROUTES MODEL_ANSWERS [TOKEN_LINE]: fresh fakes, and config.toml
# pointing at both. PLATFORM_ROUTES is a JSON list of routes besides the usage record.
stage() {
    stop_fakes
    printf '{"routes":[%s,{"method":"POST","path":"/api/v1/usage-logs/track","reply":{"status":204}}]}\n' "$2" \
        > "$dir/$1.platform"
    start_fake_platform "$fake_platform" "$dir/$1.platform" "$dir/$1.log" "$dir/$1.platform.out"
    ppid_=$pid purl=$url
    printf '{"answers":[%s]}\n' "$3" > "$dir/$1.model"
    start_fake_llm "$fake_llm" "$dir/$1.model" "$dir/$1.model.out" "$dir/$1.requests"
    lpid=$pid
    printf '%s\nllm_api_base = "%s"\nllm_api_key = "sk-test"\nllm_model = "deepseek-chat"\n' \
        "${4-api_token = \"tok-suite\"}" "$url" > "$dir/config/config.toml"
    printf 'api_base = "%s"\n' "$purl" >> "$dir/config/config.toml"
}
# run NAME FLOW_LINES: the flow through tavrin-probe script; output in NAME.out. The fakes
# are stopped afterwards, so their logs are complete.
run() {
    printf '%s\n' "$2" > "$dir/$1.flow"
    "$probe" script "$dir/$1.flow" --work-dir "$dir/work" > "$dir/$1.out" 2>"$dir/$1.err" || failed "$1 flow" "$dir/$1.out"
    stop_fakes
}
# The payload types of an output, one line.
types() { sed -n 's/.*"payload":{.*"type":"\([a-z_]*\)"}}$/\1/p' "$1" | tr '\n' ' '; }
say() { printf '{"sse":[{"content":"%s"},{"finish_reason":"stop"}]}' "$1"; }
# usage_line ACTION CONTEXT_JSON LOG: whether LOG holds the record as its request body.
usage_line() {
    body=$(printf '{"action":"%s","context":%s}' "$1" "$2" | sed 's/"/\\"/g')
    grep -qF "\"body\":\"$body\"" "$3"
}
suite_route() { printf '{"path":"%s","reply":{"json":{"data":%s}}}' "$1" "$2"; }
step() { printf '{"position":%s,"step_title":"%s","prompt_type":"text","prompt_id":null,"title_snapshot":"s","content_preview":"p","content":"%s"}' "$1" "$2" "$3"; }
steps3="[$(step 10 One 'do one'),$(step 20 Two 'do two'),$(step 30 Three 'do three')]"
suite3="{\"id\":\"suite-42\",\"title\":\"Smoke\",\"description\":null,\"step_count\":5,\"steps\":$steps3}"
# The id is asked for URL-encoded.
route3=$(suite_route "/api/v1/task-suites/smoke%201" "$suite3")
wait_suite='{"wait_answer":"run_suite","timeout_ms":30000}'
# The usage records go out in the background: the last one gets a moment to leave.
linger='{"sleep_ms":500}'

# Three steps: each framed by plan_step_start/plan_step_done, its events between, its
# done kept back; one final done with the report. Prompts number by position and
# step_count, the report by place.
stage three "$route3" "$(say A1),$(say 'A2'),$(say 'A3')"
run three "{\"invoke\":\"run_suite\",\"args\":{\"id\":\"smoke 1\",\"model\":\"  \",\"profileId\":null}}
$wait_suite
$linger"
[ "$(types "$dir/three.out")" = "plan_step_start usage token plan_step_done plan_step_start usage token plan_step_done plan_step_start usage token plan_step_done done " ] ||
    failed "three: events $(types "$dir/three.out")" "$dir/three.out"
grep -qx '{"event":"agent-event","payload":{"description":"Two","index":1,"type":"plan_step_start"}}' "$dir/three.out" ||
    failed "three: step start" "$dir/three.out"
grep -qx '{"event":"agent-event","payload":{"iterations":3,"response":"## 步骤 1/3\\nA1\\n\\n## 步骤 2/3\\nA2\\n\\n## 步骤 3/3\\nA3\\n\\n","type":"done"}}' "$dir/three.out" ||
    failed "three: final done" "$dir/three.out"
[ "$(tail -n 1 "$dir/three.out")" = '{"invoke":"run_suite","ok":null}' ] || failed "three: answer" "$dir/three.out"
[ "$(wc -l < "$dir/three.requests")" -eq 3 ] || failed "three: model requests" "$dir/three.requests"
for n in 1 2 3; do
    case $n in 1) p=10 t=One c='do one' ;; 2) p=20 t=Two c='do two' ;; 3) p=30 t=Three c='do three' ;; esac
    sed -n "${n}p" "$dir/three.requests" | grep -qF "{\"role\":\"user\",\"content\":\"你正在执行任务套件「Smoke」的步骤 $p/5。\\n\\n任务说明：无\\n\\n请执行以下步骤，完成后简要报告结果：\\n\\n## $t\\n\\n$c\"}]" ||
        failed "three: prompt $n" "$dir/three.requests"
    # A fresh conversation per step: the system prompt and this step's message only.
    [ "$(sed -n "${n}p" "$dir/three.requests" | grep -o '"role":"' | wc -l)" -eq 2 ] || failed "three: messages of $n" "$dir/three.requests"
done
grep -q '"path":"/api/v1/task-suites/smoke%201"' "$dir/three.log" || failed "three: suite path" "$dir/three.log"
usage_line tavrin_suite_run '{"client":"tavrin-desktop","task_suite_id":"suite-42"}' "$dir/three.log" ||
    failed "three: run record" "$dir/three.log"
usage_line tavrin_suite_done '{"client":"tavrin-desktop","outcome":"done","task_suite_id":"suite-42"}' "$dir/three.log" ||
    failed "three: done record" "$dir/three.log"
[ "$(grep -n tavrin_suite_ "$dir/three.log" | cut -c1-1 | tr -d '\n')" = "23" ] || failed "three: record order" "$dir/three.log"

# Step 2's model refuses the key: the failure report, no plan_step_done 1, step 3 never asked.
stage failed "$route3" "$(say A1),{\"status\":401,\"body\":\"{\\\"error\\\":{\\\"message\\\":\\\"invalid key\\\"}}\",\"content_type\":\"application/json\"},$(say A3)"
run failed "{\"invoke\":\"run_suite\",\"args\":{\"id\":\"smoke 1\"}}
$wait_suite
$linger"
grep -q '"payload":{"message":"套件「Smoke」未全部完成：第 2/3 步失败（Two）。\\n\\n## 已完成步骤\\n\\n## 步骤 1/3\\nA1\\n\\n## 失败步骤\\n\\n### 步骤 2/3 · Two\\n\\n原因：.*\\n\\n## 未执行步骤\\n\\n- 步骤 3/3 · Three\\n","type":"error"}}$' "$dir/failed.out" ||
    failed "failed: report" "$dir/failed.out"
grep -q '"index":1,"type":"plan_step_done"' "$dir/failed.out" && failed "failed: step 2 marked done" "$dir/failed.out"
[ "$(tail -n 1 "$dir/failed.out")" = '{"invoke":"run_suite","ok":null}' ] || failed "failed: answer" "$dir/failed.out"
[ "$(wc -l < "$dir/failed.requests")" -eq 2 ] || failed "failed: step 3 asked" "$dir/failed.requests"
usage_line tavrin_suite_done '{"client":"tavrin-desktop","outcome":"failed","task_suite_id":"suite-42"}' "$dir/failed.log" ||
    failed "failed: record" "$dir/failed.log"

# Cancel while step 2 waits for its model (its request has reached the fake): "cancelled"
# is the suite's last payload and send_message is accepted as soon as the suite has answered.
stage cancel "$route3" "$(say A1),{\"head_delay_ms\":20000,\"sse\":[{\"content\":\"never\"},{\"finish_reason\":\"stop\"}]},$(say 'chat reply')"
run cancel "{\"invoke\":\"run_suite\",\"args\":{\"id\":\"smoke 1\"}}
{\"wait_event\":\"plan_step_start\",\"timeout_ms\":30000}
{\"wait_event\":\"plan_step_start\",\"timeout_ms\":30000}
{\"wait_file\":\"$dir/cancel.model.out\",\"line\":\"request 2\",\"timeout_ms\":30000}
{\"invoke\":\"cancel_generation\",\"args\":{}}
$wait_suite
{\"invoke\":\"send_message\",\"args\":{\"message\":\"next\",\"planMode\":\"off\"}}
{\"wait_answer\":\"send_message\",\"timeout_ms\":30000}
$linger"
# The stop's own answer may be printed between the last event and the suite's answer.
sed '/^{"invoke":"run_suite","ok":null}$/q' "$dir/cancel.out" | grep '^{"event":"agent-event"' | tail -n 1 |
    grep -qx '{"event":"agent-event","payload":{"message":"Generation cancelled by user.","type":"cancelled"}}' ||
    failed "cancel: last payload" "$dir/cancel.out"
grep -qx '{"invoke":"send_message","ok":null}' "$dir/cancel.out" || failed "cancel: next send" "$dir/cancel.out"
grep -q '"response":"chat reply"' "$dir/cancel.out" || failed "cancel: next reply" "$dir/cancel.out"
grep -q '"index":1,"type":"plan_step_done"' "$dir/cancel.out" && failed "cancel: step 2 marked done" "$dir/cancel.out"
grep -q '"iterations":3' "$dir/cancel.out" && failed "cancel: final done" "$dir/cancel.out"
usage_line tavrin_suite_done '{"client":"tavrin-desktop","outcome":"cancelled","task_suite_id":"suite-42"}' "$dir/cancel.log" ||
    failed "cancel: record" "$dir/cancel.log"

# Refusals before any step: no event, no usage record, the busy flag free again.
empty="{\"id\":\"e\",\"title\":\"Empty\",\"step_count\":0,\"steps\":[]}"
lacking="{\"id\":\"l\",\"title\":\"Lacking\",\"step_count\":1,\"steps\":[{\"position\":1,\"step_title\":\"T\",\"prompt_type\":\"text\",\"title_snapshot\":\"s\",\"content_preview\":\"p\"}]}"
stage refusals "$(suite_route /api/v1/task-suites/empty "$empty"),$(suite_route /api/v1/task-suites/lacking "$lacking")" "$(say unused)"
run refusals '{"invoke":"run_suite","args":{"id":"empty"}}
{"wait_answer":"run_suite","timeout_ms":20000}
{"invoke":"run_suite","args":{"id":"lacking"}}
{"wait_answer":"run_suite","timeout_ms":20000}
{"invoke":"run_suite","args":{"id":"empty"}}
{"wait_answer":"run_suite","timeout_ms":20000}
{"sleep_ms":300}'
cat > "$dir/refusals.want" <<'OUT'
{"invoke":"run_suite","err":"套件没有可执行的步骤"}
{"invoke":"run_suite","err":"failed to deserialize API response: missing field `content`"}
{"invoke":"run_suite","err":"套件没有可执行的步骤"}
OUT
cmp -s "$dir/refusals.want" "$dir/refusals.out" || failed "refusals: output" "$dir/refusals.out"
grep -q usage-logs "$dir/refusals.log" && failed "refusals: a usage record" "$dir/refusals.log"
[ -s "$dir/refusals.requests" ] && failed "refusals: the model was asked" "$dir/refusals.requests"

# A chat turn streams: run_suite is refused with the busy text, the turn goes on.
stage busy "$route3" '{"head_delay_ms":1500,"sse":[{"content":"slow chat"},{"finish_reason":"stop"}]}'
run busy '{"invoke":"send_message","args":{"message":"slow","planMode":"off"}}
{"sleep_ms":300}
{"invoke":"run_suite","args":{"id":"smoke 1"}}
{"wait_answer":"run_suite","timeout_ms":10000}
{"wait_answer":"send_message","timeout_ms":20000}'
grep -qx '{"invoke":"run_suite","err":"已有生成任务在进行，请先停止或等待完成"}' "$dir/busy.out" || failed "busy: text" "$dir/busy.out"
grep -q '"response":"slow chat"' "$dir/busy.out" || failed "busy: the turn" "$dir/busy.out"
[ -e "$dir/busy.log" ] && grep -q task-suites "$dir/busy.log" && failed "busy: the suite was fetched" "$dir/busy.log"

# run_agent: the instruction and the system prompt's end as the model receives them,
# the name asked for URL-encoded, the done forwarded, the usage record.
agent='{"name":"Nightly","steps":[{"position":1,"step_title":"A","content":"first content"},{"position":2,"step_title":"B","content":"","content_preview":"the preview"}]}'
agent_route() { printf '{"path":"/api/v1/task-agents/run","reply":{"json":{"data":%s}}}' "$1"; }
stage agent "$(agent_route "$agent")" "$(say 'agent done')"
run agent '{"invoke":"run_agent","args":{"id":"my agent"}}
{"wait_answer":"run_agent","timeout_ms":30000}
{"sleep_ms":500}'
[ "$(tail -n 1 "$dir/agent.out")" = '{"invoke":"run_agent","ok":null}' ] || failed "agent: answer" "$dir/agent.out"
[ "$(types "$dir/agent.out")" = "usage token done " ] || failed "agent: events $(types "$dir/agent.out")" "$dir/agent.out"
grep -qF '{"role":"user","content":"执行智能体「Nightly」的 2 个步骤：\n\n## 步骤 1: A\n\nfirst content\n\n## 步骤 2: B\n\nthe preview\n\n"}]' "$dir/agent.requests" ||
    failed "agent: instruction" "$dir/agent.requests"
grep -qF '\n\n## 编排规则\n\n\n## 完成指引\n执行完成后报告结果。"},{"role":"user"' "$dir/agent.requests" ||
    failed "agent: system prompt" "$dir/agent.requests"
grep -q '"path":"/api/v1/task-agents/run","query":"name=my%20agent"' "$dir/agent.log" || failed "agent: query" "$dir/agent.log"
usage_line tavrin_agent_run '{"client":"tavrin-desktop","from":"agent","source":"Nightly"}' "$dir/agent.log" ||
    failed "agent: record" "$dir/agent.log"

# An agent without steps is recorded, then refused; no name reads as the id.
stage stepless "$(agent_route '{"steps":[]}')" "$(say unused)"
run stepless '{"invoke":"run_agent","args":{"id":"bare"}}
{"wait_answer":"run_agent","timeout_ms":20000}
{"sleep_ms":500}'
[ "$(cat "$dir/stepless.out")" = '{"invoke":"run_agent","err":"智能体没有可执行的步骤"}' ] || failed "stepless: answer" "$dir/stepless.out"
usage_line tavrin_agent_run '{"client":"tavrin-desktop","from":"agent","source":"bare"}' "$dir/stepless.log" ||
    failed "stepless: record" "$dir/stepless.log"

# No account token: refused before anything is sent, and the next send_message runs.
stage notoken "$(agent_route "$agent")" "$(say 'chat after')" ""
run notoken '{"invoke":"run_agent","args":{"id":"my agent"}}
{"wait_answer":"run_agent","timeout_ms":20000}
{"invoke":"send_message","args":{"message":"hi","planMode":"off"}}
{"wait_answer":"send_message","timeout_ms":20000}'
grep -q '^{"invoke":"run_agent","err":"请先在设置中填写 Orbelwright API Token' "$dir/notoken.out" || failed "notoken: answer" "$dir/notoken.out"
grep -qx '{"invoke":"send_message","ok":null}' "$dir/notoken.out" || failed "notoken: next send" "$dir/notoken.out"
[ -s "$dir/notoken.log" ] && failed "notoken: the platform was asked" "$dir/notoken.log"

[ $fails -eq 0 ] && echo ok
exit $fails
