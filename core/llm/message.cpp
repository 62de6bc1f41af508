/*
 * Converts chat messages to and from JSON and edits their content. Writing goes from the message
 * down through content, parts and tool calls; reading mirrors it with one JsonRead specialisation
 * per type, which checks the JSON type and hands nested values on to the next. Required fields and
 * types are enforced, and the first failure ends the read of the whole message. The remaining
 * functions work on content in memory, where callers need not care whether it is plain text or a
 * list of parts.
 */
#include "llm/message.hpp"

#include <array>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace tavrin::llm {

namespace {

constexpr std::string_view log_target = "tavrin::session";
constexpr std::string_view image_data_prefix = "data:image/";
// The opening shared by the image-description lines the chat command writes.
constexpr std::string_view description_prefix = "[图片描述";

// The order must match the enumerators of Role: role_name indexes with the enum value, and
// JsonRead<Role> turns the index back into a Role. A name out of place would be written and read
// as the wrong role.
constexpr std::array<std::string_view, 4> role_names = {"system", "user", "assistant", "tool"};

} // namespace

std::string_view role_name(Role role)
{
    return role_names[static_cast<size_t>(role)];
}

// ---- written form ---------------------------------------------------------------

Json content_json(const Content& content)
{
    if (const auto* text = content.as_text())
        return Json(*text);
    Json parts = Json::array();
    // Content holds one of two alternatives, so once as_text gave null the list is there to
    // dereference. An empty list is written as [].
    for (const auto& part : *content.as_parts()) {
        Json obj = Json::object();
        if (const auto* t = part.as_text()) {
            obj["type"] = "text";
            obj["text"] = t->text;
        } else {
            obj["type"] = "image_url";
            Json url = Json::object();
            url["url"] = part.as_image()->image_url.url;
            obj["image_url"] = std::move(url);
        }
        parts.push_back(std::move(obj));
    }
    return parts;
}

Json tool_call_json(const ToolCall& call)
{
    Json obj = Json::object();
    obj["id"] = call.id;
    obj["type"] = call.type;
    Json fn = Json::object();
    fn["name"] = call.function.name;
    // The arguments go out as a JSON string, not as a nested object, so the model's text is kept
    // even when it is not valid JSON.
    fn["arguments"] = call.function.arguments;
    obj["function"] = std::move(fn);
    return obj;
}

void append_chat_message_fields(Json& object, const ChatMessage& message)
{
    object["role"] = role_name(message.role);
    object["content"] = content_json(message.content);
    // Presence decides, not size: an empty list is written as [], an absent one leaves no key.
    if (message.tool_calls) {
        Json calls = Json::array();
        for (const auto& call : *message.tool_calls)
            calls.push_back(tool_call_json(call));
        object["tool_calls"] = std::move(calls);
    }
    if (message.tool_call_id)
        object["tool_call_id"] = *message.tool_call_id;
}

Json chat_message_json(const ChatMessage& message)
{
    Json obj = Json::object();
    append_chat_message_fields(obj, message);
    return obj;
}

std::string serialize_chat_message(const ChatMessage& message)
{
    return dump_json(chat_message_json(message));
}

// ---- read form ------------------------------------------------------------------

Result<ChatMessage> deserialize_chat_message(const Json& object)
{
    return read_json<ChatMessage>(object);
}

Result<ChatMessage> parse_chat_message(std::string_view text)
{
    Json value = TRY(parse_json(text));
    return deserialize_chat_message(value);
}

// ---- operations on content ------------------------------------------------------

std::string_view first_text(const Content& content)
{
    if (const auto* text = content.as_text())
        return *text;
    for (const auto& part : *content.as_parts())
        if (const auto* t = part.as_text())
            return t->text;
    return {};
}

std::string& text_mut(Content& content)
{
    if (auto* text = std::get_if<std::string>(&content.value))
        return *text;
    auto& parts = *content.as_parts();
    for (auto& part : parts)
        if (auto* t = part.as_text())
            return t->text;
    // With no text part, [image] becomes [text "", image]. The insertion moves the other parts, so
    // references into the list taken earlier no longer hold; the returned one holds until the list
    // changes again.
    parts.insert(parts.begin(), ContentPart::text(""));
    return parts.front().as_text()->text;
}

Content user_content_with_images(std::string_view text, const std::vector<std::string>& image_urls)
{
    std::vector<ContentPart> parts;
    if (!text.empty())
        parts.push_back(ContentPart::text(std::string(text)));
    for (const auto& url : image_urls) {
        // The prefix match is case-sensitive, and a rejected URL is logged by its length only.
        if (url.size() >= image_data_prefix.size() && url.starts_with(image_data_prefix))
            parts.push_back(ContentPart::image(url));
        else
            log::get(log_target)->warn("dropping non-data image url len={}", url.size());
    }
    // Text without a usable image still ends in the parts form, with one text part. The text form
    // is returned only when both are missing.
    if (parts.empty())
        return Content::text("");
    return Content::parts(std::move(parts));
}

