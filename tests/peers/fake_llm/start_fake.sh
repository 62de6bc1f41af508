# Sourced by the end-to-end scripts. start_fake_llm FAKE_BINARY SCRIPT_FILE OUT_FILE
# [RECORD_FILE] starts the fake server on a free loopback port with the script, waits
# until it says where it listens, and sets `pid` (to stop it) and `url` (its base). With
# RECORD_FILE the server writes the request bodies there when it is stopped
# (stop_fake_llm waits for that). A server that does not start ends the script (exit 1)
# with what it printed.
start_fake_llm() {
    if [ $# -ge 4 ]; then
        "$1" --port 0 --script "$2" --record "$4" > "$3" &
    else
        "$1" --port 0 --script "$2" > "$3" &
    fi
    pid=$!
    # A server that cannot start (a missing binary, a bad script) ends at once: stop
    # waiting then, and fail with what it said instead of running on without a url.
    for _ in $(seq 1 600); do
        grep -q "listening on" "$3" 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    url=$(sed -n 's/^listening on //p' "$3")
    if [ -z "$url" ]; then
        echo "the fake model server did not start: $1" >&2
        cat "$3" >&2 2>/dev/null || true
        exit 1
    fi
}

# Stops the server started last and waits until it has exited.
stop_fake_llm() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
