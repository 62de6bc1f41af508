#!/bin/sh
# The probe's config commands: load over a fresh folder prints the defaults and creates
# nothing; a file with a retired model is written back migrated; show masks secrets.
set -eu
probe="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" config load 2>/dev/null)
case "$out" in
  *'"file_exists":false'*'"llm_model":"deepseek-v4-flash"'*'"active_profile_id":"default"'*) ;;
  *) echo "unexpected load output: $out"; exit 1 ;;
esac
[ ! -e "$dir/cfg" ] || { echo "load created the folder"; exit 1; }

mkdir "$dir/cfg"
printf 'llm_model = "deepseek-chat"\nllm_api_key = "sk-0123456789abcdef-tail"\n' > "$dir/cfg/config.toml"
out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" config resolve-llm --model ' deepseek-reasoner ' 2>/dev/null)
case "$out" in
  *'"api_key":"sk-0…tail"'*'"model":"deepseek-v4-flash"'*) ;;
  *) echo "unexpected resolve output: $out"; exit 1 ;;
esac
grep -q 'llm_model = "deepseek-v4-flash"' "$dir/cfg/config.toml" || { echo "migration not written"; exit 1; }
out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" config show 2>/dev/null)
case "$out" in
  *'sk-0123456789abcdef-tail'*) echo "show printed the key in the clear"; exit 1 ;;
  *'"toml":"api_base = '*) ;;
  *) echo "unexpected show output: $out"; exit 1 ;;
esac
