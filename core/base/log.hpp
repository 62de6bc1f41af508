#pragma once
// Process-wide logging. Loggers are named by target ("tavrin::agent", "tavrin::llm", ...).
// Lines look like " INFO message key=value": a five-character level field, the message
// with its named fields, no time stamp, target or thread. The filter comes from
// SPDLOG_LEVEL with the directive syntax "info", "tavrin::agent=debug,warn"; unset or
// unparsable means "info", the empty text means no output at all. Colours only on a
// terminal and without NO_COLOR (base/log_colour.hpp). Any thread may log.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace tavrin::log {

enum class Level { trace, debug, info, warn, error, off };

// A parsed filter: per-target directives (longest matching target prefix wins) and a
// default for targets no directive names (off when the filter names only targets).
struct Filter {
    struct Directive {
        std::string target; // empty: applies to every target
        Level level;
    };
    std::vector<Directive> directives;

    [[nodiscard]] Level level_for(std::string_view target) const;
    static std::optional<Filter> parse(std::string_view text);
    // The filter for an environment value: nullopt = unset.
    static Filter from_env_value(std::optional<std::string_view> value);
};

enum class Output { stdout_stream, stderr_stream };

struct Options {
    Output output = Output::stdout_stream;
    std::optional<Filter> filter; // default: from SPDLOG_LEVEL
    std::optional<bool> colour;   // default: terminal and NO_COLOR
};

// Installs the process-wide sink and filter; loggers made before are updated too.
void init(Options options = {});

// The logger of `target`, made on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Renders one line the way the sink writes it (without colour and line feed).
std::string render_line(Level level, std::string_view message);

// Records every line logged while it lives, for tests. Lines pass the filter first;
// the capture's own minimum level applies on top.
class Capture {
public:
    struct Line {
        std::string target;
        Level level;
        std::string message;
    };
    explicit Capture(Level min_level = Level::trace);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    [[nodiscard]] std::vector<Line> lines() const;
    [[nodiscard]] bool contains(std::string_view needle) const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace tavrin::log
