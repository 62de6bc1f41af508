#pragma once
// The texts of the chat turn (send_message): image checks, session restore, turn
// persistence and their log lines, shared by the code and its tests.

#include <cstddef>
#include <cstdint>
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

// Pictures described for a model without vision.
inline constexpr std::string_view one_picture_label = "[图片描述：";
inline constexpr std::string_view numbered_picture_label = "[图片描述 {}："; // numbered from 1
inline constexpr std::string_view undescribed_picture = "[图片]]";
inline constexpr std::string_view vision_notice = "本地视觉描述失败，已降级发送："; // the first reason follows
inline constexpr std::string_view notice_type = "notice";
inline constexpr std::string_view log_described = "local vision described image desc_len={}";
inline constexpr std::string_view log_vision_degraded = "local vision describe degraded reason={}";

// Plan mode.
inline constexpr std::string_view plan_id = "plan-{}-{}"; // milliseconds since 1970, and modulo below
inline constexpr std::uint64_t plan_id_modulus = 9973;
inline constexpr std::string_view fallback_plan_title = "执行计划";
inline constexpr std::string_view approved_plan_prefix = "已批准执行计划：\n\n"; // the rendered plan follows
inline constexpr std::string_view plan_step_instruction =
    "Execute ONLY step {0}/{1} of the approved plan. Do not start later steps.\nStep {0}: {2}\n"
    "When this step is complete, stop and briefly state what you did for this step only.";
inline constexpr std::string_view plan_summary_instruction =
    "All plan steps were executed in order. Give a brief final summary: what changed, what was verified, and any "
    "remaining risks. Do not start a new large tool campaign.";
inline constexpr std::string_view plan_rejected_response = "计划已拒绝，未执行。";
inline constexpr std::string_view done_type = "done";
// Iteration limits of a plan's runs: max_iterations clamped into these ranges.
inline constexpr std::uint64_t plan_step_iterations_min = 4, plan_step_iterations_max = 12;
inline constexpr std::uint64_t plan_summary_iterations_min = 3, plan_summary_iterations_max = 6;
inline constexpr std::string_view log_empty_plan = "plan mode produced empty plan; using single-step fallback";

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
inline constexpr std::string_view no_work_dir_to_persist = "no work directory to persist into";
inline constexpr std::string_view log_persist_failed = "agent session persist failed e={} chat_id={}";
inline constexpr std::string_view log_store_left_alone =
    "agent session folder left alone: what it holds could not be read nor kept id={}";
inline constexpr std::string_view log_persisted = "agent session persisted chat_id={} msgs={} epoch={}";

} // namespace tavrin::app::chat_texts
