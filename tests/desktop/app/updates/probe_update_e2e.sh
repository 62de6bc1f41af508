#!/bin/sh
# End to end: tavrin-probe checks for and installs a signed update that
# tavrin-fake-platform serves. The signing key is made for this run; the executable
# the install replaces is a small script of the test's own.
# usage: probe_update_e2e.sh FAKE_PLATFORM_BINARY PROBE_BINARY CURRENT_VERSION [BUILD_PUBKEY]
set -eu
fake=$1
probe=$2
current=$3
build_pubkey=${4:-}
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"

minisign -G -W -p "$dir/key.pub" -s "$dir/key.sec" > /dev/null
pubkey=$(sed -n 2p "$dir/key.pub")

mkdir "$dir/app" "$dir/www"
exe="$dir/app/tool"
printf '#!/bin/sh\necho old tool\n' > "$exe"
chmod 755 "$exe"
printf '#!/bin/sh\necho new tool\n' > "$dir/www/package"
minisign -S -s "$dir/key.sec" -m "$dir/www/package" -x "$dir/www/package.minisig" -t 'version:9.1.0 tavrin e2e package' > /dev/null
# An older release the same key signed, for its own version only.
printf '#!/bin/sh\necho older tool\n' > "$dir/www/older-package"
minisign -S -s "$dir/key.sec" -m "$dir/www/older-package" -x "$dir/www/older-package.minisig" -t 'version:9.0.0 tavrin e2e package' > /dev/null
# A release signed the ordinary way: minisign's own trusted comment, no version field.
printf '#!/bin/sh\necho plain tool\n' > "$dir/www/plain-package"
minisign -S -s "$dir/key.sec" -m "$dir/www/plain-package" -x "$dir/www/plain-package.minisig" > /dev/null
# The signed package with one byte changed, served with the same signature.
sed 's/new tool/new toil/' "$dir/www/package" > "$dir/www/tampered"

# Manifests are files the fake reads when it answers, so they can name its port.
cat > "$dir/script.json" <<'JSON'
{"routes": [
  {"path": "/downloads/tavrin-update.json", "reply": {"body_file": "www/newer.json", "content_type": "application/json"}},
  {"path": "/tampered/tavrin-update.json", "reply": {"body_file": "www/tampered.json", "content_type": "application/json"}},
  {"path": "/older/tavrin-update.json", "reply": {"body_file": "www/older.json", "content_type": "application/json"}},
  {"path": "/downgrade/tavrin-update.json", "reply": {"body_file": "www/downgrade.json", "content_type": "application/json"}},
  {"path": "/plain/tavrin-update.json", "reply": {"body_file": "www/plain.json", "content_type": "application/json"}},
  {"path": "/packages/tool-plain", "reply": {"body_file": "www/plain-package"}},
  {"path": "/packages/tool-9.0.0", "reply": {"body_file": "www/older-package"}},
  {"path": "/packages/tool-9.1.0", "reply": {"body_file": "www/package"}},
  {"path": "/packages/tool-9.1.0-tampered", "reply": {"body_file": "www/tampered"}}
]}
JSON
. "$(dirname "$0")/../../../peers/platform/start_platform.sh"
start_fake_platform "$fake" "$dir/script.json" "$dir/requests.jsonl" "$dir/fake.out"

# A signature file's text as one JSON string.
json_signature() {
    awk '{ gsub(/\\/, "\\\\"); gsub(/"/, "\\\""); gsub(/\t/, "\\t"); printf "%s\\n", $0 }' "$1"
}
signature=$(json_signature "$dir/www/package.minisig")
# manifest VERSION PACKAGE_PATH > FILE
manifest() {
    printf '{"version":"%s","notes":"Faster tool","url":"%s%s","signature":"%s"}\n' "$1" "$url" "$2" "$signature"
}
manifest 9.1.0 /packages/tool-9.1.0 > "$dir/www/newer.json"
manifest 9.1.0 /packages/tool-9.1.0-tampered > "$dir/www/tampered.json"
manifest 0.0.1 /packages/tool-9.1.0 > "$dir/www/older.json"
# The older package with its own valid signature, offered as 9.1.0.
signature=$(json_signature "$dir/www/older-package.minisig") manifest 9.1.0 /packages/tool-9.0.0 > "$dir/www/downgrade.json"
signature=$(json_signature "$dir/www/plain-package.minisig") manifest 9.1.0 /packages/tool-plain > "$dir/www/plain.json"

. "$(dirname "$0")/../../../testing/probe_expect.sh"
# unchanged NAME: the executable is the old one, with nothing left beside it.
unchanged() {
    if [ "$(sha256sum < "$exe")" != "$old_sum" ]; then
        echo "FAIL $1: the executable changed"; fails=$((fails + 1))
    fi
    if [ "$(ls -A "$dir/app")" != "tool" ]; then
        echo "FAIL $1: files beside the executable:"; ls -A "$dir/app"; fails=$((fails + 1))
    fi
}
old_sum=$(sha256sum < "$exe")
newer="--update-endpoint $url/downloads/tavrin-update.json"

