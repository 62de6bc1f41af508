// tavrin-fake-platform --port N --script FILE [--log FILE]: the fake hosted platform as a
// process, for end-to-end runs. The script format is described in fake_platform.hpp.
// Prints "listening on http://127.0.0.1:PORT" once ready and serves until SIGINT/SIGTERM.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fake_platform.hpp"
#include "testing/peer_main.hpp"

int main(int argc, char** argv)
{
    using namespace tavrin::testing;
    constexpr const char* program = "tavrin-fake-platform";
    auto args = parse_peer_args(argc, argv, true, "usage: tavrin-fake-platform [--port N] --script FILE [--log FILE]");
    if (!args)
        return 2;
    auto json = read_peer_script(program, args->script_path);
    if (!json)
        return 1;
    auto script = platform_script_from_json(*json, std::filesystem::absolute(args->script_path).parent_path());
    if (!script) {
        std::fprintf(stderr, "%s: %s: %s\n", program, args->script_path.c_str(), script.error().message.c_str());
        return 1;
    }

    sigset_t signals = block_stop_signals(); // the server threads inherit the mask
    try {
        FakePlatform peer(args->port);
        peer.set_script(std::move(*script));
        if (!args->log_path.empty())
            peer.log_to(args->log_path);
        std::printf("listening on %s\n", peer.base_url().c_str());
        std::fflush(stdout);
        wait_for_stop_signal(signals);
        peer.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}
