// The rollback child of the rollback kill test: rolls the session folder back to the
// target epoch as the rollback command does (the manifest as stored, or a fresh one),
// so that the parent can kill it at every system call of the way.
//
// Usage: tavrin_session_rollback_child SESSION_FOLDER TARGET_EPOCH
// Exit status: 0 rolled back, 1 the rollback failed, 2 bad usage.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "session/manifest.hpp"
#include "session/rollback.hpp"

int main(int argc, char** argv)
{
    using namespace tavrin;
    if (argc != 3)
        return 2;
    log::init({.output = log::Output::stderr_stream});
    std::filesystem::path folder = argv[1];
    auto target = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    persist::Manifest manifest = persist::Manifest::create(folder.filename().string(), folder);
    if (auto bytes = read_file(folder / "manifest.json"))
        if (auto parsed = persist::parse_manifest(*bytes))
            manifest = *parsed;
    auto done = persist::rollback_to_epoch(folder, target, manifest);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().message.c_str());
        return 1;
    }
    return 0;
}