expect check_newer \
    "{\"ok\":{\"available\":true,\"current_version\":\"$current\",\"latest_version\":\"9.1.0\",\"release_notes\":\"Faster tool\",\"download_url\":null}}" \
    0 -- invoke check_update $newer --update-pubkey "$pubkey"
expect check_nothing_newer \
    "{\"ok\":{\"available\":false,\"current_version\":\"$current\",\"latest_version\":null,\"release_notes\":null,\"download_url\":null}}" \
    0 -- invoke check_update --update-endpoint "$url/older/tavrin-update.json" --update-pubkey "$pubkey"
expect install_nothing_newer '{"err":"没有可用的更新"}' 1 -- \
    invoke install_update --update-endpoint "$url/older/tavrin-update.json" --update-pubkey "$pubkey" --install-path "$exe"
unchanged install_nothing_newer

# Without a key nothing is fetched, and nothing installed. A build without one (the
# default) answers so with no option at all.
if [ -z "$build_pubkey" ]; then
    expect check_build_settings '{"err":"更新尚未配置签名公钥，暂无法在线升级"}' 1 -- invoke check_update
fi
expect check_without_key '{"err":"更新尚未配置签名公钥，暂无法在线升级"}' 1 -- invoke check_update $newer --update-pubkey ""
expect install_without_key '{"err":"检查更新失败: no update pubkey is configured"}' 1 -- \
    invoke install_update $newer --update-pubkey "" --install-path "$exe"
unchanged install_without_key

status=0
got=$("$probe" invoke install_update --update-endpoint "$url/tampered/tavrin-update.json" --update-pubkey "$pubkey" \
    --install-path "$exe" 2>/dev/null) || status=$?
case "$got" in
    '{"err":"更新安装失败: '*) [ "$status" = 1 ] || { echo "FAIL tampered: status $status"; fails=$((fails + 1)); } ;;
    *) echo "FAIL tampered: $got"; fails=$((fails + 1)) ;;
esac
unchanged tampered
[ "$("$exe")" = "old tool" ] || { echo "FAIL tampered: the old executable does not run"; fails=$((fails + 1)); }

# The older package's signed version is not the offered one: not offered, not installed.
downgrade_refused='检查更新失败: the update signature'"'"'s trusted comment does not name version 9.1.0 (a signed older package offered as newer?)'
expect check_downgrade "{\"err\":\"$downgrade_refused\"}" \
    1 -- invoke check_update --update-endpoint "$url/downgrade/tavrin-update.json" --update-pubkey "$pubkey"
expect install_downgrade "{\"err\":\"$downgrade_refused\"}" \
    1 -- invoke install_update --update-endpoint "$url/downgrade/tavrin-update.json" --update-pubkey "$pubkey" --install-path "$exe"
unchanged install_downgrade

expect install_newer '{"ok":null}' 0 -- invoke install_update $newer --update-pubkey "$pubkey" --install-path "$exe"
[ "$("$exe" 2>&1)" = "new tool" ] || { echo "FAIL install_newer: the executable says $("$exe" 2>&1)"; fails=$((fails + 1)); }
[ "$(ls -A "$dir/app")" = "tool" ] || { echo "FAIL install_newer: files beside the executable:"; ls -A "$dir/app"; fails=$((fails + 1)); }

# The ordinary signature is offered and installs.
mkdir "$dir/app2"
printf '#!/bin/sh\necho old tool\n' > "$dir/app2/tool"
chmod 755 "$dir/app2/tool"
plain="--update-endpoint $url/plain/tavrin-update.json"
expect check_plain \
    "{\"ok\":{\"available\":true,\"current_version\":\"$current\",\"latest_version\":\"9.1.0\",\"release_notes\":\"Faster tool\",\"download_url\":null}}" \
    0 -- invoke check_update $plain --update-pubkey "$pubkey"
expect install_plain '{"ok":null}' 0 -- invoke install_update $plain --update-pubkey "$pubkey" --install-path "$dir/app2/tool"
[ "$("$dir/app2/tool" 2>&1)" = "plain tool" ] || { echo "FAIL install_plain: the executable says $("$dir/app2/tool" 2>&1)"; fails=$((fails + 1)); }

# Only the keyed invokes reached the server: one manifest request for each of them.
manifests=$(grep -c '"path":"/[a-z]*/tavrin-update.json"' "$dir/requests.jsonl" || true)
[ "$manifests" = 9 ] || { echo "FAIL $manifests manifest requests:"; cat "$dir/requests.jsonl"; fails=$((fails + 1)); }

[ "$fails" = 0 ] || exit 1
echo ok