std::string normalize_line_breaks(std::string_view text)
{
    std::string joined;
    joined.reserve(text.size());
    bool first = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line;
        if (nl == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, nl - pos);
            // Only a carriage return right before the line feed is dropped; a lone one inside a
            // line stays.
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            pos = nl + 1;
        }
        // Leading blanks are ignored for this test, but a line that is kept retains them.
        if (utf8::trim_white_space_start(line).starts_with(description_prefix))
            continue;
        // The separator is written before each kept line except the first, so a skipped line
        // leaves no gap: "a\r\n[图片描述 x]\r\nb" gives "a\nb". Blank lines in the middle are kept.
        if (!first)
            joined.push_back('\n');
        joined.append(line);
        first = false;
    }
    return std::string(utf8::trim_white_space(joined));
}

} // namespace tavrin::llm

namespace tavrin {

using namespace llm;

Result<Role> JsonRead<Role>::read(const Json& v)
{
    if (!v.is_string())
        return fail(invalid_type(v, "variant identifier"));
    const auto& name = v.get_ref<const std::string&>();
    for (size_t i = 0; i < role_names.size(); ++i)
        if (name == role_names[i])
            return static_cast<Role>(i);
    return failf("unknown variant `{}`, expected one of `system`, `user`, `assistant`, `tool`", name);
}

Result<ImageUrl> JsonRead<ImageUrl>::read(const Json& v)
{
    if (!v.is_object())
        return fail(invalid_type(v, "struct ImageUrl"));
    auto rec = TRY(Record::open(v, "ImageUrl", {"url"}));
    return ImageUrl{TRY(rec.req<std::string>("url"))};
}

Result<ContentPart> JsonRead<ContentPart>::read(const Json& v)
{
    if (!v.is_object())
        return fail(invalid_type(v, "internally tagged enum ContentPart"));
    // The tag is read by hand first because it decides which field the record must hold.
    auto tag = v.find("type");
    if (tag == v.end())
        return fail(missing_field("type"));
    if (!tag->is_string())
        return fail(invalid_type(*tag, "variant identifier"));
    const auto& type = tag->get_ref<const std::string&>();
    if (type == "text") {
        auto rec = TRY(Record::open(v, "Text", {"text"}));
        return ContentPart::text(TRY(rec.req<std::string>("text")));
    }
    if (type == "image_url") {
        auto rec = TRY(Record::open(v, "ImageUrl", {"image_url"}));
        return ContentPart{ContentPart::ImageUrl{TRY(rec.req<ImageUrl>("image_url"))}};
    }
    return failf("unknown variant `{}`, expected `text` or `image_url`", type);
}

Result<Content> JsonRead<Content>::read(const Json& v)
{
    if (v.is_string())
        return Content::text(v.get<std::string>());
    if (v.is_array()) {
        std::vector<ContentPart> parts;
        parts.reserve(v.size());
        for (const auto& e : v) {
            auto part = read_json<ContentPart>(e);
            // The part's own error is replaced by the fixed text: one bad part fails the whole
            // list, and the caller does not learn which one it was.
            if (!part)
                return fail(std::string(content_variant_error));
            parts.push_back(std::move(*part));
        }
        return Content::parts(std::move(parts));
    }
    return fail(std::string(content_variant_error));
}

Result<FunctionCall> JsonRead<FunctionCall>::read(const Json& v)
{
    if (!v.is_object())
        return fail(invalid_type(v, "struct FunctionCall"));
    auto rec = TRY(Record::open(v, "FunctionCall", {"name", "arguments"}));
    // Locals first: a TRY inside the braces would leak the name when "arguments" fails.
    auto name = TRY(rec.req<std::string>("name"));
    auto arguments = TRY(rec.req<std::string>("arguments"));
    return FunctionCall{std::move(name), std::move(arguments)};
}

Result<ToolCall> JsonRead<ToolCall>::read(const Json& v)
{
    if (!v.is_object())
        return fail(invalid_type(v, "struct ToolCall"));
    auto rec = TRY(Record::open(v, "ToolCall", {"id", "type", "function"}));
    // Fields are assigned one at a time to a finished object, so an early return destroys whatever
    // was already read. `type` is required here; the member's default "function" does not stand in
    // for a missing one.
    ToolCall call;
    call.id = TRY(rec.req<std::string>("id"));
    call.type = TRY(rec.req<std::string>("type"));
    call.function = TRY(rec.req<FunctionCall>("function"));
    return call;
}

Result<ChatMessage> JsonRead<ChatMessage>::read(const Json& v)
{
    if (!v.is_object())
        return fail(invalid_type(v, "struct ChatMessage"));
    auto rec = TRY(Record::open(v, "ChatMessage", {"role", "content", "tool_calls", "tool_call_id"}));
    ChatMessage msg;
    // Fields are read in this order, so with several bad ones the error is that of the first: a
    // bad role hides bad content.
    msg.role = TRY(rec.req<Role>("role"));
    msg.content = TRY(rec.req<Content>("content"));
    msg.tool_calls = TRY(rec.opt<std::vector<ToolCall>>("tool_calls"));
    msg.tool_call_id = TRY(rec.opt<std::string>("tool_call_id"));
    return msg;
}

} // namespace tavrin
