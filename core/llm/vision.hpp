#pragma once
// The local vision client: pictures described in a few words by an OpenAI-compatible
// chat-completions server on this machine, for a chat model that cannot see. One plain
// (not streamed) request per picture with a fresh client and no credentials; failures
// are reasons, never errors of the caller. Every request of one call shares one
// deadline, so the whole call takes at most about twice the budget.
//
// Thread rules: blocking; any thread. Nothing is shared between calls.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::llm {

struct VisionSettings {
    std::string api_base; // trailing "/" dropped before "/chat/completions"
    std::string model;
    // Each request's time-out, and the time from the first request after which no
    // further picture is sent.
    std::chrono::milliseconds budget{30000};
};

// The request body: keys in byte order at every level, max_tokens 300, not streamed,
// one user message of the prompt and the picture.
std::string vision_request_body(std::string_view model, const std::string& data_url);

// One picture's description (trimmed, not empty), or the reason it has none as the
// error's message: "描述超时", "本地视觉服务未运行", "本地视觉服务错误 <status>" or
// "描述结果异常".
Result<std::string> describe_image(const VisionSettings& settings, const std::string& data_url,
                                   std::chrono::milliseconds timeout);

struct ImageDescriptions {
    std::vector<std::optional<std::string>> results; // per picture, in order; none: failed
    std::string first_failure;                       // the first failure's reason, or empty
};

// The pictures one after the other; a picture whose turn comes at or past the deadline
// is not sent and fails as "描述超时".
ImageDescriptions describe_images(const VisionSettings& settings, const std::vector<std::string>& images);

} // namespace tavrin::llm
