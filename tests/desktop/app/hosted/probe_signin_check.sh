#!/bin/sh
# End to end through tavrin-probe invoke: the browser sign-in with a stub xdg-open that
# follows the connect page of tavrin-fake-platform with curl (the page sends it on to
# the loopback callback), then prompts, an explore submission and the announcement.
# usage: probe_signin_check.sh FAKE_PLATFORM_BINARY PROBE_BINARY
set -eu
fake=$1
probe=$2
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
token=ow_e2e_signin_token_0042
cat > "$dir/script.json" <<JSON
{"routes": [
  {"path": "/tavrin/connect", "reply": {"redirect": "{query:callback}?token=$token&state={query:state}"}},
  {"method": "POST", "path": "/api/v1/prompts", "reply": {"json": {"data": {"id": "prompt:p1", "title": "Kept"}}}},
  {"method": "POST", "path": "/api/v1/prompts/p1/submit-explore",
   "reply": {"json": {"data": {"system_prompt_id": "sp1", "slug": "kept", "status": "pending", "already_submitted": false}}}},
  {"path": "/tavrin-announce.json", "reply": {"json": {"id": "n1", "title": "新版本", "body": "B", "extra": 1}}}
]}
JSON
. "$(dirname "$0")/../../../peers/platform/start_platform.sh"
start_fake_platform "$fake" "$dir/script.json" "$dir/requests.jsonl" "$dir/fake.out"

mkdir "$dir/cfg" "$dir/bin"
export TAVRIN_CONFIG_DIR="$dir/cfg"
printf 'api_base = "%s/"\n' "$url" > "$dir/cfg/config.toml"
# The browser: one argument, the whole URL; it follows every redirect like a browser.
cat > "$dir/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$#" "\$1" > "$dir/opened"
curl -sS -L --max-time 30 -o "$dir/browser.tmp" "\$1" 2> "$dir/curl.err"
mv "$dir/browser.tmp" "$dir/browser.out"
SH
chmod +x "$dir/bin/xdg-open"

PATH="$dir/bin:$PATH" "$probe" invoke start_account_connect > "$dir/signin.out" 2> "$dir/signin.err" ||
    { echo "sign-in failed:"; cat "$dir/signin.out" "$dir/signin.err"; exit 1; }
for _ in $(seq 1 600); do
    [ -f "$dir/browser.out" ] && break
    sleep 0.05
done
success='<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>已连接</title></head><body style="font-family:system-ui,sans-serif;padding:2rem;"><p>账号已连接。可以关闭此页，返回 Tavrin。</p></body></html>'
[ "$(cat "$dir/browser.out" 2>/dev/null)" = "$success" ] ||
    { echo "the browser did not get the success page:"; cat "$dir/browser.out" "$dir/curl.err" 2>/dev/null; exit 1; }
[ "$(head -n 1 "$dir/opened")" = 1 ] || { echo "xdg-open got more than one argument"; exit 1; }
grep -q "^$url/tavrin/connect?callback=http%3A%2F%2F127.0.0.1%3A[0-9]*%2Fcallback&state=[0-9a-f]\{12\}4[0-9a-f]\{3\}[89ab][0-9a-f]\{15\}\$" "$dir/opened" ||
    { echo "unexpected connect URL:"; cat "$dir/opened"; exit 1; }
grep -q "^api_token = \"$token\"\$" "$dir/cfg/config.toml" || { echo "token not stored:"; cat "$dir/cfg/config.toml"; exit 1; }
head -n 1 "$dir/signin.out" | grep -q '^{"ok":' || { echo "unexpected answer:"; cat "$dir/signin.out"; exit 1; }
if grep -q "$token" "$dir/signin.out" "$dir/signin.err"; then
    echo "the token was shown or logged"; exit 1
fi
# The answer is the settings view: the token masked, the platform's MCP server added off.
view=$(head -n 1 "$dir/signin.out")
for part in '"api_token_masked":"ow_e••••0042","api_token_set":true' \
            '"mcp_servers":[{"id":"orbelwright","label":"Orbelwright","transport":"http","enabled":false,' \
            "\"url\":\"$url/mcp\",\"auth_set\":true,\"auth_masked\":\"Bear••••0042\"}]"; do
    case $view in
        *"$part"*) ;;
        *) echo "the view lacks $part:"; echo "$view"; exit 1 ;;
    esac
done
grep -q "^Authorization = \"Bearer $token\"\$" "$dir/cfg/config.toml" || { echo "no preset header stored"; exit 1; }
# A second preset changes nothing.
cp "$dir/cfg/config.toml" "$dir/before.toml"
out=$("$probe" invoke add_orbelwright_mcp_preset 2>/dev/null)
[ "$out" = "$view" ] || { echo "the preset's view differs:"; echo "$out"; exit 1; }
cmp -s "$dir/before.toml" "$dir/cfg/config.toml" || { echo "the second preset rewrote config.toml"; exit 1; }

out=$("$probe" invoke create_prompt '{"args": {"title": " 标题 ", "content": "内容", "tags": []}}' 2>/dev/null)
[ "$out" = '{"ok":{"id":"prompt:p1","title":"Kept"}}' ] || { echo "unexpected create_prompt output: $out"; exit 1; }
grep -q '"body":"{\\"content\\":\\"内容\\",\\"harvest_source\\":\\"tavrin\\",\\"tags\\":\[\],\\"title\\":\\"标题\\"}"' "$dir/requests.jsonl" ||
    { echo "no prompt body logged:"; cat "$dir/requests.jsonl"; exit 1; }
grep -q "\"authorization\":\"Bearer $token\"" "$dir/requests.jsonl" || { echo "the stored token was not used"; exit 1; }
out=$("$probe" invoke submit_explore '{"args": {"prompt_id": "prompt:p1"}}' 2>/dev/null)
[ "$out" = '{"ok":{"system_prompt_id":"sp1","slug":"kept","status":"pending","already_submitted":false}}' ] ||
    { echo "unexpected submit_explore output: $out"; exit 1; }
out=$("$probe" invoke fetch_announce --site-base "$url" 2>/dev/null)
[ "$out" = '{"ok":{"id":"n1","title":"新版本","body":"B","url":null}}' ] ||
    { echo "unexpected fetch_announce output: $out"; exit 1; }
echo ok
