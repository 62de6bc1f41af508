#pragma once
// The texts of the event pump, the chat entry, the generation-control commands and the
// allow-rule commands, shared by the code and its tests.

#include <string_view>

namespace tavrin::app::texts {

// Payloads of the pump that are not agent events.
inline constexpr std::string_view cancelled_type = "cancelled";
inline constexpr std::string_view cancelled_message = "Generation cancelled by user.";
inline constexpr std::string_view error_type = "error";
inline constexpr std::string_view agent_task_panicked = "Agent task panicked: {}";

// A run error whose lower-cased text holds one of these counts as a cancellation.
inline constexpr std::string_view cancel_words[] = {"cancelled", "canceled"};

// Plan modes of send_message.
inline constexpr std::string_view plan_mode_on = "on";
inline constexpr std::string_view plan_mode_off = "off";

// Generation control and allow rules (target tavrin_desktop::commands).
inline constexpr std::string_view log_rule_persist_failed = "failed to persist allow rule error={}";
inline constexpr std::string_view log_rule_remembered = "allow rule remembered tool={} scope={} value={}";
inline constexpr std::string_view log_removal_persist_failed = "failed to persist allow rule removal error={}";
inline constexpr std::string_view log_clear_persist_failed = "failed to persist allow rules clear error={}";

} // namespace tavrin::app::texts
