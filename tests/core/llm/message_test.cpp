/*
 * Pins down the JSON form of chat messages and the helpers that build and edit message content.
 * Messages go through serialize_chat_message, are compared byte for byte, then come back through
 * parse_chat_message and must equal the original, so writer and reader are held to each other.
 * Hand-written JSON then shows that the reader takes more forms than the writer produces, and
 * which reason it gives when it refuses. The content tests work on values in memory: finding or
 * creating the text part, filtering image urls, and cleaning up line breaks.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "llm/message.hpp"

using namespace tavrin;
using namespace tavrin::llm;

namespace {

// The second call's arguments are JSON that already holds escaped quotes, so writing the message
// escapes them again: \" in the argument string becomes \\\" in the output. Its type is "custom",
// which shows that the type is carried through and not fixed to "function".
ChatMessage tool_call_message()
{
    // The empty text is still written as "content":"", not left out.
    ChatMessage m = ChatMessage::text(Role::assistant, "");
    m.tool_calls = std::vector<ToolCall>{
        {"call_1", "function", {"read_file", R"({"path":"a.txt"})"}},
        {"call_2", "custom", {"run_command", "{\"command\":\"ls \\\"x\\\"\"}"}},
    };
    return m;
}

} // namespace

TEST(ChatMessageJson, WrittenFormIsByteExact)
{
    struct Case {
        ChatMessage message;
        std::string_view expected;
    } cases[] = {
        {ChatMessage::text(Role::system, "be brief"), R"({"role":"system","content":"be brief"})"},
        {ChatMessage::text(Role::tool, "{\"success\":true}", "call_1"),
         R"({"role":"tool","content":"{\"success\":true}","tool_call_id":"call_1"})"},
        {ChatMessage{Role::user, user_content_with_images("look", {"data:image/png;base64,AA"}), {}, {}},
         R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}}]})"},
        {tool_call_message(),
         R"({"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}},{"id":"call_2","type":"custom","function":{"name":"run_command","arguments":"{\"command\":\"ls \\\"x\\\"\"}"}}]})"},
        {ChatMessage{Role::assistant, Content::text("x"), std::vector<ToolCall>{}, {}},
         R"({"role":"assistant","content":"x","tool_calls":[]})"},
        // Non-ASCII stays UTF-8; quote, backslash and control characters are escaped.
        {ChatMessage::text(Role::user, "中文 \"q\" \\ \n\t\x01\x7f/"),
         "{\"role\":\"user\",\"content\":\"中文 \\\"q\\\" \\\\ \\n\\t\\u0001\x7f/\"}"},
    };
    for (const auto& c : cases) {
        auto text = serialize_chat_message(c.message);
        EXPECT_EQ(text, c.expected);
        auto back = parse_chat_message(text);
        // Must be an ASSERT, because the next lines dereference the result.
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, c.message);
        // Writing the parsed message again must give the same bytes, so a stored message can be
        // read and rewritten without drifting.
        EXPECT_EQ(serialize_chat_message(*back), text);
    }
}

TEST(ChatMessageJson, JournalFieldsFollowOwnKeys)
{
    // The message fields are added to an object that already has a key, and that key must stay in
    // front. The order is insertion order: sorted keys would put "content" before "role" and "ts".
    Json line = Json::object();
    line["ts"] = 17;
    append_chat_message_fields(line, ChatMessage::text(Role::user, "hi"));
    EXPECT_EQ(dump_json(line), R"({"ts":17,"role":"user","content":"hi"})");
    // The whole line is read back without removing "ts" first; the reader skips keys it does not
    // know.
    auto back = deserialize_chat_message(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, ChatMessage::text(Role::user, "hi"));
}

TEST(ChatMessageJson, ReadFormAcceptsAndIgnores)
{
    // Extra keys at every level are ignored; null optional fields read as absent.
    auto m = parse_chat_message(
        R"({"x":1,"role":"assistant","content":[{"type":"image_url","image_url":{"url":"u","detail":"low"},"y":2},)"
        R"({"type":"text","text":"t","z":null}],"tool_calls":[{"id":"a","type":"other","function":{"name":"n",)"
        R"("arguments":"{}","extra":true},"index":0}],"tool_call_id":null})");
    ASSERT_TRUE(m.has_value()) << m.error().message;
    ASSERT_FALSE(m->content.is_text());
    // The image part comes first in the array, so this also shows that first_text skips parts that
    // are not text.
    EXPECT_EQ(first_text(m->content), "t");
    ASSERT_TRUE(m->tool_calls.has_value());
    // The call type is free text to the reader: "other" is kept, unlike an unknown role, which is
    // refused.
    EXPECT_EQ((*m->tool_calls)[0].type, "other");
    EXPECT_FALSE(m->tool_call_id.has_value());

    auto nulls = parse_chat_message(R"({"role":"user","content":"","tool_calls":null})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->tool_calls.has_value());
    // Null was read as absent, so the key disappears on writing instead of coming back as null.
    EXPECT_EQ(serialize_chat_message(*nulls), R"({"role":"user","content":""})");

    // Empty lists are values of their own: neither is turned into an absent field or an empty
    // string, and both are written back as [].
    auto empty_list = parse_chat_message(R"({"role":"user","content":[],"tool_calls":[]})");
    ASSERT_TRUE(empty_list.has_value());
    ASSERT_TRUE(empty_list->tool_calls.has_value());
    EXPECT_TRUE(empty_list->tool_calls->empty());
    EXPECT_EQ(serialize_chat_message(*empty_list), R"({"role":"user","content":[],"tool_calls":[]})");
}

TEST(ChatMessageJson, ReadFailuresNameTheProblem)
{
    // Every fault inside "content", from null to a part with a missing field, is reported with the
    // one text content_variant_error. Faults elsewhere keep their exact reason. Tags and roles are
    // case-sensitive ("Text" and "User" fail), and a repeated key is an error, not a case of the
    // last value winning.
    struct Case {
        std::string_view json;
        std::string_view error_part;
    } cases[] = {
        {R"({"role":"user"})", "missing field `content`"},
        {R"({"content":"x"})", "missing field `role`"},
        {R"({"role":"user","content":null})", content_variant_error},
        {R"({"role":"user","content":5})", content_variant_error},
        {R"({"role":"user","content":{"type":"text","text":"a"}})", content_variant_error},
        {R"({"role":"user","content":[{"type":"Text","text":"a"}]})", content_variant_error},
        {R"({"role":"user","content":[{"type":"text"}]})", content_variant_error},
        {R"({"role":"user","content":[{"type":"image_url","image_url":{}}]})", content_variant_error},
        {R"({"role":"User","content":"a"})",
         "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
        {R"({"role":"user","content":"a","role":"tool"})", "duplicate field `role`"},
        {R"({"role":"user","content":"a","tool_calls":[{"id":"a","type":"function","function":{"name":"n","name":"m","arguments":""}}]})",
         "duplicate field `name`"},
        // A name past the short-string buffer: reading it must not leak when the
        // arguments are missing (the leak checker of the sanitizer build sees it).
        {R"({"role":"user","content":"a","tool_calls":[{"id":"a","type":"function","function":{"name":"a_tool_name_beyond_the_short_string_buffer"}}]})",
         "missing field `arguments`"},
        {R"({"role":"user","content":"a","tool_calls":[{"id":1,"type":"function","function":{"name":"n","arguments":""}}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"role":"user","content":"a","tool_calls":{}})", "invalid type: map, expected a sequence"},
        {R"({"role":"user","content":"a","tool_call_id":3})", "invalid type: integer `3`, expected a string"},
        {R"(["user","a"])", "invalid type: sequence"},
    };
    for (const auto& c : cases) {
        auto m = parse_chat_message(c.json);
        ASSERT_FALSE(m.has_value()) << c.json;
        // Only a part of the message is compared, so the reader may add more around it, such as a
        // position.
        EXPECT_NE(m.error().message.find(c.error_part), std::string::npos) << c.json << " -> " << m.error().message;
    }
}

TEST(ChatMessageJson, PartReaderNamesKinds)
{
    // Read on its own, a part gives its precise reason; inside a whole message the same kind of
    // fault shows up as content_variant_error.
    auto bad = read_json<ContentPart>(Json::parse(R"({"type":"audio"})"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "unknown variant `audio`, expected `text` or `image_url`");
    auto untagged = read_json<ContentPart>(Json::parse(R"({"text":"a"})"));
    ASSERT_FALSE(untagged.has_value());
    EXPECT_EQ(untagged.error().message, "missing field `type`");
}

TEST(ContentOps, FirstTextAndTextMut)
{
    EXPECT_EQ(first_text(Content::text("plain")), "plain");
    Content mixed =
        Content::parts({ContentPart::image("data:image/a"), ContentPart::text("a"), ContentPart::text("b")});
    EXPECT_EQ(first_text(mixed), "a");
    EXPECT_EQ(first_text(Content::parts({ContentPart::image("data:image/a")})), "");
    // Having no text part is not an error: the result is empty, the same as for an empty text.
    EXPECT_EQ(first_text(Content::parts({})), "");

    Content plain = Content::text("x");
    // text_mut returns a reference into the content, so the append changes plain itself.
    text_mut(plain) += "y";
    EXPECT_EQ(plain, Content::text("xy"));

    // Works on a copy, so mixed keeps its value. Only the first text part is edited: "a" becomes
    // "a!" and "b" stays.
    Content second = mixed;
    text_mut(second) += "!";
    EXPECT_EQ(second,
              Content::parts({ContentPart::image("data:image/a"), ContentPart::text("a!"), ContentPart::text("b")}));

    Content image_only = Content::parts({ContentPart::image("data:image/a")});
    // With no text part to return, text_mut inserts an empty one in front of the image. The
    // reference points into image_only, so the assignment below shows up in the final comparison.
    std::string& fresh = text_mut(image_only);
    EXPECT_EQ(fresh, "");
    fresh = "note";
    EXPECT_EQ(image_only, Content::parts({ContentPart::text("note"), ContentPart::image("data:image/a")}));
}

TEST(ContentOps, UserContentWithImages)
{
    // Has to exist before the calls, since the later checks count the lines logged from here on.
    log::Capture capture;
    EXPECT_EQ(user_content_with_images("hi", {}), Content::parts({ContentPart::text("hi")}));
    // An empty text adds no part, and the bare prefix "data:image/" is enough for a url to be
    // kept.
    EXPECT_EQ(user_content_with_images("", {"data:image/"}), Content::parts({ContentPart::image("data:image/")}));
    EXPECT_TRUE(capture.lines().empty());

    std::string web = "https://example.invalid/cat.png";
    // The only image is dropped and the text is empty, so no part is left; the result is then
    // plain empty text, not an empty part list.
    EXPECT_EQ(user_content_with_images("", {web}), Content::text(""));
    EXPECT_EQ(user_content_with_images("t",
                                       {"DATA:IMAGE/png;base64,AA", "data:text/plain,hi", "data:image/jpeg;base64,B"}),
              Content::parts({ContentPart::text("t"), ContentPart::image("data:image/jpeg;base64,B")}));
    auto lines = capture.lines();
    // One line per dropped url: the web address, the upper-case DATA:IMAGE one (the prefix match
    // is case-sensitive) and the text/plain one.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].target, "tavrin::session");
    EXPECT_EQ(lines[0].level, log::Level::warn);
    // The log holds only the url's length, here 31, and not the url itself.
    EXPECT_EQ(lines[0].message, fmt::format("dropping non-data image url len={}", web.size()));
}

TEST(ContentOps, NormalizeLineBreaks)
{
    // \r\n becomes \n, but a lone \r stays. A line that starts with the marker after optional
    // white space, the wide U+3000 included, goes away together with its break; a marker later in
    // a line is kept. Trimming touches only the ends of the whole text, so inner blank lines and
    // the indent of "  second" survive, and it also covers U+00A0 and U+2028.
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"a\r\n  [图片描述：猫]\r\nb", "a\nb"},
        {"a\r\n\r\nb\r\n", "a\n\nb"},
        {"[图片描述 1]\n\t[图片描述：2]\n", ""},
        {"x [图片描述：猫]\ny", "x [图片描述：猫]\ny"},
        {"\u3000 [图片描述：猫]\nkeep", "keep"},
        {"  lead\n  second  \n\n", "lead\n  second"},
        {"\xc2\xa0trim both\xe2\x80\xa8", "trim both"},
        {"a\rb", "a\rb"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_line_breaks(c.in), c.out) << c.in;
}
