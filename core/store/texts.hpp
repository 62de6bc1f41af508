#pragma once
// The names and fixed texts of the work directory's store that more than the session
// store reads: where sessions live, the journal's file name, the externalised outputs.

#include <cstddef>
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
