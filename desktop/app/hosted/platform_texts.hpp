/*
 * Holds the fixed wording, limits and url pieces of the hosted features as compile-time constants.
 * Several strings are format patterns that the code passes through fmt::runtime, so the compiler
 * does not check their "{}" against the arguments. Whoever edits such a pattern must keep the
 * number and order of its placeholders in step with the call that fills it.
 */
#pragma once
// The texts of the platform commands, the announcement, the MCP preset and the browser
// sign-in, shared by the code and its tests.

#include <string_view>

namespace tavrin::app::texts {

// Prompts.
inline constexpr std::string_view title_empty = "标题不能为空";
inline constexpr std::string_view content_empty = "内容不能为空";
inline constexpr std::string_view prompt_id_empty = "提示词 id 不能为空";
// Counted in characters, not bytes, and applied by create_prompt after trimming: a title of 300
// characters goes out as its first 255.
inline constexpr std::size_t title_max_chars = 255;
inline constexpr std::size_t content_max_chars = 5000;

// Announcement.
inline constexpr std::string_view announce_path = "/tavrin-announce.json";
inline constexpr std::string_view announce_client_failed = "公告客户端创建失败: {}";

// The platform's MCP server preset.
inline constexpr std::string_view preset_id = "orbelwright";
inline constexpr std::string_view preset_label = "Orbelwright";
// Appended to a base whose trailing slashes were stripped, so the leading "/" here is the only
// separator.
inline constexpr std::string_view preset_path = "/mcp";

// Opening a link in the browser.
inline constexpr std::string_view open_link_failed = "无法打开链接: {}";

// Browser sign-in: the command and the flow.
inline constexpr std::string_view account_connect_target = "tavrin_desktop::account_connect";
inline constexpr std::string_view connect_busy = "正在等待网站连接，请先完成浏览器中的步骤";
inline constexpr std::string_view callback_bind_failed = "无法启动本机回调：{}";
inline constexpr std::string_view connect_timed_out = "连接超时。请在设置中重试「打开网站连接」。";
inline constexpr std::string_view callback_failed = "本机回调失败：{}";
inline constexpr std::string_view state_unavailable = "无法生成连接校验值：{}";
inline constexpr std::string_view log_read_failed = "account_connect read failed error={}";
// The placeholder takes the peer's user id, or the error text when the owner could not be read.
inline constexpr std::string_view log_foreign_peer =
    "account_connect dropped a callback connection that is not our own user's (owner {})";
inline constexpr std::string_view default_account_id = "default";
inline constexpr std::string_view default_account_label = "Orbelwright";
inline constexpr std::string_view callback_url = "http://127.0.0.1:{}/callback";
inline constexpr std::string_view connect_url = "{}/tavrin/connect?callback={}&state={}";
// callback_query matches request targets against this, so it must agree with the path at the end
// of callback_url; otherwise the browser's return would be answered with 404.
inline constexpr std::string_view callback_path = "/callback";

// Browser sign-in: the listener's answers.
inline constexpr std::string_view response_head =
    "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view page_success =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>已连接</title></head>"
    "<body style=\"font-family:system-ui,sans-serif;padding:2rem;\"><p>账号已连接。可以关闭此页，返回 Tavrin。</p>"
    "</body></html>";
inline constexpr std::string_view page_bad_request = "<p>请求无效。</p>";
// judge_callback sends this page and the next with status 400, and page_not_found with 404.
inline constexpr std::string_view page_state_mismatch = "<p>连接校验失败，请关闭此页并在 Tavrin 中重试。</p>";
inline constexpr std::string_view page_no_token = "<p>未收到有效凭证，请关闭此页并在 Tavrin 中重试。</p>";
inline constexpr std::string_view page_not_found = "<p>Not found</p>";
inline constexpr std::string_view page_timeout = "<p>请求超时。</p>";
inline constexpr std::string_view page_store_failed = "<p>保存凭证失败，请返回 Tavrin 查看原因。</p>";

} // namespace tavrin::app::texts
