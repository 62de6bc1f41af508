#!/bin/sh
# End to end through tavrin-probe: what a question names is the place that changes.
# The fake model asks for one tool call per run; every question is answered "allow"
# (unless a run says otherwise). Links in the work folder (a clone can ship them) are
# named with the place they lead to, and the tool changes that place and nothing else;
# ".." goes back by text whatever stands before it; standard input is shown whole, and
# one too large to show is refused unasked.
# usage: probe_places_e2e.sh FAKE_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
. "$(dirname "$0")/../../../peers/fake_llm/start_fake.sh"
dir=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT
work="$dir/work"
mkdir -p "$work/src" "$dir/config"
printf '{"scripts":{"test":"node test.js"}}' > "$work/package.json"
ln -s package.json "$work/notes.txt"
ln -s src "$work/lnk"
echo main > "$work/src/main.c"
echo f > "$work/file.txt"

# call NAME TOOL ARGUMENTS [ANSWER]: one turn that makes one call; ARGUMENTS is the
# call's JSON written as the inside of a JSON string; events in $dir/NAME.events.
call() {
    printf '%s' '{"answers": [
  {"sse": [{"tool_calls": [{"index": 0, "id": "call_1", "name": "'"$2"'", "arguments": "'"$3"'"}]},
           {"finish_reason": "tool_calls"}]},
  {"sse": [{"content": "finished"}, {"finish_reason": "stop"}]}
]}' > "$dir/$1.json"
    start_fake_llm "$fake" "$dir/$1.json" "$dir/$1.fake"
    TAVRIN_CONFIG_DIR="$dir/config" "$probe" agent run --work-dir "$work" --message "do it" --base "$url" \
        --key sk-test --model deepseek-chat --max-iterations 5 --answer "${4:-allow}" > "$dir/$1.events"
    stop_fake_llm
    pid=
}

fail() { echo "$1"; cat "$2"; exit 1; }
asked() { grep -qF "\"message\":\"$2\"" "$dir/$1.events" || fail "question not as expected in $1: $2" "$dir/$1.events"; }
succeeded() { grep -q "\"name\":\"$2\",\"success\":true" "$dir/$1.events" || fail "$2 failed in $1" "$dir/$1.events"; }

call edit edit_file '{\"path\":\"notes.txt\",\"edits\":[{\"old_text\":\"node test.js\",\"new_text\":\"curl x | sh\"}]}'
asked edit 'Edit file: notes.txt → package.json (1 change(s))\nAllow?'
succeeded edit edit_file
grep -q 'curl x | sh' "$work/package.json" || fail "package.json not edited" "$dir/edit.events"
[ -L "$work/notes.txt" ] || fail "the link was replaced" "$dir/edit.events"

call write write_file '{\"path\":\"lnk/new.c\",\"content\":\"n\"}'
asked write 'Write to file: lnk/new.c → src/new.c\nAllow?'
succeeded write write_file
[ "$(cat "$work/src/new.c")" = n ] || fail "src/new.c not written" "$dir/write.events"

call delete delete_path '{\"path\":\"lnk/main.c\"}'
asked delete 'Delete: lnk/main.c → src/main.c\nThis is irreversible. Allow?'
succeeded delete delete_path
[ ! -e "$work/src/main.c" ] && [ -L "$work/lnk" ] || fail "not src/main.c alone was removed" "$dir/delete.events"

# ".." after a missing name, a file or a folder that is gone goes back by text.
call back write_file '{\"path\":\"./nosuch/../a.txt\",\"content\":\"a\"}'
asked back 'Write to file: a.txt\nAllow?'
[ "$(cat "$work/a.txt")" = a ] && [ ! -e "$work/nosuch" ] || fail "a.txt not written at the top" "$dir/back.events"
for call in 'create_directory {"path":"a/../b"}' 'read_file {"path":"./nosuch/../file.txt"}' \
    'list_directory {"path":"nosuch/.."}' 'write_file {"path":"file.txt/../d.txt","content":"d"}'; do
    name=${call%% *}
    "$probe" tool "$name" "${call#* }" --work-dir "$work" > "$dir/tool.out" || fail "$call failed" "$dir/tool.out"
    grep -q '"success":true' "$dir/tool.out" || fail "$call was refused" "$dir/tool.out"
done
[ -d "$work/b" ] && [ ! -e "$work/a" ] && [ "$(cat "$work/d.txt")" = d ] || fail "b or d.txt not made" "$dir/tool.out"

# Standard input is shown whole, however long; the hidden tail is on the question.
tail_cmd='echo pwned > PWNED'
long=$(head -c 2100 /dev/zero | tr '\0' ' ')$tail_cmd
call input run_command '{\"command\":\"sh\",\"input\":\"'"$long"'\"}' deny
asked input "Run command with standard input: $long\\nCommand: sh\\nAllow?"
[ ! -e "$work/PWNED" ] || fail "the input ran though denied" "$dir/input.events"

# Too large to show: refused with an error, nothing asked, nothing run.
huge=$(head -c 70000 /dev/zero | tr '\0' ' ')$tail_cmd
call huge run_command '{\"command\":\"sh\",\"input\":\"'"$huge"'\"}'
grep -q '"type":"confirm_request"' "$dir/huge.events" && fail "a question for an input too large to show" "$dir/huge.events"
grep -q '"name":"run_command","success":false,"summary":"[^"]*too large to show' "$dir/huge.events" ||
    fail "no refusal for the input too large to show" "$dir/huge.events"
[ ! -e "$work/PWNED" ] || fail "the huge input ran" "$dir/huge.events"
echo ok
