#pragma once
// Externalised tool outputs: a tool result longer than 8,192 bytes is kept whole in
// outputs/NAME.txt and its journal line carries a stub instead (store/output_stub.hpp
// spells the stub and NAME).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "llm/message.hpp"

namespace tavrin::store {
class StoreFolder;
}

namespace tavrin::persist {

// For each tool message of the journal copy whose text is over 8,192 bytes and not a
// stub already: puts the stub in its place as the whole content, with the text in
// outputs/NAME. A file that already holds exactly the text is left as it is; otherwise
// it is replaced atomically (NAME.tmp, flush, rename), so a failed or killed save never
// leaves a cut output. When NAME holds other bytes that the journal on disk still
// refers to, the text stays in the journal copy instead (a later save moves it out).
// The first failure stops and is returned.
Result<void> externalize_tool_outputs(const std::filesystem::path& session_folder,
                                      std::vector<llm::ChatMessage>& journal_copy);
Result<void> externalize_tool_outputs(const store::StoreFolder& session_folder,
                                      std::vector<llm::ChatMessage>& journal_copy);

// Deletes the regular ".txt" files of outputs/ that the journal names in no stub, and
// the ".txt.tmp" files an interrupted save left, and returns how many it deleted. Nothing is followed through a link: a linked outputs
// folder (or session folder) counts as absent and gives 0; linked entries are skipped.
// Journal lines the loader skips (not UTF-8, not a record) reference nothing. An
// unreadable journal or folder listing is an error and deletes nothing.
Result<std::size_t> prune_orphan_outputs(const std::filesystem::path& session_folder);

// Puts back the full text of every tool message whose text is a stub, from its file.
// A missing, unreadable, empty or non-UTF-8 file keeps the stub with a warning. Cannot
// fail.
void inline_external_outputs(const std::filesystem::path& session_folder, std::vector<llm::ChatMessage>& messages);

} // namespace tavrin::persist
