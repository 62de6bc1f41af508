#pragma once
// The command line and lifetime shared by the fake peers run as processes:
// `--port N --script FILE [--log FILE]`, the script read as JSON, and a wait for
// SIGINT/SIGTERM. Header only so the peer binaries need no test framework.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <pthread.h>

#include "base/json.hpp"

namespace tavrin::testing {

struct PeerArgs {
    int port = 0;
    std::string script_path;
    std::string log_path;
};

// The arguments, or nothing (after printing `usage`) when they are wrong; `--log` is
// taken only when `with_log`.
inline std::optional<PeerArgs> parse_peer_args(int argc, char** argv, bool with_log, const char* usage)
{
    PeerArgs args;
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            args.port = std::atoi(argv[++i]);
        else if (arg == "--script" && i + 1 < argc)
            args.script_path = argv[++i];
        else if (with_log && arg == "--log" && i + 1 < argc)
            args.log_path = argv[++i];
        else
            ok = false;
    }
    if (!ok || args.script_path.empty() || args.port < 0 || args.port > 65535) {
        std::fprintf(stderr, "%s\n", usage);
        return std::nullopt;
    }
    return args;
}

// The script file as JSON, or nothing after naming the fault on stderr.
inline std::optional<Json> read_peer_script(const char* program, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", program, path.c_str());
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto json = parse_json(text.str());
    if (!json) {
        std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), json.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*json);
}

// Blocks SIGINT and SIGTERM in this thread and every thread started after it, so
// `wait_for_stop_signal` is the one place they arrive.
inline sigset_t block_stop_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

inline void wait_for_stop_signal(const sigset_t& signals)
{
    int sig = 0;
    sigwait(&signals, &sig);
}

} // namespace tavrin::testing
