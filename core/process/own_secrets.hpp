#pragma once
// The environment variables that carry this application's own model key. The programs
// it starts on behalf of others (MCP servers, the opener, the browser) get their
// environment without them: a server's tool could hand them to whoever asks.
//
// Pure values; any thread.

#include <array>
#include <string_view>

namespace tavrin::process {

inline constexpr std::array<std::string_view, 2> own_secret_variables{"TAVRIN_LLM_API_KEY", "OPENAI_API_KEY"};

inline bool is_own_secret_variable(std::string_view name)
{
    for (std::string_view v : own_secret_variables)
        if (v == name)
            return true;
    return false;
}

// Whether an environment entry "NAME=value" is one of them.
inline bool is_own_secret_entry(std::string_view entry)
{
    return is_own_secret_variable(entry.substr(0, entry.find('=')));
}

} // namespace tavrin::process
