#pragma once
// Panics: a broken invariant that ends the failing work. `panic(text)` ends the
// process (exit code 101) after reporting; the places that turn an escaping exception
// into a text for the user (a task's end, a command's answer, a poisoned lock) report
// it with report_caught_exception and go on.
//
// Reporting goes to one process-wide recorder. Until start-up installs one (the crash
// log), a report writes its description to standard error only.
//
// Threads: any thread may report; the recorder is installed once, before other
// threads exist.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tavrin {

struct PanicLocation {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    static PanicLocation from(const std::source_location& where)
    {
        return {where.file_name(), where.line(), where.column()};
    }
};

// What a panic says: its text (nothing when the payload is no text) and where it
// happened (nothing when unknown).
struct PanicInfo {
    std::optional<std::string_view> text;
    std::optional<PanicLocation> location;
};

// "file:line:column", or "?" without a location.
std::string panic_location_text(const std::optional<PanicLocation>& location);

// The standard description: "panicked at LOCATION", then ":\nTEXT" when there is a text.
std::string panic_description(const PanicInfo& info);

using PanicRecorder = void (*)(const PanicInfo& info);

// Replaces the recorder; gives the one before (nullptr: the default, standard error).
PanicRecorder set_panic_recorder(PanicRecorder recorder);

// Hands `info` to the recorder. Never throws.
void report_panic(const PanicInfo& info) noexcept;

// Reports the exception being handled (call it inside a catch block): its what() as
// the text when it is a std::exception, no text otherwise; `where` is the catching place.
void report_caught_exception(std::source_location where = std::source_location::current()) noexcept;

// Reports `text` with the caller's place and ends the process with exit code 101.
[[noreturn]] void panic(std::string_view text, std::source_location where = std::source_location::current());

inline constexpr int panic_exit_code = 101;

} // namespace tavrin
