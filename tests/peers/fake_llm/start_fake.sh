# Sourced by the end-to-end scripts. start_fake_llm FAKE_BINARY SCRIPT_FILE OUT_FILE
# starts the fake server on a free loopback port with the script, waits until it says
# where it listens, and sets `pid` (to stop it) and `url` (its base).
start_fake_llm() {
    "$1" --port 0 --script "$2" > "$3" &
    pid=$!
    for _ in $(seq 1 100); do
        grep -q "listening on" "$3" 2>/dev/null && break
        sleep 0.05
    done
    url=$(sed -n 's/^listening on //p' "$3")
}
