/*
 * Sends prompts to the platform and submits stored ones to the gallery, then picks the expected
 * members out of a loosely typed reply. Both calls log, post through the client and read texts
 * with string_member, so an odd reply yields defaults while a failed request is returned as an
 * error.
 */
#include "hosted/prompts.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "hosted/texts.hpp"
#include "hosted/url_encode.hpp"

namespace tavrin::hosted {

namespace {

constexpr std::string_view prompt_prefix = "prompt:";

// The fallback covers three cases alike: data is no object, the key is missing, or its value is
// not a string.
std::string string_member(const Json& data, std::string_view key, std::string fallback = {})
{
    if (!data.is_object())
        return fallback;
    auto it = data.find(key);
    if (it == data.end() || !it->is_string())
        return fallback;
    return it->get<std::string>();
}

} // namespace

Json to_json(const CreatedPrompt& prompt)
{
    Json out = Json::object();
    out["id"] = prompt.id;
    out["title"] = prompt.title;
    return out;
}

Json to_json(const ExploreSubmission& submission)
{
    Json out = Json::object();
    out["system_prompt_id"] = submission.system_prompt_id;
    out["slug"] = submission.slug;
    out["status"] = submission.status;
    out["already_submitted"] = submission.already_submitted;
    return out;
}

Result<CreatedPrompt> create_prompt(const PlatformClient& client, std::string_view title, std::string_view content,
                                    const std::optional<std::string>& description,
                                    const std::optional<std::vector<std::string>>& tags)
{
    log::get(texts::log_target)->info("mcp create_prompt title={}", title);
    Json body = Json::object(); // the client writes its keys in ascending order
    body["title"] = std::string(title);
    body["content"] = std::string(content);
    body["harvest_source"] = std::string(texts::harvest_source);
    // Absent options leave their key out instead of sending null. A tag list that is given but
    // empty is still sent, as [].
    if (description)
        body["description"] = *description;
    if (tags)
        body["tags"] = *tags;
    Json data = TRY(client.post_data<Json>(texts::prompts_path, body));
    return CreatedPrompt{string_member(data, "id"), string_member(data, "title", std::string(title))};
}

// White space is trimmed once, before the prefixes go: " prompt:prompt:ab" becomes "ab", but
// "prompt: ab" keeps the space in front of "ab". The match is case-sensitive.
std::string strip_prompt_prefix(std::string_view id)
{
    std::string_view rest = utf8::trim_white_space(id);
    while (rest.starts_with(prompt_prefix))
        rest.remove_prefix(prompt_prefix.size());
    return std::string(rest);
}

Result<ExploreSubmission> submit_explore(const PlatformClient& client, std::string_view id)
{
    std::string stripped = strip_prompt_prefix(id);
    log::get(texts::log_target)->info("mcp submit_explore id={}", stripped);
    // An id with a dot segment fails here, before any request is made, though the log line above
    // has already been written.
    std::string segment = TRY(path_segment(stripped));
    std::string path = fmt::format(fmt::runtime(texts::submit_explore_path), segment);
    Json data = TRY(client.post_data<Json>(path, Json::object()));
    ExploreSubmission out;
    out.system_prompt_id = string_member(data, "system_prompt_id");
    out.slug = string_member(data, "slug");
    out.status = string_member(data, "status");
    // A missing or non-boolean flag leaves the member at its default, false.
    if (data.is_object())
        if (auto flag = data.find("already_submitted"); flag != data.end() && flag->is_boolean())
            out.already_submitted = flag->get<bool>();
    return out;
}

} // namespace tavrin::hosted
