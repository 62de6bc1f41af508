#pragma once
// The user-facing texts of the model calls, in one place for the code and its tests.

#include <string_view>

namespace tavrin::llm::texts {

// Response with an error status: {status}, then the body excerpt right after.
inline constexpr std::string_view status_400 = "模型服务拒绝了请求（{}）。{}";
inline constexpr std::string_view status_401_403 = "模型密钥无效或已过期（{}）。请在设置 → 模型中检查密钥是否正确。{}";
inline constexpr std::string_view status_404 =
    "模型不存在或服务不支持该模型名（{}）。请在设置 → 模型中更新模型名称。{}";
inline constexpr std::string_view status_429 = "模型服务限流（{}，请求过多），已自动重试仍失败。请稍等片刻再试。{}";
inline constexpr std::string_view status_5xx = "模型服务暂时不可用（{}），已自动重试仍失败。请稍后再试。{}";
inline constexpr std::string_view status_other = "模型服务返回异常（{}）。{}";
// The same two for a failure that was not retried (an error inside a streamed answer).
inline constexpr std::string_view status_429_once = "模型服务限流（{}，请求过多）。请稍等片刻再试。{}";
inline constexpr std::string_view status_5xx_once = "模型服务暂时不可用（{}）。请稍后再试。{}";

// Request that got no response.
inline constexpr std::string_view send_timeout = "连接模型服务超时，请检查网络或服务地址。";
inline constexpr std::string_view send_connect = "无法连接模型服务，请检查网络或服务地址。";
inline constexpr std::string_view send_failed = "发送请求失败：{}";
inline constexpr std::string_view send_other = "请求异常：{}";

inline constexpr std::string_view line_buffer_exceeded = "SSE line buffer exceeded {} bytes (no newline)";
// A streamed answer whose connection ended before "[DONE]" or a finish reason.
inline constexpr std::string_view stream_truncated = "模型服务的回答在结束前中断，请重试。";
// The same when the transfer itself broke: {} is the transfer's own text.
inline constexpr std::string_view stream_broken = "模型服务的回答在结束前中断，请重试。（{}）";
// A streamed answer that ended without any chunk of an answer ("[DONE]" alone, an empty body).
inline constexpr std::string_view stream_empty = "模型服务的回答是空的，没有任何内容，请重试。";
// Data lines came but none of them was a readable chunk: {} is the start of the first.
inline constexpr std::string_view stream_unreadable =
    "模型服务的回答无法识别（数据不是 JSON），请检查服务地址是否正确。{}";
// A successful response whose body has no data line at all (a web page, a portal's
// login page): {} is the start of the body.
inline constexpr std::string_view stream_not_sse =
    "模型服务返回的不是流式回答，请检查服务地址是否正确（它可能指向网页或登录页）。{}";
// No byte of the answer for the whole bound: {} is the bound in seconds.
inline constexpr std::string_view stream_silent = "模型服务超过 {} 秒没有发送任何内容，回答已中止，请重试。";
// A stream chunk that is the provider's error object: {} is its message.
inline constexpr std::string_view stream_provider_error = "模型服务在回答中返回了错误：{}";

inline constexpr std::string_view empty_completion = "empty completion content";
// A successful non-streaming answer past the body cap; {} is the cap in MiB.
inline constexpr std::string_view completion_too_large = "completion body exceeds {} MiB";
inline constexpr std::string_view invalid_completion_json = "invalid completion JSON: {}; body={}";

inline constexpr std::string_view client_build = "http client build";

// The local vision model.
inline constexpr std::string_view vision_prompt =
    "用中文简要描述这张图片，供无视觉的对话模型理解。只说事实，不超过 80 字。";
inline constexpr int vision_max_tokens = 300;
inline constexpr std::string_view vision_timeout = "描述超时";
inline constexpr std::string_view vision_not_running = "本地视觉服务未运行";
inline constexpr std::string_view vision_status = "本地视觉服务错误 "; // the status follows
inline constexpr std::string_view vision_bad_reply = "描述结果异常";

} // namespace tavrin::llm::texts
