#!/bin/sh
# tavrin-probe invoke over the settings commands with a configuration folder of its own:
# a session that sets secrets through every command that takes one, refusals that leave
# config.toml byte for byte as it was, and no answer holding any secret whole.
# usage: probe_settings_check.sh PROBE_BINARY
set -eu
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TAVRIN_CONFIG_DIR="$dir/config"
unset TAVRIN_LLM_API_KEY OPENAI_API_KEY TAVRIN_LLM_API_BASE OPENAI_API_BASE TAVRIN_LLM_MODEL 2>/dev/null || true
answers="$dir/answers"
: > "$answers"

model_key='sk-probe-model-key-4f3e2d1c'
profile_key='pk-probe-2nd-ü-key'
account_token='acct-probe-token-Z8Y7X6'
server_token='srv-probe-bearer-0011223344'
env_secret='env-probe-secret-value-99'

fails=0
failed() { echo "FAIL $*"; fails=$((fails + 1)); }

# run EXPECTED_STATUS COMMAND ARGS: one invoke, its output appended to the answers.
run() {
    want_status=$1
    shift
    status=0
    out=$("$probe" invoke "$@" 2>/dev/null) || status=$?
    printf '%s\n' "$out" >> "$answers"
    [ "$status" = "$want_status" ] || failed "$1 exited $status: $out"
    last=$out
}

contains() { case "$last" in *"$1"*) ;; *) failed "answer lacks $1: $last" ;; esac; }

run 0 get_config
contains '"llm_api_key_set":false'
run 0 save_config "{\"updates\":{\"llm_api_key\":\"  $model_key \",\"max_iterations\":\"+40\"}}"
contains '"llm_api_key_masked":"sk-p••••2d1c","llm_api_key_set":true'
contains '"max_iterations":40'
run 0 upsert_llm_profile "{\"args\":{\"id\":\" second \",\"provider\":\"openai\",\"api_base\":\"https://llm.example/v1/chat/completions\",\"api_key\":\"$profile_key\",\"model\":\"gpt\"}}"
contains '{"id":"second","label":"second","provider":"openai","api_base":"https://llm.example/v1","api_key_masked":"pk-p••••-key","api_key_set":true'
run 0 set_active_llm_profile '{"id":"second"}'
contains '"active_profile_id":"second"'
run 0 upsert_mcp_profile "{\"args\":[\"default\",null,\"http://orbelwright.com/\",\"$account_token\"]}"
contains '"api_base":"https://www.orbelwright.com","api_token_masked":"acct••••Y7X6","api_token_set":true'
run 0 upsert_mcp_server "{\"args\":{\"id\":\"remote\",\"transport\":\"HTTP\",\"url\":\"https://m.example/mcp/\",\"auth_token\":\"$server_token\"}}"
contains '"url":"https://m.example/mcp","auth_set":true,"auth_masked":"Bear••••3344"'
run 0 upsert_mcp_server "{\"args\":{\"id\":\"local\",\"transport\":\"stdio\",\"command\":\"node\",\"env\":{\"SECRET\":\"$env_secret\"}}}"
contains '"env":{"SECRET":"env-••••e-99"},"env_set":{"SECRET":true}'
run 0 set_mcp_server_enabled '{"id":"local","enabled":false}'
grep -q '^SECRET = "env-probe-secret-value-99"$' "$TAVRIN_CONFIG_DIR/config.toml" || failed "env value not stored"
[ "$(stat -c %a "$TAVRIN_CONFIG_DIR/config.toml")" = 600 ] || failed "config.toml is not 0600"

# Refusals: the answer, and config.toml unchanged to the byte.
before=$(sha256sum < "$TAVRIN_CONFIG_DIR/config.toml")
run 1 save_config '{"updates":{"max_iterations":"12","Work_dir":"/x"}}'
[ "$last" = '{"err":"Unknown config key: Work_dir. Valid keys: api_base, api_token, llm_provider, llm_api_base, llm_api_key, llm_model, max_iterations, work_dir, sediment_visibility"}' ] || failed "unknown key: $last"
run 1 save_config '{"updates":{"max_iterations":"1 2"}}'
[ "$last" = '{"err":"max_iterations must be a number"}' ] || failed "bad number: $last"
run 1 save_config '{"updates":{"sediment_visibility":" Secret "}}'
[ "$last" = '{"err":"sediment_visibility must be personal or explore (got  Secret )"}' ] || failed "visibility: $last"
run 1 delete_llm_profile '{"id":" ghost "}'
[ "$last" = '{"err":"找不到模型配置：ghost"}' ] || failed "model not found: $last"
run 1 clear_mcp_profile_token '{"id":"ghost"}'
[ "$last" = '{"err":"找不到账号配置：ghost"}' ] || failed "account not found: $last"
run 1 set_mcp_server_enabled '{"id":"ghost","enabled":true}'
[ "$last" = '{"err":"找不到 MCP 服务：ghost"}' ] || failed "server not found: $last"
run 1 upsert_mcp_server '{"args":{"id":"local","transport":"stdio"}}'
[ "$last" = '{"err":"stdio 服务须填写命令"}' ] || failed "no command: $last"
[ "$(sha256sum < "$TAVRIN_CONFIG_DIR/config.toml")" = "$before" ] || failed "a refused command changed config.toml"

run 0 get_config
for secret in "$model_key" "$profile_key" "$account_token" "$server_token" "$env_secret"; do
    if grep -qF -- "$secret" "$answers"; then failed "an answer holds $secret"; fi
done

[ $fails -eq 0 ] && echo ok
exit $fails
