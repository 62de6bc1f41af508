// The child of the turn-save kill test: stores the finished turn's state into the
// session folder, either as the end of a turn does (the checkpoint of the moved epoch,
// then the save) or as the turn flusher does when the epoch moves during a turn, so
// that the parent can kill it, or fail it, at every system call of the way.
//
// Usage: tavrin_session_turn_save_child SESSION_FOLDER turn|flush
// Exit status: 0 stored, 1 the save failed, 2 bad usage.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/log.hpp"
#include "core/session/session_store/turn_save_states.hpp"
#include "session/flusher.hpp"
#include "session/manifest.hpp"
#include "session/save.hpp"

int main(int argc, char** argv)
{
    using namespace tavrin;
    using namespace tavrin::persist;
    if (argc != 3)
        return 2;
    log::init({.output = log::Output::stderr_stream});
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path work_dir = folder.parent_path().parent_path().parent_path();
    const AgentSession next = test::next_state();
    if (std::strcmp(argv[2], "turn") == 0) {
        auto saved = save_finished_turn(folder, "abc", work_dir.string(), next);
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.error().message.c_str());
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[2], "flush") == 0) {
        // The turn began on the stored state; its epoch moved before this flush.
        CarriedManifest carried = carry_manifest(folder, "abc", work_dir);
        auto flusher =
            std::make_shared<TurnFlusher>(folder, "abc", carried.manifest, test::stored_state().messages.size(), 32);
        flush_turn(flusher, next);
        return 0;
    }
    return 2;
}
