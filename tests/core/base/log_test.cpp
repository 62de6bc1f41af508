#include <gtest/gtest.h>

#include "base/log.hpp"

using namespace tavrin::log;

TEST(LogFilter, FromEnvironmentValue)
{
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

    init({.output = Output::stderr_stream, .filter = Filter::from_env_value(""), .colour = false});
    log->error("silenced");
    EXPECT_EQ(capture.lines().size(), 1u);
    init({.output = Output::stderr_stream, .filter = Filter::from_env_value(std::nullopt), .colour = false});
}
