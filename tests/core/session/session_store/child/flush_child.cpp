// The flush child of the kill test: loads the session folder as the chat command does,
// then runs the scripted turns of its seed for ever through the real turn flusher,
// full saves and rollbacks. Before each step it reports "A <step>" and after it
// "D <step>" on the descriptor given as its third argument; the parent kills it with
// SIGKILL at a random moment.
//
// Usage: tavrin_session_flush_child SESSION_FOLDER SEED REPORT_FD

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "core/session/session_store/flush_script.hpp"
#include "session/flusher.hpp"
#include "session/load.hpp"
#include "session/save.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::persist;

int g_report_fd = -1;

void report(char kind, std::size_t step)
{
    std::string line = std::string(1, kind) + " " + std::to_string(step) + "\n";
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
    if (argc != 4)
        return 2;
    log::init({.output = log::Output::stderr_stream});
    std::filesystem::path folder = argv[1];
    std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    g_report_fd = std::atoi(argv[3]);

    AgentSession start;
    DiskSync first_sync = DiskSync::verify;
    auto loaded = load_session(folder);
    if (!loaded)
        return 4;
    if (*loaded) {
        start = (*loaded)->session;
        first_sync = disk_sync_after_load(**loaded);
    }

    std::shared_ptr<TurnFlusher> flusher;
    test::run_script(
        std::move(start), seed,
        [&](const AgentSession& session) {
        flusher = std::make_shared<TurnFlusher>(folder, "kill", manifest_on_disk(folder), session.messages.size(),
                                                session.epoch, std::exchange(first_sync, DiskSync::verify));
        },
        [&](test::StepKind kind, std::size_t step, const AgentSession& session, const AgentSession& pre_turn) {
        report('A', step);
        switch (kind) {
        case test::StepKind::flush:
            flush_turn(flusher, session);
            break;
        case test::StepKind::rollback:
            rollback_turn(*flusher, pre_turn);
            break;
        case test::StepKind::save: {
            // The save after a finished turn, with the manifest as stored.
            Manifest manifest = manifest_on_disk(folder);
            if (!save_session(folder, session, manifest))
                std::_Exit(5);
            break;
        }
        }
        report('D', step);
        return true;
    });
    return 0;
}
