#pragma once
// The model connection test behind test_connection: which key, base address and model
// a test uses (typed overrides first, then the named profile, then the top-level
// settings), the one small chat request it sends, and the short message a failed
// answer becomes.
//
// Every test builds its own HTTP client; nothing is shared with the agent's model
// client. Threads: any thread; run_model_test blocks for its one request (bounded).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "config/records.hpp"

namespace tavrin::app {

// The members of TestConnectionArgs; none means not given.
struct ModelTestOverrides {
    std::optional<std::string> llm_api_key;
    std::optional<std::string> llm_api_base;
    std::optional<std::string> llm_model;
    std::optional<std::string> profile_id;
};

struct ModelTestTarget {
    std::string api_base; // every trailing "/" removed
    std::string api_key;  // never logged
    std::string model;    // retired DeepSeek names replaced
    bool disable_thinking = false;

    bool operator==(const ModelTestTarget&) const = default;
};

// Fails with "请先填写 API Key" when no key is typed, stored in the profile or stored at
// the top level. A profile id that names no profile is ignored.
Result<ModelTestTarget> resolve_model_test(const config::TavrinConfig& config, const ModelTestOverrides& overrides);

// {"max_tokens":5,"messages":[{"content":"say ok","role":"user"}],"model":…,"stream":false}
// plus "thinking":{"type":"disabled"} for DeepSeek.
Json model_test_body(const ModelTestTarget& target);

// The message of a non-2xx answer with this status and body (as text; an unreadable
// body is passed as empty).
Error model_test_failure(int status, std::string_view body);

struct ModelTestOptions {
    // The whole exchange; a time-out is reported like any failure to send.
    std::chrono::milliseconds timeout{60000};
};

// POST {base}/chat/completions. Success for any 2xx status (the body is not read).
Result<void> run_model_test(const ModelTestTarget& target, const ModelTestOptions& options = {});

} // namespace tavrin::app
