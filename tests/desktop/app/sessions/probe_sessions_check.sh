#!/bin/sh
# tavrin-probe invoke over the session, checkpoint and skill commands: a session saved
# by the probe's own store writer with three checkpoint files, then listed, compared,
# rolled back, found as the workspace's latest and collected; skills listed from a home
# folder of the script's own and exported into the folder the picker fake answers.
# usage: probe_sessions_check.sh PROBE_BINARY
set -eu
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config" HOME="$dir/home"
unset USERPROFILE 2>/dev/null || true
mkdir -p "$dir/w" "$dir/dest"
w=$(cd "$dir/w" && pwd -P)

. "$(dirname "$0")/../../../testing/probe_expect.sh"

echo '{"epoch":3,"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"ok"}]}' > "$dir/in.json"
"$probe" session save --work-dir "$w" --id s1 --from "$dir/in.json" >/dev/null
checkpoint() { # EPOCH GOALS CREATED
    printf '{"version":2,"session_id":"s1","epoch":%s,"parent_epoch":%s,"compression_level":"full","msg_range":[0,1],"summary_natural":"summary %s","goals":%s,"decisions":[],"open_items":[],"artifacts":[],"created_at":"%s"}\n' \
        "$1" $(($1 - 1)) "$1" "$2" "$3" > "$w/.tavrin/sessions/s1/checkpoints/epoch-$1.json"
}
mkdir -p "$w/.tavrin/sessions/s1/checkpoints"
checkpoint 1 '["a"]' 2025-03-01T08:00:00Z
checkpoint 2 '["a","b"]' 2025-03-01T09:00:00Z
checkpoint 3 '["b","c"]' 2025-03-01T10:00:00Z

expect list '{"ok":[{"epoch":3,"parent_epoch":2,"compression_level":"full","summary_preview":"summary 3","created_at":"2025-03-01T10:00:00Z"},{"epoch":2,"parent_epoch":1,"compression_level":"full","summary_preview":"summary 2","created_at":"2025-03-01T09:00:00Z"},{"epoch":1,"parent_epoch":0,"compression_level":"full","summary_preview":"summary 1","created_at":"2025-03-01T08:00:00Z"}]}' 0 -- \
    invoke list_session_checkpoints '{"chatSessionId":" s1 "}' --work-dir "$w"
expect diff '{"ok":{"from_epoch":1,"to_epoch":3,"summary_changed":true,"text":"检查点 1 → 3\n摘要有更新\n目标:\n  + b\n  + c\n  - a"}}' 0 -- \
    invoke diff_session_checkpoints '{"chatSessionId":"s1","fromEpoch":1,"toEpoch":3}' --work-dir "$w"
expect latest '{"ok":{"session_id":"s1","epoch":3,"summary_preview":"summary 3","resume_text":"summary 3\n\nGoals:\n- b\n- c","created_at":"2025-03-01T10:00:00Z"}}' 0 -- \
    invoke latest_workspace_checkpoint "{\"workDir\":\"$w\",\"excludeSessionId\":null}"
expect rollback '{"ok":{"epoch":2,"summary":"summary 2","resume_text":"summary 2\n\nGoals:\n- a\n- b","context_tokens":25}}' 0 -- \
    invoke rollback_session_epoch '{"chatSessionId":"s1","targetEpoch":2}' --work-dir "$w"
[ ! -e "$w/.tavrin/sessions/s1/checkpoints/epoch-3.json" ] || { echo "FAIL epoch 3 survived the rollback"; fails=$((fails + 1)); }
grep -q '"restore_degraded": "manual_rollback_to_2"' "$w/.tavrin/sessions/s1/manifest.json" || { echo "FAIL manifest not marked"; fails=$((fails + 1)); }
expect rollback_again '{"err":"rollback target 2 must be older than committed 2"}' 1 -- \
    invoke rollback_session_epoch '{"chatSessionId":"s1","targetEpoch":2}' --work-dir "$w"
expect gc_keep '{"ok":0}' 0 -- invoke gc_orphan_agent_sessions "{\"workDir\":\"$w\",\"keepIds\":[\" s1 \"]}"
expect gc '{"ok":1}' 0 -- invoke gc_orphan_agent_sessions "{\"workDir\":\"$w\",\"keepIds\":[]}"
[ ! -e "$w/.tavrin/sessions/s1" ] || { echo "FAIL gc left s1"; fails=$((fails + 1)); }

mkdir -p "$HOME/.agents/skills/tidy" "$w/.cursor/skills/tidy"
printf -- '---\nname: "Tidy up"\ndescription: cleans\n---\n' > "$HOME/.agents/skills/tidy/SKILL.md"
printf 'no front matter\n' > "$w/.cursor/skills/tidy/SKILL.md"
expect local_skills '{"ok":[{"slug":"tidy","title":"tidy","description":"","rel_path":".cursor/skills/tidy","scope":"workspace"}]}' 0 -- \
    invoke list_local_skills --work-dir "$w"
TAVRIN_PROBE_PICK="$dir/dest" expect export "{\"ok\":{\"path\":\"$dir/dest/tidy\",\"files\":1}}" 0 -- \
    invoke export_skill '{"slug":"tidy"}' --work-dir "$w"
TAVRIN_PROBE_PICK="$dir/dest" expect export_again "{\"err\":\"目标位置已存在同名目录：$dir/dest/tidy\"}" 1 -- \
    invoke export_skill '{"slug":"tidy"}' --work-dir "$w"
expect export_cancel '{"err":"已取消"}' 1 -- invoke export_skill '{"slug":"tidy"}' --work-dir "$w"

[ $fails -eq 0 ] && echo ok
exit $fails
