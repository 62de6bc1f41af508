#!/bin/sh
# tavrin-probe invoke (and flow) over the real dispatcher: work-directory commands with
# a configuration folder of their own, the folder-picker fake, and a recording xdg-open
# first on PATH.
# usage: probe_invoke_check.sh PROBE_BINARY
set -eu
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"
mkdir -p "$dir/real/project" "$dir/bin" "$dir/start"
ln -s "$dir/real" "$dir/link"
real=$(cd "$dir/real/project" && pwd -P)
start=$(cd "$dir/start" && pwd -P)
cat > "$dir/bin/xdg-open" <<SH
#!/bin/sh
printf '%s|' "\$@" > "$dir/opened.tmp"
mv "$dir/opened.tmp" "$dir/opened"
SH
chmod +x "$dir/bin/xdg-open"

. "$(dirname "$0")/../../testing/probe_expect.sh"

expect get_work_dir "{\"ok\":\"$start\"}" 0 -- invoke get_work_dir '{}' --work-dir "$dir/start"
expect set_through_link_with_blanks "{\"ok\":\"$real\"}" 0 -- \
    invoke set_work_dir "{\"path\":\"  $dir/link/project \"}" --work-dir "$dir/start"
grep -q "^work_dir = \"$real\"$" "$TAVRIN_CONFIG_DIR/config.toml" || { echo "FAIL work_dir not stored"; fails=$((fails + 1)); }
expect set_a_file "{\"err\":\"不是目录: $dir/bin/xdg-open\"}" 1 -- \
    invoke set_work_dir "{\"path\":\"$dir/bin/xdg-open\"}" --work-dir "$dir/start"
expect missing_key '{"err":"invalid args `path` for command `set_work_dir`: command set_work_dir missing required key path"}' 1 -- \
    invoke set_work_dir '{}' --work-dir "$dir/start"
expect unknown '{"err":"Command get-work-dir not found"}' 1 -- invoke get-work-dir '{}' --work-dir "$dir/start"
# An async body's answer, one that needs no network: an endpoint the updater refuses.
no_endpoint="--update-endpoint ftp://updates.invalid/m"
init_failed='更新器初始化失败: the update endpoint is not usable `ftp://updates.invalid/m`: the scheme must be https'
expect async "{\"err\":\"$init_failed\"}" 1 -- invoke check_update --work-dir "$dir/start" $no_endpoint
expect browse_cancel '{"ok":null}' 0 -- invoke browse_work_dir '{}' --work-dir "$dir/start"
TAVRIN_PROBE_PICK="/picked/not checked" expect browse_pick '{"ok":"/picked/not checked"}' 0 -- \
    invoke browse_work_dir '{}' --work-dir "$dir/start"

PATH="$dir/bin:$PATH" expect open_folder '{"ok":null}' 0 -- invoke open_folder_path "{\"path\":\" $dir/link \"}" --work-dir "$dir/start"
i=0
while [ ! -f "$dir/opened" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
[ "$(cat "$dir/opened" 2>/dev/null)" = "$dir/link|" ] || { echo "FAIL xdg-open got: $(cat "$dir/opened" 2>/dev/null)"; fails=$((fails + 1)); }

# A flow: sync answers in line order, an async answer whenever it comes (here after them).
cat > "$dir/flow.jsonl" <<JSON
{"invoke":"set_work_dir","args":{"path":"$dir/link/project"}}

{"invoke":"get_work_dir"}
{"invoke":"check_update","args":{}}
{"sleep_ms":5}
JSON
expect flow "{\"invoke\":\"set_work_dir\",\"ok\":\"$real\"}
{\"invoke\":\"get_work_dir\",\"ok\":\"$real\"}
{\"invoke\":\"check_update\",\"err\":\"$init_failed\"}" 0 -- flow "$dir/flow.jsonl" --work-dir "$dir/start" $no_endpoint
echo '{"wait_event":"done","timeout_ms":50}' > "$dir/wait.jsonl"
expect flow_wait_times_out '{"err":"line 1: wait_event done: none within 50 ms"}' 1 -- flow "$dir/wait.jsonl" --work-dir "$dir/start"

[ $fails -eq 0 ] && echo ok
exit $fails
