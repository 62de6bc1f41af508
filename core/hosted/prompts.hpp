#pragma once
// The prompt library calls: storing a prompt and submitting a stored one to the public
// explore gallery. Both log "mcp NAME" with one field at info level under the "tavrin::mcp" target
// before their request, and read the reply's "data" as free JSON: every id is taken only
// when it is a JSON string (anything else reads as the empty text, no record-id
// flattening), and a "data" that is no object gives empty members.
// Threads: any thread; each blocks for its request (bounded by the client).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "hosted/platform_client.hpp"

namespace tavrin::hosted {

struct CreatedPrompt {
    std::string id;    // "" when the reply has no string id
    std::string title; // the reply's string title, else the title sent

    bool operator==(const CreatedPrompt&) const = default;
};

struct ExploreSubmission {
    std::string system_prompt_id;
    std::string slug;
    std::string status;
    bool already_submitted = false; // only a JSON true counts

    bool operator==(const ExploreSubmission&) const = default;
};

// Members in declaration order.
Json to_json(const CreatedPrompt& prompt);
Json to_json(const ExploreSubmission& submission);

// POST /api/v1/prompts with {"content", "description" when given, "harvest_source":
// "tavrin", "tags" when given, "title"}. Title and content go as given: the command trims
// and cuts them. Logs "mcp create_prompt title={title}".
Result<CreatedPrompt> create_prompt(const PlatformClient& client, std::string_view title, std::string_view content,
                                    const std::optional<std::string>& description,
                                    const std::optional<std::vector<std::string>>& tags);

// The id as the platform's path wants it: trimmed, then every leading "prompt:" removed.
std::string strip_prompt_prefix(std::string_view id);

// POST {} to /api/v1/prompts/{strip_prompt_prefix(id), url-encoded}/submit-explore.
// Logs "mcp submit_explore id={stripped id}". An id that strips to nothing is the
// caller's to refuse; it would be sent as an empty path segment.
Result<ExploreSubmission> submit_explore(const PlatformClient& client, std::string_view id);

} // namespace tavrin::hosted
