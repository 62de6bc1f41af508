#pragma once
// The texts of the dispatcher and the managed states, and the log target of the
// command bodies, shared by the code and its tests.

#include <string_view>

namespace tavrin::app::texts {

// Dispatcher.
inline constexpr std::string_view command_not_found = "Command {} not found";
inline constexpr std::string_view invalid_args = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view missing_required_key = "command {} missing required key {}";
inline constexpr std::string_view bytes_payload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
inline constexpr std::string_view not_implemented = "command `{}` is not implemented yet";
inline constexpr std::string_view body_failed = "command `{}` failed unexpectedly";
inline constexpr std::string_view no_answer = "command `{}` ended without an answer";

// Managed states.
inline constexpr std::string_view generation_busy = "已有生成任务在进行，请先停止或等待完成";
inline constexpr std::string_view work_dir_lock_failed = "工作区锁定失败";
inline constexpr std::string_view work_dir_unbound = "未绑定工作区";
inline constexpr std::string_view session_out_for_turn = "该会话正在生成中，请先停止或等待完成";
inline constexpr std::string_view log_cancel_requested = "agent generation cancel requested";
inline constexpr std::string_view log_confirmation_response = "confirmation response id={} approved={}";
inline constexpr std::string_view log_plan_response = "plan response id={} approved={}";

// Log target of the command bodies.
inline constexpr std::string_view commands_target = "tavrin_desktop::commands";

} // namespace tavrin::app::texts
