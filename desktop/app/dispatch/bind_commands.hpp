#pragma once
// The command table with every body that exists bound.
// Threads: at start-up, on the main thread (or in tests).

#include <memory>

#include "app/dispatch/command_table.hpp"

namespace tavrin::app {

// Calls every area's bind_<area>_commands once.
void bind_all_commands(CommandTable& table);

// A fresh table with bind_all_commands applied.
std::shared_ptr<const CommandTable> build_command_table();

} // namespace tavrin::app
