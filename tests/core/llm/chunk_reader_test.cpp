// The direct chunk read against the full strict read: whatever it accepts must read the
// same, the plain shapes of a stream must take it, and anything it declines keeps the
// full read's value or error.
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "llm/chat_stream.hpp"
#include "llm/chunk_reader.hpp"

using namespace tavrin;
using namespace tavrin::llm;

namespace {

// The quotes keep an empty string, printed as '', apart from a missing value, printed as a bare
// dash. Without them the comparison could miss a reader that mixes up the two.
template<class T>
std::string opt(const std::optional<T>& v)
{
    return v ? fmt::format("'{}'", *v) : "-";
}

// Turns a chunk into one line of text so that two reads can be compared and a difference shows in
// the failure output. An empty list of calls still prints " calls" and an absent list prints
// nothing, so these two stay apart as well.
std::string describe(const ChatStreamChunk& c)
{
    std::string out;
    for (const auto& choice : c.choices) {
        out += fmt::format("[content {} finish {}", opt(choice.delta.content), opt(choice.finish_reason));
        if (choice.delta.tool_calls) {
            out += " calls";
            for (const auto& t : *choice.delta.tool_calls) {
                out += fmt::format(" ({} {}", t.index, opt(t.id));
                // A missing function prints nothing, while a function without members prints "fn -
                // -".
                if (t.function)
                    out += fmt::format(" fn {} {}", opt(t.function->name), opt(t.function->arguments));
                out += ")";
            }
        }
        out += "]";
    }
    return out;
}

// Puts errors into the same text form as values, so that one comparison covers both outcomes,
// including the wording of the error.
std::string describe(const Result<ChatStreamChunk>& r)
{
    return r ? describe(*r) : "error: " + r.error().message;
}

// The reference for the other tests: the text is parsed into a Json value first and then read into
// the chunk type. TRY hands a parse error straight back, so syntax errors and shape errors come
// out through the same result.
Result<ChatStreamChunk> full_read(std::string_view payload)
{
    Json value = TRY(parse_json(payload));
    return read_json<ChatStreamChunk>(value);
}

// Puts the nesting under an unknown member, so the reader has to skip it without using it. A depth
// of 2 gives {"choices":[],"x":[[]]}.
std::string nested(int depth)
{
    return R"({"choices":[],"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The keys differ, so the duplicate-key rule does not come into play, and each member brings its
// own comma because "choices" always follows. For n = 2 the text is {"k0":0,"k1":1,"choices":[]}.
std::string many_members(int n)
{
    std::string members;
    for (int i = 0; i < n; ++i)
        members += fmt::format(R"("k{}":{},)", i, i);
    return "{" + members + R"("choices":[]})";
}

} // namespace

TEST(DirectChunkRead, TheShapesOfAStreamReadDirectlyAndAsTheFullReadDoes)
{
    const std::string cases[] = {
        R"({"id":"c","object":"chat.completion.chunk","created":1,"choices":[{"index":0,"delta":{"role":"assistant","content":"tok "},"finish_reason":null,"logprobs":null}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"pa"}}]},"finish_reason":null}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":"th\"}"}},{"index":3,"id":null,"function":null}]}}]})",
        R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":[1,2.5,-3,{"a":null,"b":true}]}})",
        R"({"choices":[{"delta":{"content":null,"tool_calls":null}},{"delta":{"content":"\u4f60好\ud83d\ude00"}}]})",
        R"({"choices":[]})",
        " \n{ \"choices\" : [ ] } \t",
    };
    for (const auto& payload : cases) {
        auto direct = read_stream_chunk_directly(payload);
        // Being declined is a failure here. parse_stream_chunk gives the right value through the
        // full read as well, so without this check the direct read could stop taking ordinary
        // chunks unnoticed.
        ASSERT_TRUE(direct.has_value()) << payload;
        auto full = full_read(payload);
        ASSERT_TRUE(full.has_value()) << payload << ": " << full.error().message;
        EXPECT_EQ(describe(*direct), describe(*full)) << payload;
        // Also checks the entry point that the rest of the code calls, which has to agree
        // whichever read served it.
        EXPECT_EQ(describe(parse_stream_chunk(payload)), describe(*full)) << payload;
    }
}

