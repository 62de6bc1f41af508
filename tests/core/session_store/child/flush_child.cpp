// The flush child of the kill test: loads the session folder as the chat command does,
// then runs turns forever, appending the scripted messages and flushing them through
// the real turn flusher, with a full save at each turn's end. Before each write it
// reports "A <count>" and after it "D <count>" on the descriptor given as its second
// argument; the parent kills it with SIGKILL at a random moment.
//
// Usage: tavrin_session_flush_child SESSION_FOLDER REPORT_FD

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "agent/persist/flusher.hpp"
#include "agent/persist/load.hpp"
#include "agent/persist/save.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "core/session_store/flush_script.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::persist;

int g_report_fd = -1;

void report(char kind, std::size_t count)
{
    std::string line = std::string(1, kind) + " " + std::to_string(count) + "\n";
    if (::write(g_report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(3);
}

// manifest.json as stored, or a fresh one when it is missing or bad.
Manifest manifest_on_disk(const std::filesystem::path& folder)
{
    auto bytes = read_file(folder / "manifest.json");
    if (bytes)
        if (auto parsed = parse_manifest(*bytes))
            return *parsed;
    return Manifest::create("kill", folder);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    log::init({.output = log::Output::stderr_stream});
    std::filesystem::path folder = argv[1];
    g_report_fd = std::atoi(argv[2]);

    AgentSession session;
    Manifest manifest = Manifest::create("kill", folder);
    auto loaded = load_session(folder);
    if (!loaded)
        return 4;
    if (*loaded) {
        session = std::move((*loaded)->session);
        manifest = std::move((*loaded)->manifest);
    }

    for (;;) {
        auto flusher = std::make_shared<TurnFlusher>(folder, "kill", manifest, session.messages.size(), session.epoch);
        do {
            std::size_t batch = test::scripted_batch(session.messages.size());
            for (std::size_t k = 0; k < batch; ++k)
                session.messages.push_back(test::scripted_message(session.messages.size()));
            report('A', session.messages.size());
            flush_turn(flusher, session);
            report('D', session.messages.size());
        } while (!test::scripted_turn_end(session.messages.size()));

        // The save after a finished turn, with the manifest as stored.
        manifest = manifest_on_disk(folder);
        report('A', session.messages.size());
        if (!save_session(folder, session, manifest))
            return 5;
        report('D', session.messages.size());
    }
}
