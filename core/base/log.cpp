/*
 * Turns spdlog messages into one-line records, decides per target which levels pass, and copies
 * passing lines to live captures. One State, made on first use, holds the filter, the shared sink,
 * the loggers by name and the captures. A message to a logger from get is either dropped by that
 * logger's own level or reaches LineSink::sink_it_, which escapes the text, hands it to the
 * captures and writes it out. init may come before or after get: until it runs the filter follows
 * SPDLOG_LEVEL, and afterwards existing loggers have their levels set again.
 */
#include "base/log.hpp"
#include "base/log_colour.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unistd.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include "base/text.hpp"

namespace tavrin::log {

namespace {

// Case does not matter, so "WARN" and "Warning" both give warn. For a word without "=",
// Filter::parse takes nullopt as the sign to try it as a target name.
std::optional<Level> parse_level(std::string_view s)
{
    std::string lower = ascii_lower(s);
    if (lower == "trace")
        return Level::trace;
    if (lower == "debug")
        return Level::debug;
    if (lower == "info")
        return Level::info;
    if (lower == "warn" || lower == "warning")
        return Level::warn;
    if (lower == "error")
        return Level::error;
    if (lower == "off")
        return Level::off;
    return std::nullopt;
}

bool valid_target(std::string_view t)
{
    if (t.empty())
        return false;
    for (char c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

spdlog::level::level_enum to_spdlog(Level l)
{
    switch (l) {
    case Level::trace:
        return spdlog::level::trace;
    case Level::debug:
        return spdlog::level::debug;
    case Level::info:
        return spdlog::level::info;
    case Level::warn:
        return spdlog::level::warn;
    case Level::error:
        return spdlog::level::err;
    case Level::off:
        return spdlog::level::off;
    }
    return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum l)
{
    switch (l) {
    case spdlog::level::trace:
        return Level::trace;
    case spdlog::level::debug:
        return Level::debug;
    case spdlog::level::info:
        return Level::info;
    case spdlog::level::warn:
        return Level::warn;
    // critical has no Level of its own and folds into error.
    case spdlog::level::err:
    case spdlog::level::critical:
        return Level::error;
    default:
        return Level::off;
    }
}

const char* level_field(Level l)
{
    switch (l) {
    case Level::trace:
        return "TRACE";
    case Level::debug:
        return "DEBUG";
    case Level::info:
        return " INFO";
    case Level::warn:
        return " WARN";
    case Level::error:
        return "ERROR";
    case Level::off:
        return "  OFF";
    }
    return "     ";
}

const char* level_colour(Level l)
{
    switch (l) {
    case Level::trace:
        return "\x1b[35m";
    case Level::debug:
        return "\x1b[34m";
    case Level::info:
        return "\x1b[32m";
    case Level::warn:
        return "\x1b[33m";
    case Level::error:
        return "\x1b[31m";
    default:
        return "";
    }
}

struct CaptureRegistry;

bool colour_for(Output output)
{
    const char* no_color = std::getenv("NO_COLOR");
    return colour_wanted(no_color ? std::optional<std::string_view>(no_color) : std::nullopt,
                         ::isatty(output == Output::stdout_stream ? STDOUT_FILENO : STDERR_FILENO) == 1);
}

// base_sink holds its mutex around sink_it_ and flush_, so lines from different threads are
// written one at a time.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    Output output = Output::stdout_stream;
    bool colour = colour_for(Output::stdout_stream);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override { std::fflush(output == Output::stdout_stream ? stdout : stderr); }
};

Filter initial_filter();

// sink_it_ locks this mutex while base_sink already holds the sink's own. Code that holds this one
// must therefore not log through the sink, or it would deadlock.
struct State {
    std::mutex mutex;
    Filter filter = initial_filter();
    std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    // Weak, so that the list does not keep a destroyed Capture's record alive.
    std::vector<std::weak_ptr<Capture::Impl>> captures;
    bool initialised = false;
};

State& state()
{
    static State* s = new State; // never destroyed: loggers may run during static teardown
    return *s;
}

// The level is stored in the logger, so a message below it never reaches the sink; a changed
// filter has no effect on an existing logger until this runs again for it.
void apply_level(spdlog::logger& logger, const Filter& filter)
{
    logger.set_level(to_spdlog(filter.level_for(logger.name())));
}

std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    // Copied, since a later change to the environment may invalidate getenv's pointer.
    return std::string(v);
}

Filter initial_filter()
{
    auto v = env("SPDLOG_LEVEL");
    return Filter::from_env_value(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

} // namespace

struct Capture::Impl {
    std::mutex mutex;
    Level min_level;
    std::vector<Line> lines;
};

namespace {

void LineSink::sink_it_(const spdlog::details::log_msg& msg)
{
    Level level = from_spdlog(msg.level);
    // Values logged may come from the page, a peer or a file: one line each, whatever
    // they hold.
    const std::string text = escape_control_characters(std::string_view(msg.payload.data(), msg.payload.size()));
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());

    // Strong references are taken under the state lock and used after it is released: a Capture
    // destroyed meanwhile leaves its Impl alive until this line is stored.
    std::vector<std::shared_ptr<Capture::Impl>> captures;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        for (auto& w : s.captures)
            if (auto c = w.lock())
                captures.push_back(std::move(c));
    }
    for (auto& c : captures) {
        std::lock_guard lock(c->mutex);
        // Relies on Level being declared from least to most severe.
        if (level >= c->min_level)
            c->lines.push_back({std::string(target), level, text});
    }

    // Built whole, line feed included, so that a single fwrite writes it. Only the level field is
    // coloured; the reset comes before the message.
    std::string line;
    if (colour)
        line = fmt::format("{}{}\x1b[0m {}\n", level_colour(level), level_field(level), text);
    else
        line = fmt::format("{} {}\n", level_field(level), text);
    FILE* out = output == Output::stdout_stream ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

} // namespace

// Every directive is looked at and the longest matching target wins, wherever it stands in the
// list. With "tavrin=warn,tavrin::agent=debug", "tavrin::agent::x" matches both and gets debug,
// while "tavrin::agents" leaves "s" after the second name, not "::", and gets warn from the first.
Level Filter::level_for(std::string_view target) const
{
    std::optional<Level> best;
    size_t best_len = 0;
    bool have_default = false;
    Level dflt = Level::off;
    for (const auto& d : directives) {
        if (d.target.empty()) {
            have_default = true;
            dflt = d.level;
            continue;
        }
        // A target directive covers the target itself and its sub-modules.
        bool matches =
            target == d.target || (target.starts_with(d.target) && target.substr(d.target.size()).starts_with("::"));
        // With >= the later of two directives for the same target wins, as the later default does
        // above.
        if (matches && (!best || d.target.size() >= best_len)) {
            best = d.level;
            best_len = d.target.size();
        }
    }
    if (best)
        return *best;
    return have_default ? dflt : Level::off;
}

// One bad directive rejects the whole text, while blank parts, as in "info,,tavrin=debug", are
// skipped.
std::optional<Filter> Filter::parse(std::string_view text)
{
    Filter f;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string_view part =
            text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        if (!part.empty()) {
            size_t eq = part.find('=');
            if (eq == std::string_view::npos) {
                // Levels are tried first, so "debug" alone sets the default and cannot name a
                // target; "tavrin::llm" alone lets that target through from trace up.
                if (auto l = parse_level(part))
                    f.directives.push_back({"", *l});
                else if (valid_target(part))
                    f.directives.push_back({std::string(part), Level::trace});
                else
                    return std::nullopt;
            } else {
                auto target = part.substr(0, eq);
                auto l = parse_level(part.substr(eq + 1));
                if (!l || !valid_target(target))
                    return std::nullopt;
                f.directives.push_back({std::string(target), *l});
            }
        }
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return f;
}

bool colour_wanted(std::optional<std::string_view> no_color, bool terminal)
{
    return terminal && !(no_color && !no_color->empty());
}

Filter Filter::from_env_value(std::optional<std::string_view> value)
{
    Filter info{{{"", Level::info}}};
    if (!value)
        return info;
    if (value->empty())
        return Filter{}; // no directives: nothing passes
    // Text with no directives, such as ",", parses to an empty filter and also silences
    // everything; only text that parse rejects falls back to info.
    return parse(*value).value_or(info);
}

void init(Options options)
{
    auto& s = state();
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
    {
        std::lock_guard lock(s.mutex);
        if (options.filter) {
            s.filter = *options.filter;
        } else {
            auto v = env("SPDLOG_LEVEL");
            s.filter = Filter::from_env_value(v ? std::optional<std::string_view>(*v) : std::nullopt);
        }
        const bool colour = options.colour ? *options.colour : colour_for(options.output);
        // The sink is changed in place because loggers made earlier hold this same object.
        s.sink->output = options.output;
        s.sink->colour = colour;
        s.initialised = true;
        for (auto& [_, l] : s.loggers)
            loggers.push_back(l);
    }
    for (auto& l : loggers)
        apply_level(*l, s.filter);
}

// The lock covers both lookup and insertion, so two threads asking for the same new target share
// one logger. Loggers are kept in this map, not in spdlog's own registry.
std::shared_ptr<spdlog::logger> get(std::string_view target)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.loggers.find(target); it != s.loggers.end())
        return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    apply_level(*logger, s.filter);
    logger->flush_on(spdlog::level::trace);
    s.loggers.emplace(std::string(target), logger);
    return logger;
}

std::string render_line(Level level, std::string_view message)
{
    return fmt::format("{} {}", level_field(level), escape_control_characters(message));
}

Capture::Capture(Level min_level) : m_impl(std::make_shared<Impl>())
{
    // Set before the Impl joins the list, since a sink on another thread may read it from then on.
    m_impl->min_level = min_level;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.captures.push_back(m_impl);
}

Capture::~Capture()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.captures, [&](const std::weak_ptr<Impl>& w) {
        auto p = w.lock();
        return !p || p == m_impl;
    });
}

std::vector<Capture::Line> Capture::lines() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lines;
}

// Messages are stored escaped, so a needle with a real line feed finds nothing; search for a
// backslash followed by "n" instead. Target and level are not searched.
bool Capture::contains(std::string_view needle) const
{
    std::lock_guard lock(m_impl->mutex);
    for (auto& l : m_impl->lines)
        if (l.message.find(needle) != std::string::npos)
            return true;
    return false;
}

} // namespace tavrin::log
