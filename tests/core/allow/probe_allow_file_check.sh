#!/bin/sh
# allow_rules.json that cannot be read: a FIFO or a device there never holds up the
# start or a command, and a file whose read fails (injected by strace) stays where it
# is, byte for byte; no save writes over it until it reads, and then its rules are
# kept beside.
# usage: probe_allow_file_check.sh PROBE_BINARY
set -eu
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cfg="$dir/cfg"
file="$cfg/allow_rules.json"
# Far above what a loaded machine needs: only a hang reaches it.
ceiling=60

probe_in() {
    TAVRIN_CONFIG_DIR="$cfg" timeout "$ceiling" "$probe" "$@" 2>"$dir/err"
}
aside_count() {
    find "$cfg" -name 'allow_rules.json.damaged-*' | wc -l
}

mkdir "$cfg"
for kind in fifo device; do
    rm -f "$file"
    if [ "$kind" = fifo ]; then mkfifo "$file"; else ln -s /dev/zero "$file"; fi
    out=$(probe_in allow list) || { echo "$kind: allow list failed or hung"; cat "$dir/err"; exit 1; }
    case "$out" in
      *'"rules":[]'*) ;;
      *) echo "$kind: unexpected list: $out"; exit 1 ;;
    esac
    # The start of the commands' context reads the file too.
    probe_in invoke save_config '{"updates":{"llm_model":"m"}}' > "$dir/out" || {
        echo "$kind: save_config failed or hung"; cat "$dir/out" "$dir/err"; exit 1; }
    grep -q '"llm_model":"m"' "$dir/out" || { echo "$kind: save_config: $(cat "$dir/out")"; exit 1; }
    if probe_in allow add run_command command ls > "$dir/out"; then
        echo "$kind: a rule was saved over it: $(cat "$dir/out")"; exit 1
    fi
    grep -q 'could not be read, so it is not written over: not a regular file' "$dir/out" || {
        echo "$kind: unexpected refusal: $(cat "$dir/out")"; exit 1; }
    if [ "$kind" = fifo ]; then [ -p "$file" ]; else [ -L "$file" ]; fi || { echo "$kind: the entry was moved"; exit 1; }
    [ "$(aside_count)" -eq 0 ] || { echo "$kind: set aside"; exit 1; }
done
rm -f "$file"

# The rest needs strace, and a tracer allowed here.
strace -o /dev/null true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

probe_in allow add run_command command "npm test" > /dev/null
cp "$file" "$dir/intact"

# Every open, or every read, of the file fails.
for call in openat read; do
    out=$(TAVRIN_CONFIG_DIR="$cfg" strace -f -o /dev/null -P "$file" -e trace="$call" \
        -e inject="$call":error=EIO "$probe" allow list 2>"$dir/err")
    case "$out" in
      *'"rules":[]'*) ;;
      *) echo "$call: unexpected list: $out"; exit 1 ;;
    esac
    grep -q 'allow rules file unreadable' "$dir/err" || { echo "$call: no warning"; cat "$dir/err"; exit 1; }
    for command in "allow add write_file path src/" "invoke clear_allow_rules"; do
        # shellcheck disable=SC2086 # the command's words
        TAVRIN_CONFIG_DIR="$cfg" strace -f -o /dev/null -P "$file" -e trace="$call" \
            -e inject="$call":error=EIO "$probe" $command > "$dir/out" 2>"$dir/err" || true
        grep -q 'could not be read, so it is not written over: Input/output error' "$dir/out" "$dir/err" || {
            echo "$call, $command: no refusal"; cat "$dir/out" "$dir/err"; exit 1; }
        cmp -s "$file" "$dir/intact" || { echo "$call, $command: the file changed"; exit 1; }
        [ "$(aside_count)" -eq 0 ] || { echo "$call, $command: set aside"; exit 1; }
    done
done

# Only the start's open fails: the save reads the file, keeps its rules beside and
# writes the list in memory.
out=$(TAVRIN_CONFIG_DIR="$cfg" strace -f -o /dev/null -P "$file" -e trace=openat \
    -e inject=openat:error=EIO:when=1 "$probe" allow add write_file path src/ 2>"$dir/err")
case "$out" in
  *'"rules":[{"tool":"write_file","scope":"path","value":"src"}]'*) ;;
  *) echo "transient: unexpected add: $out"; cat "$dir/err"; exit 1 ;;
esac
[ "$(aside_count)" -eq 1 ] || { echo "transient: not kept beside"; exit 1; }
cmp -s "$(find "$cfg" -name 'allow_rules.json.damaged-*')" "$dir/intact" || {
    echo "transient: the copy beside differs"; exit 1; }
