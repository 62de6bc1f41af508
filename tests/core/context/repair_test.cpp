/*
 * Checks the repair that makes a message list acceptable again after cutting: the calls of an
 * assistant message must be followed by one answer per call, in call order. Neighbouring assistant
 * messages are merged first, then answers are matched to calls by id, gaps are filled with stubs
 * and answers without a call are dropped. The table compares the whole list, the returned change
 * flag and the logged warning; the second test covers content parts and repeated runs.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "context/context_repair.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Role;

ChatMessage user(std::string t)
{
    return ChatMessage::text(Role::user, std::move(t));
}
// empty_list makes a message whose call list is present but empty, which differs from one without
// a list. The repair must keep that difference.
ChatMessage asst(std::string t, std::vector<std::string> ids = {}, bool empty_list = false)
{
    ChatMessage m = ChatMessage::text(Role::assistant, std::move(t));
    if (!ids.empty() || empty_list) {
        m.tool_calls.emplace();
        for (auto& id : ids)
            m.tool_calls->push_back(llm::ToolCall{id, "function", {"f", "{}"}});
    }
    return m;
}
// The id is optional so that an answer without any id can be built; such an answer can match no
// call and is dropped.
ChatMessage tool(std::optional<std::string> id, std::string t)
{
    ChatMessage m = ChatMessage::text(Role::tool, std::move(t));
    m.tool_call_id = std::move(id);
    return m;
}
ChatMessage stub(std::string id)
{
    return tool(std::move(id), "[tool result unavailable]");
}

TEST(RepairToolCallBlocks, Table)
{
    struct Case {
        const char* name;
        std::vector<ChatMessage> in;
        std::vector<ChatMessage> out;
        std::optional<std::string> warning; // the fields of the warning, when one is logged
    };
    // The warning goes by distinct ids, not by messages. Two answers to the same call, swapped
    // answers or a repeated call id change the list without a warning, while an unknown id is
    // reported although nothing is missing. An answer is used once: with the call ids a and a, the
    // first call takes the last answer given and the second gets a stub.
    const std::vector<Case> cases = {
        {"empty", {}, {}, std::nullopt},
        {"in shape",
         {user("u"), asst("", {"a", "b"}), tool("a", "A"), tool("b", "B"), asst("t"), user("v"), asst("", {}, true)},
         {user("u"), asst("", {"a", "b"}), tool("a", "A"), tool("b", "B"), asst("t"), user("v"), asst("", {}, true)},
         std::nullopt},
        {"one message", {tool("a", "x")}, {}, std::nullopt},
        {"missing result gets a stub",
         {asst("", {"a", "b"}), tool("b", "B")},
         {asst("", {"a", "b"}), stub("a"), tool("b", "B")},
         "expected=2 got=1 missing=1"},
        {"results put in call order",
         {asst("", {"a", "b"}), tool("b", "B"), tool("a", "A"), user("u")},
         {asst("", {"a", "b"}), tool("a", "A"), tool("b", "B"), user("u")},
         std::nullopt},
        {"unknown id dropped",
         {asst("", {"a"}), tool("a", "A"), tool("z", "Z")},
         {asst("", {"a"}), tool("a", "A")},
         "expected=1 got=2 missing=0"},
        {"later answer wins",
         {asst("", {"a"}), tool("a", "A1"), tool("a", "A2")},
         {asst("", {"a"}), tool("a", "A2")},
         std::nullopt},
        {"duplicate call ids: second gets a stub",
         {asst("", {"a", "a"}), tool("a", "A")},
         {asst("", {"a", "a"}), tool("a", "A"), stub("a")},
         std::nullopt},
        {"duplicate call ids answered twice: one answer kept",
         {asst("", {"a", "a"}), tool("a", "A1"), tool("a", "A2")},
         {asst("", {"a", "a"}), tool("a", "A2"), stub("a")},
         std::nullopt},
        {"orphans dropped",
         {tool("a", "x"), user("u"), tool("b", "y"), asst("", {"c"}), tool(std::nullopt, "no id"), tool("c", "C")},
         {user("u"), asst("", {"c"}), tool("c", "C")},
         std::nullopt},
        {"calls at the end get stubs",
         {user("u"), asst("", {"a", "b"})},
         {user("u"), asst("", {"a", "b"}), stub("a"), stub("b")},
         "expected=2 got=0 missing=2"},
        {"empty call list kept, tools after it dropped",
         {asst("t", {}, true), tool("a", "A")},
         {asst("t", {}, true)},
         std::nullopt},
        {"assistant runs merged",
         {asst("A", {"a"}), asst("B", {"b"}), tool("a", "RA"), tool("b", "RB")},
         {asst("A\nB", {"a", "b"}), tool("a", "RA"), tool("b", "RB")},
         std::nullopt},
        {"empty follower merges to nothing", {asst("text"), asst("")}, {asst("text")}, std::nullopt},
        {"merge happens before orphans go",
         {asst("x"), tool("a", "o"), asst("y")},
         {asst("x"), asst("y")},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChatMessage> list = c.in;
        log::Capture capture;
        const bool changed = repair_tool_call_blocks(list);
        EXPECT_EQ(list, c.out);
        // The flag must be true exactly when the list differs, so a list already in shape, or an
        // empty one, reports no change.
        EXPECT_EQ(changed, c.out != c.in);
        if (c.warning)
            EXPECT_TRUE(capture.contains("repairing incomplete tool_calls block with stubs " + *c.warning));
        else
            EXPECT_FALSE(capture.contains("repairing"));
    }
}

TEST(RepairToolCallBlocks, MergeKeepsFirstPartsAndTextIntoFirstTextPart)
{
    ChatMessage first;
    first.role = Role::assistant;
    first.content = llm::Content::parts({llm::ContentPart::image("data:image/png;base64,AA")});
    ChatMessage second;
    second.role = Role::assistant;
    second.content = llm::Content::parts({llm::ContentPart::text("B"), llm::ContentPart::image("data:x")});
    // The follower brings an image and an id that must both be lost, and a text that must survive.
    second.tool_call_id = "dropped";
    std::vector<ChatMessage> list = {first, second};
    repair_tool_call_blocks(list);
    ASSERT_EQ(list.size(), 1u);
    ChatMessage expected = first;
    // The first message has no text part to extend, so the text of the second becomes a new part
    // in front of the image. The image "data:x" is not carried over.
    expected.content =
        llm::Content::parts({llm::ContentPart::text("B"), llm::ContentPart::image("data:image/png;base64,AA")});
    EXPECT_EQ(list[0], expected);

    // A second run of the repair settles what the first left adjacent.
    std::vector<ChatMessage> twice = {asst("x"), tool("a", "o"), asst("y")};
    repair_tool_call_blocks(twice);
    repair_tool_call_blocks(twice);
    EXPECT_EQ(twice, (std::vector<ChatMessage>{asst("x\ny")}));
}

} // namespace
} // namespace tavrin::agent
