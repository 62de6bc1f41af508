# Sourced by the probe check scripts; they set `probe` to the tavrin-probe binary first.
# `fails` counts the failed checks.
fails=0

# expect NAME EXPECTED_OUTPUT EXPECTED_STATUS -- PROBE_ARGS...
expect() {
    name=$1 want=$2 want_status=$3
    shift 4
    status=0
    got=$("$probe" "$@" 2>/dev/null) || status=$?
    if [ "$got" != "$want" ] || [ "$status" != "$want_status" ]; then
        echo "FAIL $name: status $status, output:"; echo "$got"; echo "expected ($want_status):"; echo "$want"
        fails=$((fails + 1))
    fi
}
