#pragma once
// The texts of the session, checkpoint and workspace-session commands, shared by the
// code and its tests.

#include <string_view>

namespace tavrin::app::session_texts {

// Session folder of a chat session.
inline constexpr std::string_view empty_session_id = "会话 id 为空";
inline constexpr std::string_view invalid_session_id = "无效会话 id";
inline constexpr std::string_view session_not_stored = "会话尚未落盘";

// Comparison of two checkpoints.
inline constexpr std::string_view diff_header = "检查点 {} → {}";
inline constexpr std::string_view diff_summary_changed = "摘要有更新";
inline constexpr std::string_view diff_goals = "目标";
inline constexpr std::string_view diff_decisions = "决策";
inline constexpr std::string_view diff_open_items = "未完成";
inline constexpr std::string_view diff_artifacts = "产物";
inline constexpr std::string_view diff_no_structural_change = "无结构化差异";

// Log lines.
inline constexpr std::string_view log_delete_failed = "failed to delete persisted agent session e={} id={}";
inline constexpr std::string_view log_gc_failed = "orphan agent session gc failed e={} id={}";
inline constexpr std::string_view log_gc_removed = "orphan agent session gc id={} path={}";

} // namespace tavrin::app::session_texts
