#pragma once
// The environment variables that carry this application's own model key. No program it
// starts gets them (child_environment.hpp): a command's output, a server's tool or a
// page could hand them to whoever asks.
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

} // namespace tavrin::process