TEST(DirectChunkRead, WhatItDeclinesKeepsTheFullReadsValueOrError)
{
    // The entry with the broken byte is an ordinary literal because \xff is not an escape inside a
    // raw string.
    const std::string cases[] = {
        // Errors of the full read.
        R"({"choices":[],"x":{"a":1,"a":2}})",
        R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":256}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1.0}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"id":"x"}]}}]})",
        R"({"choices":[{"finish_reason":"stop"}]})",
        R"({"choices":[{"delta":null}]})",
        R"({"choices":null})",
        R"({"object":"chat.completion.chunk"})",
        R"({"choices":[{"delta":{},"finish_reason":5}]})",
        R"({"choices":[{"delta":{"content":{"a":1}}}]})",
        R"({"choices":[{"delta":{"tool_calls":{}}}]})",
        R"({"choices":[null]})",
        R"({"choices":[]} x)",
        R"({"choices":[)",
        "[]",
        "\"text\"",
        "",
        "{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}",
        nested(600),
        // Forms the full read takes and the direct one leaves to it.
        R"({"choices":[[{"content":"a"},"stop"]]})",
        R"({"choices":[{"delta":{"tool_calls":[[0,"id",["f","{}"]]]}}]})",
        R"([[]])",
        many_members(20),
        nested(100),
    };
    for (const auto& payload : cases) {
        auto full = full_read(payload);
        // The rule goes one way: whatever the direct read accepts, the full read must accept with
        // the same value. Declining is always allowed, so a direct read that learns one of these
        // forms still passes if it reads it alike.
        if (auto direct = read_stream_chunk_directly(payload)) {
            ASSERT_TRUE(full.has_value()) << payload << ": " << full.error().message;
            EXPECT_EQ(describe(*direct), describe(*full)) << payload;
        }
        EXPECT_EQ(describe(parse_stream_chunk(payload)), describe(full)) << payload;
    }
}

// Small edits of real chunks reach the corners a table misses: whatever the direct read
// still accepts, the full read must accept with the same value.
TEST(DirectChunkRead, EditedChunksNeverReadOtherwiseThanTheFullRead)
{
    // One seed carries text and the other a call with nested usage data, so edits land in strings,
    // numbers, nulls and skipped members.
    const std::string seeds[] = {
        R"({"id":"c","choices":[{"index":0,"delta":{"content":"tok "},"finish_reason":null}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_1","function":{"name":"f","arguments":"{}"}}]},"finish_reason":"tool_calls"}],"usage":{"a":[1,{"b":null}]}})",
    };
    // Characters that mean something to a JSON reader: brackets, quotes, separators, parts of
    // numbers, and a backslash with letters that can follow it. Random bytes would mostly break a
    // payload in the same dull way.
    const std::string pieces = "{}[]\",:0-1.ea\\ntu ";
    // The standard fixes the output of mt19937, and the code below takes plain remainders instead
    // of using a distribution, so the same edits are made on every platform.
    std::mt19937 rng(20261215);
    int accepted = 0;
    for (const auto& seed : seeds) {
        for (int round = 0; round < 3000; ++round) {
            std::string payload = seed;
            // Makes one to three edits: a single one probes the edge of validity, and several can
            // cancel out into another valid chunk.
            for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
                // The remainder needs a payload that is not empty, which the check at the end of
                // the loop body ensures for the next edit.
                size_t at = rng() % payload.size();
                switch (rng() % 3) {
                case 0:
                    payload.erase(at, 1);
                    break;
                case 1:
                    payload.insert(at, 1, pieces[rng() % pieces.size()]);
                    break;
                default:
                    payload[at] = pieces[rng() % pieces.size()];
                    break;
                }
                if (payload.empty())
                    payload = "{";
            }
            auto full = full_read(payload);
            if (auto direct = read_stream_chunk_directly(payload)) {
                ++accepted;
                ASSERT_TRUE(full.has_value()) << payload << ": " << full.error().message;
                ASSERT_EQ(describe(*direct), describe(*full)) << payload;
            }
            ASSERT_EQ(describe(parse_stream_chunk(payload)), describe(full)) << payload;
        }
    }
    // Keeps the test from passing for nothing: a direct read that declined all 6000 payloads would
    // never reach the comparison above.
    EXPECT_GT(accepted, 100);
}

// The lexer takes byte 0 for the end of its input: a chunk with a NUL after it must not
// read as the chunk before the NUL, in the direct read or the full one.
TEST(DirectChunkRead, ARawNulAfterAChunkMakesItUnreadable)
{
    // This text is 39 bytes long, so a NUL straight after it stands in column 40. In the third
    // case the line feed starts a new line, and the NUL is its first column.
    const std::string good = R"({"choices":[{"delta":{"content":"a"}}]})";
    struct Case {
        // Holds its own length, so the NUL is part of the data. It is appended as std::string(1,
        // '\0') because a plain C string would end at it.
        std::string payload;
        std::string error;
    } cases[] = {
        {good + std::string(1, '\0') + R"({"choices":[{"delta":{"content":"b"}}]})",
         "trailing characters at line 1 column 40"},
        {good + std::string(1, '\0'), "trailing characters at line 1 column 40"},
        {good + " \n" + std::string(1, '\0') + "x", "trailing characters at line 2 column 1"},
    };
    for (const auto& c : cases) {
        // The direct read has to decline here, which leaves the error text checked below to the
        // full read.
        EXPECT_FALSE(read_stream_chunk_directly(c.payload).has_value()) << c.payload;
        EXPECT_EQ(describe(parse_stream_chunk(c.payload)), "error: " + c.error) << c.payload;
    }
}
