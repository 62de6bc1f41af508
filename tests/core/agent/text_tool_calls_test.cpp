/*
 * Checks how a finished model reply is sorted into a failure, an empty reply, an answer or tool
 * calls, including calls that the model wrote as plain text. Parameter order and unescaping are
 * tested alone first, since positional strings in such a call need both to become named JSON
 * arguments. The table then feeds whole outcomes to recover_text_tool_calls with the tools from
 * defs() and compares complete replies, so the text that remains matters as much as the calls.
 */
#include <gtest/gtest.h>

#include "agent/loop/text_tool_calls.hpp"

namespace tavrin::agent {
namespace {

using Calls = std::vector<GatheredToolCall>;

// write_file lists content first among its properties but requires path first, so a positional
// call lands correctly only if the required order is used. The last tool has neither a type nor a
// required list, so its q must be found from the properties alone.
std::vector<tools::ToolDefinition> defs()
{
    auto def = [](std::string name, const char* schema) {
        return tools::ToolDefinition{std::move(name), "d", parse_json(schema).value()};
    };
    return {
        def("read_file", R"({"type":"object","properties":{"path":{},"offset":{}},"required":["path"]})"),
        def("write_file", R"({"type":"object","properties":{"content":{},"path":{}},"required":["path","content"]})"),
        def("list_directory", R"({"type":"object","properties":{"path":{}}})"),
        def("no_params", R"({"type":"object"})"),
        def("搜索", R"({"properties":{"q":{}}})"),
    };
}

StreamOutcome text(std::string t)
{
    return StreamOutcome{std::move(t), {}, std::nullopt};
}

TEST(TextToolCalls, ParameterOrder)
{
    auto order = [](const char* schema) { return parameter_order(parse_json(schema).value()); };
    // Required names come first in their own order, and the non-string 3 is dropped. The other
    // properties follow sorted by name, not as written: b, a, then c, z.
    EXPECT_EQ(order(R"({"required":["b","a",3],"properties":{"z":{},"a":{},"c":{},"b":{}}})"),
              (std::vector<std::string>{"b", "a", "c", "z"}));
    EXPECT_EQ(order(R"({"properties":{"y":{},"x":{}}})"), (std::vector<std::string>{"x", "y"}));
    // A member of the wrong JSON type counts as absent, and a schema that is not an object gives
    // an empty list instead of an error.
    EXPECT_EQ(order(R"({"required":"path","properties":[]})"), std::vector<std::string>{});
    EXPECT_EQ(order(R"([1,2])"), std::vector<std::string>{});
}

TEST(TextToolCalls, Unescape)
{
    // The raw string holds a backslash and a letter as two characters; each such pair must come
    // out as one.
    EXPECT_EQ(unescape_call_text(R"(a\"b\nc\td\re\\f)"), "a\"b\nc\td\re\\f");
    // The double backslash goes last: an escaped backslash before n still makes a line feed.
    EXPECT_EQ(unescape_call_text(R"(x\\n)"), "x\\\n");
    EXPECT_EQ(unescape_call_text("plain"), "plain");
}

TEST(TextToolCalls, RecoveryTable)
{
    struct Case {
        const char* name;
        StreamOutcome outcome;
        ModelReply expected;
    };
    const Calls api = {{"call_1", "read_file", R"({"path":"x"})"}};
    // Ids count up in text order, and a call needs an exact tool name and a tool with at least one
    // parameter. The remaining text is trimmed, but blank-line runs collapse only when a call was
    // taken out: removing read_file("a") after "Look:" leaves five line feeds, which become two,
    // while the print("hi") row keeps its four.
    const std::vector<Case> cases = {
        {"error wins", StreamOutcome{"text", api, "boom"}, {ModelReply::Failed{"boom"}}},
        {"only reasoning", text("<think>plan\nmore</think>  "), {ModelReply::Empty{}}},
        {"thought markers", text("<|begin_of_thought|>x<|end_of_thought|> hi"), {ModelReply::Answer{"hi"}}},
        {"unclosed reasoning stays", text("<think>never closed"), {ModelReply::Answer{"<think>never closed"}}},
        {"api calls untouched, text not searched",
         StreamOutcome{"<think>t</think> before read_file(\"a.rs\")", api, std::nullopt},
         {ModelReply::ToolCalls{"before read_file(\"a.rs\")", api}}},
        {"single call",
         text("read_file(\"src/main.rs\")"),
         {ModelReply::ToolCalls{"", {{"call_text_0000", "read_file", R"({"path":"src/main.rs"})"}}}}},
        {"two strings, sorted keys, unescaped",
         text(R"(write_file( "a.txt" , "line1\nline2" ))"),
         {ModelReply::ToolCalls{"",
                                {{"call_text_0000", "write_file", R"({"content":"line1\nline2","path":"a.txt"})"}}}}},
        {"second string dropped for a one-parameter tool",
         text(R"(list_directory("src", "extra"))"),
         {ModelReply::ToolCalls{"", {{"call_text_0000", "list_directory", R"({"path":"src"})"}}}}},
        {"numbered ids, blank-line runs collapsed",
         text("Look:\n\n\n\nread_file(\"a\")\nthen list_directory(\"b\")\n\n\n\ndone"),
         {ModelReply::ToolCalls{"Look:\n\nthen \n\ndone",
                                {{"call_text_0000", "read_file", R"({"path":"a"})"},
                                 {"call_text_0001", "list_directory", R"({"path":"b"})"}}}}},
        {"unknown name stays in the answer, runs untouched",
         text("use print(\"hi\")\n\n\n\nok"),
         {ModelReply::Answer{"use print(\"hi\")\n\n\n\nok"}}},
        {"unknown kept beside a known call",
         text("print(\"x\") read_file(\"y\")"),
         {ModelReply::ToolCalls{"print(\"x\")", {{"call_text_0000", "read_file", R"({"path":"y"})"}}}}},
        {"names are case-sensitive", text("Read_File(\"y\")"), {ModelReply::Answer{"Read_File(\"y\")"}}},
        {"tool without parameters is skipped", text("no_params(\"y\")"), {ModelReply::Answer{"no_params(\"y\")"}}},
        {"repeated call text removed everywhere",
         text("read_file(\"a\") and read_file(\"a\")"),
         {ModelReply::ToolCalls{"and",
                                {{"call_text_0000", "read_file", R"({"path":"a"})"},
                                 {"call_text_0001", "read_file", R"({"path":"a"})"}}}}},
        {"unicode name and spaces",
         text("搜索\u3000(\u00a0\"缓存\"\u3000)"),
         {ModelReply::ToolCalls{"", {{"call_text_0000", "搜索", R"({"q":"缓存"})"}}}}},
        {"quote escaped inside",
         text(R"(read_file("a \"b\" c"))"),
         {ModelReply::ToolCalls{"", {{"call_text_0000", "read_file", R"({"path":"a \"b\" c"})"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recover_text_tool_calls(c.outcome, defs()), c.expected);
    }
    // The surrounding spaces are still trimmed when there are no tools to match.
    EXPECT_EQ(recover_text_tool_calls(text(" read_file(\"a\") "), {}),
              (ModelReply{ModelReply::Answer{"read_file(\"a\")"}}))
        << "no tool definitions: the text is the answer";
    // The counter starts again for the next reply.
    auto again = recover_text_tool_calls(text("read_file(\"z\")"), defs());
    // std::get throws if the reply is not a set of tool calls, so a wrong kind fails the test
    // before the index is used.
    EXPECT_EQ(std::get<ModelReply::ToolCalls>(again.value).calls[0].id, "call_text_0000");
}

} // namespace
} // namespace tavrin::agent
