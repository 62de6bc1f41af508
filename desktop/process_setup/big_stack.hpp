#pragma once
// Runs work on a thread of its own with a given stack size and waits for it.
// Threads: any thread; blocks the caller until the work ends.

#include <cstddef>
#include <functional>

namespace tavrin::process_setup {

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

enum class StackRun {
    done,
    panicked,  // the work threw; the throw was reported as a panic
    no_thread, // the thread could not be created
};

StackRun run_with_stack(std::size_t stack_size, const std::function<void()>& work);

} // namespace tavrin::process_setup
