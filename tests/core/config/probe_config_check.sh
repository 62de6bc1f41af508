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

# A server's secret headers and its environment are masked in both commands; other
# headers are shown.
cat > "$dir/cfg/config.toml" <<'TOML'
[[mcp_servers]]
id = "s"
transport = "HTTP"
url = "https://mcp.example/mcp"
headers = { X-Api-Key = "xak-0123456789abcdef-tail", Authorization = "Bearer abcdefghijklmnop", Accept = "text/plain" }
env = { GH = "ghp_0123456789abcdef" }
TOML
for command in show load; do
  out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" config $command 2>/dev/null)
  for secret in xak-0123456789abcdef-tail abcdefghijklmnop ghp_0123456789abcdef; do
    case "$out" in
      *"$secret"*) echo "config $command printed $secret in the clear: $out"; exit 1 ;;
    esac
  done
  case "$out" in
    *'text/plain'*) ;;
    *) echo "config $command lost the plain header: $out"; exit 1 ;;
  esac
done
