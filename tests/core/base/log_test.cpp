/*
 * Pins down how log lines are filtered, escaped and coloured on their way to stderr. The filter
 * and output set by init are shared by the whole process, so the tests that change them finish by
 * putting back the filter of an unset variable. Messages are checked through a capture object or,
 * for the colour decision init makes itself, through a real pipe in place of stderr.
 */
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/log_colour.hpp"

using namespace tavrin::log;

TEST(LogFilter, FromEnvironmentValue)
{
    // Unset or unparsable text falls back to info, while an empty string turns logging off. The
    // most specific matching target wins: with "tavrin=info,tavrin::llm=error", tavrin::llm gets
    // error. A target matches whole "::" parts, so tavrin::agent covers tavrin::agent::persist but
    // not tavrin::agentx, and a target that nothing matches is off.
    struct Case {
        std::optional<std::string_view> env;
        std::string_view target;
        Level expected;
    } cases[] = {
        {std::nullopt, "tavrin::agent", Level::info},
        {"", "tavrin::agent", Level::off},
        {"no such level!", "tavrin::agent", Level::info},
        {"a=b=c", "tavrin::agent", Level::info},
        {"debug", "tavrin::llm", Level::debug},
        {"DEBUG", "tavrin::llm", Level::debug},
        {"warn,tavrin::agent=trace", "tavrin::agent::persist", Level::trace},
        {"warn,tavrin::agent=trace", "tavrin::agentx", Level::warn},
        {"warn,tavrin::agent=trace", "tavrin::llm", Level::warn},
        {"tavrin::agent=debug", "tavrin::llm", Level::off},
        {"tavrin=info,tavrin::llm=error", "tavrin::llm", Level::error},
        {"off", "tavrin::llm", Level::off},
    };
    for (const auto& c : cases) {
        auto f = Filter::from_env_value(c.env);
        EXPECT_EQ(f.level_for(c.target), c.expected) << (c.env ? std::string(*c.env) : "<unset>") << " / " << c.target;
    }
}

TEST(LogOutput, LineHasFiveCharacterLevelAndCaptureSeesIt)
{
    EXPECT_EQ(render_line(Level::info, "started count=3"), " INFO started count=3");
    EXPECT_EQ(render_line(Level::warn, "x"), " WARN x");
    EXPECT_EQ(render_line(Level::error, "x"), "ERROR x");

    init({.output = Output::stderr_stream, .filter = Filter::from_env_value("info"), .colour = false});
    Capture capture;
    auto log = get("tavrin::test");
    log->debug("hidden");
    log->info("visible attempt={}", 2);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "tavrin::test");
    EXPECT_EQ(lines[0].message, "visible attempt=2");

    // The logger fetched before this second init must obey the new filter too, so the count below
    // stays at the one line captured earlier.
    init({.output = Output::stderr_stream, .filter = Filter::from_env_value(""), .colour = false});
    log->error("silenced");
    EXPECT_EQ(capture.lines().size(), 1u);
    init({.output = Output::stderr_stream, .filter = Filter::from_env_value(std::nullopt), .colour = false});
}

// A value from the page, a peer or a file cannot start a forged line or send the
// terminal an escape sequence, whichever call logs it.
TEST(LogOutput, ControlCharactersInLoggedValuesAreEscaped)
{
    struct Case {
        std::string_view value;
        std::string_view written;
    };
    const Case cases[] = {
        {"id\n INFO forged", "id\\n INFO forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[2J\x1b]0;title\x07", "\\u{1b}[2J\\u{1b}]0;title\\u{7}"},
        {std::string_view("nul\0del\x7f", 8), "nul\\u{0}del\\u{7f}"},
        {"c1\u0085\u009b31m", "c1\\u{85}\\u{9b}31m"},
        {"中文 and plain", "中文 and plain"},
    };
    init({.output = Output::stderr_stream, .filter = Filter::from_env_value("info"), .colour = false});
    auto log = get("tavrin::test");
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the expected count at one line.
        Capture capture;
        log->info("value={} end", c.value);
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, "value=" + std::string(c.written) + " end");
        // Rendering a line directly must escape as well, not only the logger's path.
        EXPECT_EQ(render_line(Level::warn, c.value), " WARN " + std::string(c.written));
    }
    init({.output = Output::stderr_stream, .filter = Filter::from_env_value(std::nullopt), .colour = false});
}

TEST(LogOutput, ColourOnlyOnATerminalWithoutNoColor)
{
    // An empty NO_COLOR counts as unset; without a terminal there is no colour whatever the
    // variable says.
    struct Case {
        std::optional<std::string_view> no_color;
        bool terminal;
        bool colour;
    } cases[] = {
        {std::nullopt, true, true},   {"", true, true},   {"1", true, false},
        {std::nullopt, false, false}, {"", false, false}, {"1", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colour_wanted(c.no_color, c.terminal), c.colour)
            << (c.no_color ? std::string(*c.no_color) : "<unset>") << " terminal=" << c.terminal;
}

TEST(LogOutput, APipeGetsNoEscapes)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Text still buffered from before must reach the real stderr, not the pipe.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    ::unsetenv("NO_COLOR");
    // Colour is left out here so that init decides it; with NO_COLOR unset, only the pipe can be
    // the reason for plain text.
    init({.output = Output::stderr_stream, .filter = Filter::from_env_value("info")});
    get("tavrin::test")->warn("through a pipe");
    // Flushing must come before stderr is restored, or buffered text would miss the pipe.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    char buffer[256];
    // Both write ends are closed by now, so if nothing was logged this returns 0 instead of
    // blocking.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    init({.output = Output::stderr_stream, .filter = Filter::from_env_value(std::nullopt), .colour = false});
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), " WARN through a pipe\n");
}
