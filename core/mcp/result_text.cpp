/*
 * Flattens the content items of a tool call into one text, a line per item boundary: text items go
 * in verbatim, others as their type and remaining fields in JSON.
 */
#include <fmt/format.h>

#include "base/json.hpp"
#include "mcp/client.hpp"
#include "mcp/texts.hpp"

namespace tavrin::mcp {

namespace {

std::string type_of(const Json& item)
{
    if (!item.is_object())
        return "unknown";
    auto t = item.find("type");
    return t != item.end() && t->is_string() ? t->get<std::string>() : "unknown";
}

// "[image] {"data":"…","mimeType":"image/png"}": the kind, then the other fields.
std::string render_item(const Json& item)
{
    Json fields = sorted_keys(item);
    std::string kind = type_of(item);
    // Only an object has keys to erase; anything else is dumped whole behind "[unknown]".
    if (fields.is_object())
        fields.erase("type");
    return fmt::format("[{}] {}", kind, dump_json(fields));
}

} // namespace

std::string mcp_result_text(const CallResult& result)
{
    // A failure without content still yields a sentence, so it cannot be mistaken for an empty
    // success.
    if (result.content.empty())
        return result.is_error ? texts::error_without_content : "";
    std::string out;
    for (size_t i = 0; i < result.content.size(); ++i) {
        if (i > 0)
            out.push_back('\n');
        const auto& item = result.content[i];
        auto text = item.is_object() ? item.find("text") : item.end();
        if (type_of(item) == "text" && text != item.end() && text->is_string())
            out += text->get<std::string>();
        else
            out += render_item(item);
    }
    return out;
}

} // namespace tavrin::mcp
