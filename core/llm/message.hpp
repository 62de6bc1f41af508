#pragma once
// The one message record of a conversation, used by the turn loop, the request writer
// and the message journal alike, with its single written JSON form and its strict read
// form. All values are plain owned data: a copy shares nothing with its source, and
// every function here is pure and safe to call from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::llm {

enum class Role { system, user, assistant, tool };

// "system", "user", "assistant", "tool".
std::string_view role_name(Role role);

struct ImageUrl {
    std::string url;
    bool operator==(const ImageUrl&) const = default;
};

struct ContentPart {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct ImageUrl {
        llm::ImageUrl image_url;
        bool operator==(const ImageUrl&) const = default;
    };

    std::variant<Text, ImageUrl> kind;

    static ContentPart text(std::string text) { return {Text{std::move(text)}}; }
    static ContentPart image(std::string url) { return {ImageUrl{llm::ImageUrl{std::move(url)}}}; }

    [[nodiscard]] const Text* as_text() const { return std::get_if<Text>(&kind); }
    [[nodiscard]] Text* as_text() { return std::get_if<Text>(&kind); }
    [[nodiscard]] const ImageUrl* as_image() const { return std::get_if<ImageUrl>(&kind); }

    bool operator==(const ContentPart&) const = default;
};

// Either one text (possibly empty) or a list of parts. Default: the empty text.
struct Content {
    std::variant<std::string, std::vector<ContentPart>> value;

    Content() = default;
    static Content text(std::string text) { return Content(std::move(text)); }
    static Content parts(std::vector<ContentPart> parts) { return Content(std::move(parts)); }

    [[nodiscard]] bool is_text() const { return value.index() == 0; }
    // The text form's string, or null for the parts form.
    [[nodiscard]] const std::string* as_text() const { return std::get_if<std::string>(&value); }
    // The parts form's list, or null for the text form.
    [[nodiscard]] const std::vector<ContentPart>* as_parts() const
    {
        return std::get_if<std::vector<ContentPart>>(&value);
    }
    [[nodiscard]] std::vector<ContentPart>* as_parts() { return std::get_if<std::vector<ContentPart>>(&value); }

    bool operator==(const Content&) const = default;

private:
    explicit Content(std::string t) : value(std::move(t)) {}
    explicit Content(std::vector<ContentPart> p) : value(std::move(p)) {}
};

struct FunctionCall {
    std::string name;
    std::string arguments; // JSON text exactly as the model wrote it; never parsed here
    bool operator==(const FunctionCall&) const = default;
};

struct ToolCall {
    std::string id;
    std::string type = "function";
    FunctionCall function;
    bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
    Role role = Role::user;
    Content content;
    std::optional<std::vector<ToolCall>> tool_calls; // absent differs from empty
    std::optional<std::string> tool_call_id;

    // A message with plain text content and no tool calls.
    static ChatMessage text(Role role, std::string text, std::optional<std::string> tool_call_id = std::nullopt)
    {
        return ChatMessage{role, Content::text(std::move(text)), std::nullopt, std::move(tool_call_id)};
    }

    bool operator==(const ChatMessage&) const = default;
};

// The fixed text for a "content" value that is neither a string nor an array of parts.
inline constexpr std::string_view content_variant_error = "data did not match any variant of untagged enum Content";

// ---- written form ---------------------------------------------------------------

// The message's JSON object: "role", "content", then "tool_calls" and "tool_call_id"
// when present. dump_json() of it gives the compact form.
Json chat_message_json(const ChatMessage& message);
Json content_json(const Content& content);
Json tool_call_json(const ToolCall& call);

// Appends the message's keys, in their order, to an object that already holds keys of
// its own (the journal puts its time stamp first).
void append_chat_message_fields(Json& object, const ChatMessage& message);

// Compact JSON text of the message.
std::string serialize_chat_message(const ChatMessage& message);

// ---- read form ------------------------------------------------------------------

// Reads a message from the entries of a JSON object; keys that are not message keys
// are ignored at every level. Errors carry the JSON reader's message.
Result<ChatMessage> deserialize_chat_message(const Json& object);

// parse_json (duplicate keys fail at any depth) followed by deserialize_chat_message.
Result<ChatMessage> parse_chat_message(std::string_view text);

// ---- operations on content ------------------------------------------------------

// The text form's string, else the first text part's text, else "". Borrowed from `content`.
std::string_view first_text(const Content& content);

// The text to change in place: the text form's string, else the first text part's text,
// after an empty text part was put at the front when the list held none.
std::string& text_mut(Content& content);

// The content of a user message with attached images: a text part (when the text is not
// empty), then one image part per data:image/ URL; other URLs are dropped with a
// warning. The empty text form when nothing is left.
Content user_content_with_images(std::string_view text, const std::vector<std::string>& image_urls);

// The text's lines rejoined with "\n", without the image-description lines, trimmed.
std::string normalize_line_breaks(std::string_view text);

} // namespace tavrin::llm

namespace tavrin {

template<>
struct JsonRead<llm::Role> {
    static Result<llm::Role> read(const Json& v);
};
template<>
struct JsonRead<llm::ImageUrl> {
    static Result<llm::ImageUrl> read(const Json& v);
};
template<>
struct JsonRead<llm::ContentPart> {
    static Result<llm::ContentPart> read(const Json& v);
};
template<>
struct JsonRead<llm::Content> {
    static Result<llm::Content> read(const Json& v);
};
template<>
struct JsonRead<llm::FunctionCall> {
    static Result<llm::FunctionCall> read(const Json& v);
};
template<>
struct JsonRead<llm::ToolCall> {
    static Result<llm::ToolCall> read(const Json& v);
};
template<>
struct JsonRead<llm::ChatMessage> {
    static Result<llm::ChatMessage> read(const Json& v);
};

} // namespace tavrin
