#pragma once
// The texts of the work-directory commands, shared by the code and its tests.

#include <string_view>

namespace tavrin::app::texts {

inline constexpr std::string_view dir_missing = "目录不存在: {}";
inline constexpr std::string_view not_a_dir = "不是目录: {}";
inline constexpr std::string_view open_folder_failed = "无法打开文件夹: {}";
inline constexpr std::string_view browse_title = "选择项目工作目录";
inline constexpr std::string_view log_work_dir_changed = "work directory changed path={}";
inline constexpr std::string_view log_persist_load_failed = "failed to load config for work_dir persist error={}";
inline constexpr std::string_view log_persist_failed = "failed to persist work_dir error={}";

} // namespace tavrin::app::texts
