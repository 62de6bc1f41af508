/*
 * Describes a failure and hands it to one process-wide recorder, or to standard error while none
 * is set. panic and report_caught_exception both build a PanicInfo and go through report_panic,
 * which lets no exception out; panic then ends the process, the other returns.
 */
#include "base/panic.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

namespace tavrin {

namespace {

std::atomic<PanicRecorder> recorder{nullptr};

void write_description(const PanicInfo& info)
{
    std::string line = panic_description(info) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

std::string panic_location_text(const std::optional<PanicLocation>& location)
{
    if (!location)
        return "?";
    return fmt::format("{}:{}:{}", location->file, location->line, location->column);
}

std::string panic_description(const PanicInfo& info)
{
    std::string out = "panicked at " + panic_location_text(info.location);
    if (info.text) {
        out += ":\n";
        out += *info.text;
    }
    return out;
}

PanicRecorder set_panic_recorder(PanicRecorder next)
{
    return recorder.exchange(next);
}

void report_panic(const PanicInfo& info) noexcept
{
    try {
        if (PanicRecorder r = recorder.load())
            r(info);
        else
            write_description(info);
    } catch (...) {
        // A failing report must not become a second failure.
    }
}

void report_caught_exception(std::source_location where) noexcept
{
    const PanicLocation location = PanicLocation::from(where);
    try {
        // Rethrown so that the catch clauses below can sort it by type. what() is only viewed, not
        // copied, so the report has to run inside the handler. Without a current exception, a
        // report with no text is made.
        std::exception_ptr current = std::current_exception();
        if (current)
            std::rethrow_exception(current);
        report_panic({std::nullopt, location});
    } catch (const std::exception& e) {
        report_panic({std::string_view(e.what()), location});
    } catch (...) {
        report_panic({std::nullopt, location});
    }
}

void panic(std::string_view text, std::source_location where)
{
    report_panic({text, PanicLocation::from(where)});
    // _Exit runs no destructors or atexit handlers and need not flush streams, so buffered output
    // is written here first.
    std::fflush(stdout);
    std::_Exit(panic_exit_code);
}

} // namespace tavrin
