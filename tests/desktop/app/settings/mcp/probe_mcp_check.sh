#!/bin/sh
# tavrin-probe invoke over a configuration folder of its own: an import stores a
# server, test_mcp_server reaches it, and a refused import leaves config.toml as it was.
# usage: probe_mcp_check.sh PROBE_BINARY NODE PEERS_DIR
set -eu
probe=$1
node=$2
peers=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"
unset TAVRIN_LLM_API_KEY OPENAI_API_KEY TAVRIN_LLM_API_BASE OPENAI_API_BASE TAVRIN_LLM_MODEL 2>/dev/null || true

fails=0
failed() { echo "FAIL $*"; fails=$((fails + 1)); }
run() {
    want_status=$1
    shift
    status=0
    last=$("$probe" invoke "$@" 2>/dev/null) || status=$?
    [ "$status" = "$want_status" ] || failed "$1 exited $status: $last"
}

doc="{\\\"mcpServers\\\":{\\\"cat\\\":{\\\"name\\\":\\\"Catalogue\\\",\\\"command\\\":\\\"$node\\\",\\\"args\\\":\\\"\\\\\\\"$peers/fixtures/catalogue.mjs\\\\\\\"\\\"}}}"
run 0 import_mcp_servers "{\"args\":{\"json\":\"$doc\"}}"
case "$last" in *'"id":"cat","label":"Catalogue","transport":"stdio"'*) ;; *) failed "import: $last" ;; esac
run 0 test_mcp_server '{"id":" cat "}'
[ "$last" = '{"ok":"MCP 连接成功 · Catalogue · 可用工具 10 个"}' ] || failed "test: $last"

before=$(sha256sum < "$TAVRIN_CONFIG_DIR/config.toml")
run 1 import_mcp_servers '{"args":{"json":"{\"mcpServers\":{\"a\":{\"command\":\"x\"},\"b\":{\"type\":\"ws\",\"url\":\"u\"}}}","replace":true}}'
[ "$last" = '{"err":"不支持的传输方式：ws（须为 stdio / http / sse）"}' ] || failed "refusal: $last"
[ "$(sha256sum < "$TAVRIN_CONFIG_DIR/config.toml")" = "$before" ] || failed "a refused import changed config.toml"
run 1 test_mcp_server '{"id":"a"}'
[ "$last" = '{"err":"找不到 MCP 服务：a"}' ] || failed "unknown id: $last"

[ "$fails" = 0 ] || exit 1
echo ok
