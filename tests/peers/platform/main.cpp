// tavrin-fake-platform --port N --script FILE [--log FILE]: the fake hosted platform as a
// process, for end-to-end runs. The script format is described in fake_platform.hpp.
// Prints "listening on http://127.0.0.1:PORT" once ready and serves until SIGINT/SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <pthread.h>

#include "fake_platform.hpp"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tavrin-fake-platform [--port N] --script FILE [--log FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string script_path;
    std::string log_path;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--script" && i + 1 < argc)
            script_path = argv[++i];
        else if (arg == "--log" && i + 1 < argc)
            log_path = argv[++i];
        else
            return usage();
    }
    if (script_path.empty() || port < 0 || port > 65535)
        return usage();

    std::ifstream in(script_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tavrin-fake-platform: cannot read %s\n", script_path.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto json = tavrin::parse_json(text.str());
    if (!json) {
        std::fprintf(stderr, "tavrin-fake-platform: %s: %s\n", script_path.c_str(), json.error().message.c_str());
        return 1;
    }
    auto script = tavrin::testing::platform_script_from_json(
        *json, std::filesystem::absolute(script_path).parent_path());
    if (!script) {
        std::fprintf(stderr, "tavrin-fake-platform: %s: %s\n", script_path.c_str(), script.error().message.c_str());
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server threads inherit the mask

    try {
        tavrin::testing::FakePlatform peer(port);
        peer.set_script(std::move(*script));
        if (!log_path.empty())
            peer.log_to(log_path);
        std::printf("listening on %s\n", peer.base_url().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&signals, &sig);
        peer.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrin-fake-platform: %s\n", e.what());
        return 1;
    }
    return 0;
}
