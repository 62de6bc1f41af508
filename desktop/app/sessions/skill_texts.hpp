#pragma once
// The texts of the skill commands, shared by the code and its tests.

#include <string_view>

namespace tavrin::app::skill_texts {

inline constexpr std::string_view skill_file = "SKILL.md";
inline constexpr std::string_view scope_workspace = "workspace";
inline constexpr std::string_view scope_user = "user";

inline constexpr std::string_view export_title = "选择导出位置";
inline constexpr std::string_view skill_not_found = "未找到 Skill：{}";
inline constexpr std::string_view export_cancelled = "已取消";
inline constexpr std::string_view target_exists = "目标位置已存在同名目录：{}";
inline constexpr std::string_view export_failed = "导出失败：{}";
inline constexpr std::string_view unsupported_entry = "{}: not a regular file, folder or link";

} // namespace tavrin::app::skill_texts
