// tavrin-fake-llm --port N --script FILE: the fake chat-completions server as a process,
// for end-to-end runs. The script format is described in fake_llm.hpp. Prints
// "listening on http://127.0.0.1:PORT/v1" once ready and serves until SIGINT/SIGTERM.
#include <cstdio>
#include <string>

#include "fake_llm.hpp"
#include "testing/peer_main.hpp"

int main(int argc, char** argv)
{
    using namespace tavrin::testing;
    constexpr const char* program = "tavrin-fake-llm";
    auto args = parse_peer_args(argc, argv, false, "usage: tavrin-fake-llm [--port N] --script FILE");
    if (!args)
        return 2;
    auto json = read_peer_script(program, args->script_path);
    if (!json)
        return 1;
    auto script = script_from_json(*json);
    if (!script) {
        std::fprintf(stderr, "%s: %s: %s\n", program, args->script_path.c_str(), script.error().message.c_str());
        return 1;
    }

    sigset_t signals = block_stop_signals(); // the server threads inherit the mask
    try {
        FakeLlm fake(args->port);
        fake.set_script(std::move(*script));
        std::printf("listening on %s\n", fake.base_url().c_str());
        std::fflush(stdout);
        wait_for_stop_signal(signals);
        fake.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}
