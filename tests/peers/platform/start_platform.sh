# Sourced by the end-to-end scripts. start_fake_platform FAKE_BINARY SCRIPT_FILE LOG_FILE OUT_FILE
# starts the fake platform on a free loopback port with the script, waits until it says
# where it listens, and sets `pid` (to stop it) and `url` (its base); it ends the
# script when the fake does not start.
start_fake_platform() {
    "$1" --port 0 --script "$2" --log "$3" > "$4" &
    pid=$!
    for _ in $(seq 1 600); do
        grep -q "listening on" "$4" 2>/dev/null && break
        sleep 0.05
    done
    url=$(sed -n 's/^listening on //p' "$4")
    [ -n "$url" ] || { echo "the fake platform did not start"; exit 1; }
}
