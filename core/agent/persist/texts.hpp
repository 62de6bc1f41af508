#pragma once
// The session store's own texts: folder and file names, fixed content and log lines.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::persist {

inline constexpr std::string_view log_target = "tavrin::agent::persist";

// ---- layout under the work directory ----------------------------------------------
inline constexpr std::string_view app_folder = ".tavrin";
inline constexpr std::string_view sessions_folder = "sessions";
inline constexpr std::string_view manifest_file = "manifest.json";
inline constexpr std::string_view journal_file = "messages.jsonl";
inline constexpr std::string_view layers_file = "layers.json";
inline constexpr std::string_view outputs_folder = "outputs";
inline constexpr std::string_view checkpoints_folder = "checkpoints";
inline constexpr std::string_view temp_suffix = ".tmp";

inline constexpr std::size_t max_session_id_bytes = 128;

// ---- manifest -----------------------------------------------------------------------
inline constexpr std::uint32_t manifest_version = 1;
inline constexpr std::string_view degraded_checkpoint_fallback = "checkpoint_fallback";
inline constexpr std::string_view degraded_manual_rollback_prefix = "manual_rollback_to_";

// ---- journal ------------------------------------------------------------------------
// The content of a message whose parts were all images.
inline constexpr std::string_view images_only_text = "[图片]";

// ---- externalised outputs -----------------------------------------------------------
inline constexpr std::size_t inline_output_limit = 8192; // bytes kept in the journal line
inline constexpr std::size_t stub_preview_chars = 480;
inline constexpr std::size_t output_stem_max_bytes = 96;
inline constexpr std::string_view stub_prefix = "[external:outputs/";
inline constexpr std::string_view stub_ellipsis = "\u2026";
inline constexpr std::string_view output_suffix = ".txt";
inline constexpr std::string_view output_stem_without_id = "tool";

// The error of a file whose bytes are not UTF-8 text.
inline constexpr std::string_view invalid_utf8_error = "stream did not contain valid UTF-8";

// ---- layers file --------------------------------------------------------------------
inline constexpr std::uint32_t layers_version = 1;

// ---- log lines ----------------------------------------------------------------------
inline constexpr std::string_view log_layers_write_failed = "layers.json write failed; messages still authoritative";
inline constexpr std::string_view log_prune_after_save_failed = "orphan outputs prune after save failed";
inline constexpr std::string_view log_prune_one_failed = "failed to prune orphan output";
inline constexpr std::string_view log_layers_unreadable = "layers.json unreadable";
inline constexpr std::string_view log_layers_corrupt = "layers.json corrupt";
inline constexpr std::string_view log_missing_output = "missing external tool output; keeping stub";

} // namespace tavrin::persist
