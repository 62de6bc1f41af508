#pragma once
// The crash log: one record per panic appended to crash.log beside config.toml.
//
//   [%Y-%m-%d %H:%M:%S] vVERSION panicked at LOC:\nTEXT @ LOC\n   (a text payload)
//   [%Y-%m-%d %H:%M:%S] vVERSION panicked at LOC @ LOC\n          (any other payload)
//
// LOC is file:line:column, or "?" when the panic has no place. Local time. A record
// goes to the file in one write (repeated only for what a short write left); a missing
// folder is created 0700, the file 0600; every failure is silent.
//
// install_crash_hook records, after the description on standard error:
//   - reports through base/panic.hpp (panic(), the task boundaries);
//   - an exception that escapes everything (std::terminate; its what() as the text),
//     then exit 101;
//   - the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (the signal's name
//     as the text, place "?"), written with async-signal-safe calls only from a path
//     and a time-zone offset prepared at installation; then the signal again with its
//     default action.
//
// Threads: install once on the main thread before other threads exist; records may be
// written from any thread.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/panic.hpp"

namespace tavrin::process_setup {

// The record for a panic at local time `local`.
std::string crash_record(const std::tm& local, const PanicInfo& info);

// crash.log's path now: beside config.toml (TAVRIN_CONFIG_DIR respected).
std::filesystem::path crash_log_path();

// Appends the record of `info` at the current local time to `file`. Never fails.
void append_crash_record(const std::filesystem::path& file, const PanicInfo& info);

// The installed recorder's body: the description on standard error, then the record
// in crash_log_path().
void write_crash_log(const PanicInfo& info);

void install_crash_hook();

} // namespace tavrin::process_setup
