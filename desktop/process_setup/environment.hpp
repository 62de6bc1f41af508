#pragma once
// How this start runs (process_setup/arguments.hpp reads it from the command line), and the
// environment it starts with.
// Threads: the main thread at start-up, before other threads exist.

namespace tavrin::process_setup {

enum class RunMode {
    normal,
    // Tests only: WebKitWebDriver may drive the main view.
    automation,
};

// A normal start removes the inspector variables a parent may have set, so no remote
// inspector listens on the view. The automation mode keeps them: the driver passes its
// address through them. Both set the script engine's timer for full collections (see
// texts.hpp) unless it is set already.
// They also bound the allocator's arenas of the web and network processes and fix the
// size from which it maps blocks of their own (texts.hpp), unless the user set those.
// The programs we start get none of our values.
void prepare_web_view_environment(RunMode mode);

// The same two bounds for this process; call before other threads start.
void bound_malloc_arenas();

// Whether the test seam asks the context construction to panic.
bool test_panic_in_context();

} // namespace tavrin::process_setup
