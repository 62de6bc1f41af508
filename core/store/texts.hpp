#pragma once
// The names and fixed texts of the work directory's store that more than the session
// store reads: where sessions live, the journal's file name, the externalised outputs.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::store {

// ---- layout under the work directory ------------------------------------------------
inline constexpr std::string_view app_folder = ".tavrin";
inline constexpr std::string_view sessions_folder = "sessions";
inline constexpr std::string_view journal_file = "messages.jsonl";
inline constexpr std::string_view outputs_folder = "outputs";
inline constexpr std::string_view temp_suffix = ".tmp";

// The error of an entry that stands where a file is read or written but is none (a
// FIFO, a socket, a device): it is treated as damage, never opened for its content.
inline constexpr std::string_view not_regular_file = "not a regular file";

// Size bounds far above anything the store writes: a file past them (a sparse file, a
// file grown by something else) is refused before memory is taken for it. Files read
// whole (manifest, layers, checkpoints, outputs) are small; the journal is streamed.
inline constexpr std::uint64_t max_whole_file_bytes = std::uint64_t(256) << 20;
inline constexpr std::uint64_t max_journal_bytes = std::uint64_t(1) << 30;
inline constexpr std::string_view err_file_too_large = "file too large: {} bytes (at most {})";

// ---- journal ------------------------------------------------------------------------
// The content of a message whose parts were all images.
inline constexpr std::string_view images_only_text = "[图片]";

// ---- externalised outputs -----------------------------------------------------------
inline constexpr std::size_t stub_preview_chars = 480;
inline constexpr std::size_t output_stem_max_bytes = 96;
inline constexpr std::string_view stub_prefix = "[external:outputs/";
inline constexpr std::string_view stub_ellipsis = "\u2026";
inline constexpr std::string_view output_suffix = ".txt";
inline constexpr std::string_view output_stem_without_id = "tool";

} // namespace tavrin::store
