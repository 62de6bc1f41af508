#pragma once
// The texts of the chat turn (send_message): image checks, session restore, turn
// persistence and their log lines, shared by the code and its tests.

#include <cstddef>
#include <string_view>

namespace tavrin::app::chat_texts {

// Image checks.
inline constexpr std::size_t max_images = 9;
inline constexpr std::size_t min_image_bytes = 11;
inline constexpr std::size_t max_image_bytes = 6'000'000;
inline constexpr std::string_view image_prefix = "data:image/";
inline constexpr std::string_view too_many_images = "单条消息最多 9 张图片。";
inline constexpr std::string_view bad_image = "图片数据不合法（需 data:image/ 前缀且不超过 6MB）。";
inline constexpr std::string_view model_without_vision =
    "当前模型不支持图片输入。可在模型设置中启用本地视觉描述（Ollama qwen3-vl 等）。";

// Ways of the turn this build does not have yet.
inline constexpr std::string_view vision_not_ready = "local vision description is not available in this build yet";
inline constexpr std::string_view plan_mode_not_ready = "plan mode is not available in this build yet";

// Same-turn test: image URLs agree when their first this many bytes do.
inline constexpr std::size_t same_picture_prefix = 32;

// Log lines (target tavrin_desktop::commands).
inline constexpr std::string_view log_recording = "skill recording mode active for turn";
inline constexpr std::string_view log_from_memory = "agent session from memory id={}";
inline constexpr std::string_view log_checkpoint_fallback = "agent session restored from checkpoint fallback id={}";
inline constexpr std::string_view log_from_disk = "agent session from disk id={} epoch={}";
inline constexpr std::string_view log_rebuilt = "agent session rebuilt from UI history (degraded) id={}";
inline constexpr std::string_view log_resuming = "resuming agent session without re-appending user turn resume={}";
inline constexpr std::string_view log_skip_persist = "skip persist: invalid session id chat_id={}";
inline constexpr std::string_view log_commit_failed = "checkpoint commit failed e={} chat_id={}";
inline constexpr std::string_view log_persist_failed = "agent session persist failed e={} chat_id={}";
inline constexpr std::string_view log_persisted = "agent session persisted chat_id={} msgs={} epoch={}";

} // namespace tavrin::app::chat_texts
