// tavrin-fake-llm --port N --script FILE [--record FILE]: the fake chat-completions
// server as a process, for end-to-end runs. The script format is described in
// fake_llm.hpp. Prints "listening on http://127.0.0.1:PORT/v1" once ready and serves
// until SIGINT/SIGTERM; with --record it then writes the body of every request it got,
// one compact JSON line each, in arrival order.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "fake_llm.hpp"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tavrin-fake-llm [--port N] --script FILE [--record FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string script_path;
    std::string record_path;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--script" && i + 1 < argc)
            script_path = argv[++i];
        else if (arg == "--record" && i + 1 < argc)
            record_path = argv[++i];
        else
            return usage();
    }
    if (script_path.empty() || port < 0 || port > 65535)
        return usage();

    std::ifstream in(script_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tavrin-fake-llm: cannot read %s\n", script_path.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto json = tavrin::parse_json(text.str());
    if (!json) {
        std::fprintf(stderr, "tavrin-fake-llm: %s: %s\n", script_path.c_str(), json.error().message.c_str());
        return 1;
    }
    auto script = tavrin::testing::script_from_json(*json);
    if (!script) {
        std::fprintf(stderr, "tavrin-fake-llm: %s: %s\n", script_path.c_str(), script.error().message.c_str());
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server threads inherit the mask

    try {
        tavrin::testing::FakeLlm fake(port);
        fake.set_script(std::move(*script));
        fake.on_arrival([](size_t count) {
            std::printf("request %zu\n", count);
            std::fflush(stdout);
        });
        std::printf("listening on %s\n", fake.base_url().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&signals, &sig);
        fake.stop();
        if (!record_path.empty()) {
            std::ofstream out(record_path, std::ios::binary | std::ios::trunc);
            for (const auto& request : fake.requests()) {
                auto body = tavrin::parse_json(request.body);
                out << (body ? tavrin::dump_json(*body) : tavrin::dump_json(tavrin::Json(request.body))) << '\n';
            }
            if (!out.flush()) {
                std::fprintf(stderr, "tavrin-fake-llm: cannot write %s\n", record_path.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrin-fake-llm: %s\n", e.what());
        return 1;
    }
    return 0;
}
