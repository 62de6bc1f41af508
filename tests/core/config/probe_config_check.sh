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

# A server's secret headers (any name holding auth, cookie, token, key, secret or
# password), its environment, the values of secret flags among its args and the
# passwords in URLs are masked in both commands; other headers and args are shown.
cat > "$dir/cfg/config.toml" <<'TOML'
[[mcp_servers]]
id = "s"
transport = "HTTP"
url = "https://me:url-pass-0123@mcp.example/mcp"
headers = { X-Api-Key = "xak-0123456789abcdef-tail", Authorization = "Bearer abcdefghijklmnop", Proxy-Authorization = "Basic proxy-0123456789", Cookie = "sid=cookie-0123456789", Accept = "text/plain" }
env = { GH = "ghp_0123456789abcdef" }
args = ["-y", "--token", "arg-token-0123456789", "--api-key=arg-key-0123456789", "server-name"]
[[llm_profiles]]
id = "p"
api_base = "https://u:llm-pass-0123@llm.example/v1"
TOML
for command in show load; do
  out=$(TAVRIN_CONFIG_DIR="$dir/cfg" "$probe" config $command 2>/dev/null)
  for secret in xak-0123456789abcdef-tail abcdefghijklmnop ghp_0123456789abcdef proxy-0123456789 cookie-0123456789 \
      arg-token-0123456789 arg-key-0123456789 url-pass-0123 llm-pass-0123; do
    case "$out" in
      *"$secret"*) echo "config $command printed $secret in the clear: $out"; exit 1 ;;
    esac
  done
  for shown in text/plain server-name --token --api-key= https://me: @mcp.example/mcp; do
    case "$out" in
      *"$shown"*) ;;
      *) echo "config $command lost $shown: $out"; exit 1 ;;
    esac
  done
done

# A FIFO or a device at config.toml: every command answers at once with the reason and
# leaves it there (a hang reaches the ceiling, far above a loaded machine's time).
for kind in fifo device; do
  rm -rf "$dir/cfg"
  mkdir "$dir/cfg"
  if [ "$kind" = fifo ]; then mkfifo "$dir/cfg/config.toml"; else ln -s /dev/zero "$dir/cfg/config.toml"; fi
  for command in "config show" "invoke save_config {\"updates\":{\"llm_model\":\"m\"}}"; do
    # shellcheck disable=SC2086 # the command's words
    if TAVRIN_CONFIG_DIR="$dir/cfg" timeout 60 "$probe" $command > "$dir/out" 2>/dev/null; then
      echo "$kind, $command: answered as if read: $(cat "$dir/out")"; exit 1
    fi
    grep -q 'not a regular file' "$dir/out" || { echo "$kind, $command: $(cat "$dir/out")"; exit 1; }
    if [ "$kind" = fifo ]; then [ -p "$dir/cfg/config.toml" ]; else [ -L "$dir/cfg/config.toml" ]; fi || {
      echo "$kind, $command: replaced"; exit 1; }
  done
done
