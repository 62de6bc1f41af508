/*
 * Checks how old conversation turns shrink step by step instead of vanishing. Removed messages are
 * cut into turns, each turn is summarized into a warm entry, the oldest warm entries become
 * shorter cold entries, and the oldest cold entries are merged. Keyword extraction feeds the
 * summaries, and the JSON forms of both entry kinds must survive a round trip. The message list
 * itself is also checked, since the removal puts a condensed message in place of what it took and
 * must leave a list with answered tool calls.
 */
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include "base/log.hpp"
#include "context/context.hpp"
#include "context/keywords.hpp"
#include "context/layers.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Role;

ChatMessage msg(Role role, std::string text)
{
    return ChatMessage::text(role, std::move(text));
}

// Gives each call the fixed arguments "{}", so only ids and names matter to the tests that use it.
ChatMessage call_msg(std::string text, std::vector<std::pair<std::string, std::string>> calls)
{
    ChatMessage m = msg(Role::assistant, std::move(text));
    m.tool_calls.emplace();
    for (auto& [id, name] : calls)
        m.tool_calls->push_back(llm::ToolCall{id, "function", {name, "{}"}});
    return m;
}

ChatMessage tool_msg(std::string id, std::string text)
{
    return ChatMessage::text(Role::tool, std::move(text), std::move(id));
}

TEST(Keywords, ExtractionTable)
{
    struct Case {
        std::string text;
        std::vector<std::string> expected; // in extraction order
    };
    // Length is measured in bytes, not characters: "中" and "文" take 3 bytes each and are dropped
    // as words, yet they still form the pair "中文" although "x" stands between them. "THIS" has 4
    // bytes, so it is the stop list that removes it.
    const std::vector<Case> cases = {
        {"Please update the config loader", {"please", "update", "config", "loader"}},
        // A run of ideographs counts once as a word, then every neighbouring pair.
        {"修复登录问题", {"修复登录问题", "修复", "复登", "登录", "录问", "问题"}},
        // Stop words, a run under 4 bytes, Unicode lower-casing, "_" and "-" inside runs,
        // pairs formed across other text.
        {"THIS Straße foo snake_case re-run 中 x 文", {"straße", "snake_case", "re-run", "中文"}},
        {"ÉCOLE 123456 ab", {"école", "123456"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        extract_keywords(c.text, got);
        EXPECT_EQ(got, c.expected);
    }
    std::vector<std::string> got = {"update", "config", "update", "alpha"};
    // Sorting and removing duplicates come before the cut. Cutting to 2 first would leave "update"
    // and "config" and lose "alpha".
    normalize_keywords(got, 2);
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "config"}));
}

// The character classes answer ASCII without ICU; they must answer it as ICU does.
TEST(Keywords, AsciiClassesAgreeWithIcu)
{
    for (char32_t c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        const auto uc = static_cast<UChar32>(c);
        // u_isUWhiteSpace follows the Unicode White_Space property, which excludes \x1c to \x1f.
        // The similarly named u_isWhitespace counts them as space, so swapping the two would move
        // the expected class of those four characters.
        EXPECT_EQ(is_space_char(c), static_cast<bool>(u_isUWhiteSpace(uc)));
        const int type = u_charType(uc);
        const bool icu_keyword = c == U'_' || c == U'-' || u_hasBinaryProperty(uc, UCHAR_ALPHABETIC) ||
                                 type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        EXPECT_EQ(is_keyword_char(c), icu_keyword);
    }
    EXPECT_EQ(to_lower_unicode("Mixed_CASE-09 Zz"), "mixed_case-09 zz");
    EXPECT_EQ(estimate_text_tokens("ab\tcd\x1f\x0b e"), 2u); // six narrow characters; \x1f is not a space
}

TEST(Layers, SummarizeTurnCollectsGoalCallsDecisionsFilesKeywords)
{
    std::vector<ChatMessage> turn = {
        msg(Role::system, "ignored system text"),
        msg(Role::user, std::string(250, 'g')),
        call_msg(
            "- first item\n2. numbered\r\n  * starred  \n1. one\nsee src/main.rs, then http://x.example/a notes.txt",
            {{"c1", "read_file"}}),
        tool_msg("c1", "line one\r\nline two"),
        tool_msg("c2", ""),
    };
    CompressedTurn t = summarize_turn(turn);
    // The goal is cut at 200, so 50 of the 250 letters are lost.
    EXPECT_EQ(t.user_goal, std::string(200, 'g'));
    // A call is summarized by its name and an answer by its first line without the "\r". The empty
    // answer leaves no entry.
    EXPECT_EQ(t.tool_summaries, (std::vector<std::string>{"read_file \u2192 \u2026", "line one"}));
    // Lines are trimmed before they are matched. Of the numbered items only "1." counts as a
    // decision, so "2. numbered" is left out.
    EXPECT_EQ(t.decisions, (std::vector<std::string>{"- first item", "* starred", "1. one"}));
    // Words are split at white space and keep their punctuation, hence the comma after
    // "src/main.rs". The URL is not taken for a path although it contains slashes and a dot.
    EXPECT_EQ(t.files, (std::vector<std::string>{"src/main.rs,", "notes.txt"}));
    EXPECT_TRUE(std::is_sorted(t.keywords.begin(), t.keywords.end()));
    EXPECT_LE(t.keywords.size(), 20u);
}

TEST(Layers, WarmToColdAtTenAndMergesAtTwenty)
{
    MemoryLayers layers;
    // Only odd turns carry a decision, and the keywords cycle through k0, k1 and k2, so a merged
    // entry shows which of its sources each part came from.
    auto turn = [](int i) {
        CompressedTurn t;
        t.user_goal = "g" + std::to_string(i);
        if (i % 2 == 1)
            t.decisions = {"- d" + std::to_string(i)};
        t.keywords = {"k" + std::to_string(i % 3)};
        return t;
    };
    for (int i = 0; i < 11; ++i)
        push_layers(layers, turn(i));
    // The eleventh turn pushes out the oldest, g0. It has no decision, so its conclusion becomes
    // the placeholder.
    ASSERT_EQ(layers.warm.size(), 10u);
    ASSERT_EQ(layers.cold.size(), 1u);
    EXPECT_EQ(layers.warm.front().user_goal, "g1");
    EXPECT_EQ(layers.cold[0], (ColdEntry{"g0", "(no conclusion)", {"k0"}}));

    for (int i = 11; i < 31; ++i)
        push_layers(layers, turn(i));
    EXPECT_EQ(layers.warm.size(), 10u);
    // 31 turns minus the 10 still warm leave 21 for cold, one above the limit, so the two oldest
    // are joined into one entry.
    ASSERT_EQ(layers.cold.size(), 20u);
    EXPECT_EQ(layers.cold[0].goal, "g0; g1");
    // The placeholder of g0 gives way to the real conclusion of g1 rather than being joined with
    // it.
    EXPECT_EQ(layers.cold[0].conclusion, "- d1");
    EXPECT_EQ(layers.cold[0].keywords, (std::vector<std::string>{"k0", "k1"}));
    EXPECT_EQ(layers.cold[1].goal, "g2");

    push_layers(layers, turn(31));
    // The entry that is already merged stays the oldest, so the next overflow adds g2 to it
    // instead of starting a second merged entry.
    EXPECT_EQ(layers.cold[0].goal, "g0; g1; g2");
}

TEST(Layers, RemovedHistoryIsReplacedRepairedAndFiledByTurn)
{
    ConversationContext ctx = new_conversation_context("sys");
    ctx.messages.push_back(call_msg("lead", {{"c0", "list_directory"}})); // before any user message
    ctx.messages.push_back(msg(Role::user, "goal A"));
    ctx.messages.push_back(call_msg("", {{"c1", "read_file"}}));
    ctx.messages.push_back(tool_msg("c1", "ok"));
    ctx.messages.push_back(msg(Role::user, "goal B"));
    ctx.messages.push_back(msg(Role::assistant, "done"));
    ctx.messages.push_back(msg(Role::user, "kept"));
    log::Capture capture;
    // The split is the index of the first message kept. Index 0, the system message, also stays,
    // so messages 1 to 6 are removed, which is the removed=6 in the log line.
    layer_removed_history(ctx, 7, "SUMMARY");

    ASSERT_EQ(ctx.messages.size(), 3u);
    EXPECT_EQ(ctx.messages[0], msg(Role::system, "sys"));
    EXPECT_EQ(ctx.messages[1], msg(Role::user, std::string(condensed_prefix) + "SUMMARY"));
    EXPECT_EQ(ctx.messages[2], msg(Role::user, "kept"));
    EXPECT_EQ(ctx.epoch, 1u);
    ASSERT_EQ(ctx.layers->warm.size(), 2u);
    EXPECT_EQ(ctx.layers->warm[0].user_goal, "goal A");
    // The call made before the first user message has no turn of its own and is filed with the
    // first turn, "goal A".
    EXPECT_EQ(ctx.layers->warm[0].tool_summaries,
              (std::vector<std::string>{"list_directory \u2192 \u2026", "read_file \u2192 \u2026", "ok"}));
    EXPECT_EQ(ctx.layers->warm[1].user_goal, "goal B");
    EXPECT_TRUE(
        capture.contains("removed history layered into warm/cold removed=6 warm=2 warm_entries=2 cold_entries=0"));
}

TEST(Layers, NothingFiledWithoutUserTurnOrWhenDisabled)
{
    struct Case {
        const char* name;
        bool has_layers;
        bool enabled;
        bool with_user;
    };
    for (const Case& c : {Case{"no user message", true, true, false}, Case{"disabled", true, false, true},
                          Case{"no layers", false, true, true}}) {
        SCOPED_TRACE(c.name);
        ConversationContext ctx = new_conversation_context("sys");
        if (!c.has_layers)
            ctx.layers.reset();
        else
            ctx.layers->enabled = c.enabled;
        if (c.with_user)
            ctx.messages.push_back(msg(Role::user, "a goal"));
        ctx.messages.push_back(call_msg("", {{"c1", "read_file"}}));
        ctx.messages.push_back(tool_msg("c1", "ok"));
        ctx.messages.push_back(call_msg("", {{"c2", "write_file"}})); // its answer was removed
        // Everything pushed so far except the system message falls on the removed side; what
        // follows is the kept tail.
        std::size_t split = ctx.messages.size();
        log::Capture capture;
        ctx.messages.push_back(msg(Role::user, "kept"));
        // The kept tail starts with an unanswered call: the repair stubs it.
        ctx.messages.insert(ctx.messages.end() - 1, call_msg("", {{"c3", "read_file"}}));
        layer_removed_history(ctx, split, "S");
        // The result is the same in all three cases: system message, condensed message, the c3
        // call, its stub, and "kept". The epoch moves as well, because the list is rewritten even
        // when nothing is filed. The unanswered c2 call needs no stub, as it leaves with the
        // removed part.
        ASSERT_EQ(ctx.messages.size(), 5u);
        EXPECT_EQ(ctx.messages[3], tool_msg("c3", "[tool result unavailable]"));
        EXPECT_EQ(ctx.epoch, 1u);
        if (ctx.layers) {
            EXPECT_TRUE(ctx.layers->warm.empty());
        }
        EXPECT_FALSE(capture.contains("layered"));
    }
}

TEST(Layers, EpochSaturatesAndASplitOutsideTheListChangesNothing)
{
    ConversationContext ctx = new_conversation_context("sys");
    // This is the largest 32-bit unsigned value; one more would wrap to 0 and make the epoch run
    // backwards.
    ctx.epoch = 4294967295u;
    ctx.messages.push_back(msg(Role::user, "x"));
    // A split equal to the list size is still valid and keeps only the system message, so the size
    // stays 2: "x" goes and the condensed message comes in.
    layer_removed_history(ctx, 2, "S");
    EXPECT_EQ(ctx.epoch, 4294967295u);
    EXPECT_EQ(ctx.messages.size(), 2u);

    // The valid range is 1 to the list size, here 2, so 0 and 3 lie just outside it. A refused
    // split must leave the epoch alone too.
    for (std::size_t split : {std::size_t{0}, std::size_t{3}}) {
        ConversationContext c = new_conversation_context("sys");
        c.messages.push_back(msg(Role::user, "x"));
        auto before = c.messages;
        layer_removed_history(c, split, "S");
        EXPECT_EQ(c.messages, before) << split;
        EXPECT_EQ(c.epoch, 0u) << split;
    }
    ConversationContext empty;
    layer_removed_history(empty, 1, "S");
    EXPECT_TRUE(empty.messages.empty());

    // A split of 1 removes nothing and only puts the condensed message in.
    ConversationContext one = new_conversation_context("sys");
    one.messages.push_back(msg(Role::user, "x"));
    layer_removed_history(one, 1, "S");
    EXPECT_EQ(one.messages,
              (std::vector<ChatMessage>{msg(Role::system, "sys"), condensed_message("S"), msg(Role::user, "x")}));
    EXPECT_EQ(one.epoch, 1u);
}

TEST(Layers, JsonFormsKeepKeyOrderAndReadStrictly)
{
    CompressedTurn t{"goal", {"a \u2192 \u2026"}, {"- d"}, {"x.rs"}, {"kw"}};
    EXPECT_EQ(
        dump_json(compressed_turn_json(t)),
        R"({"user_goal":"goal","tool_summaries":["a → …"],"decisions":["- d"],"files":["x.rs"],"keywords":["kw"]})");
    EXPECT_EQ(read_json<CompressedTurn>(compressed_turn_json(t)).value(), t);
    ColdEntry e{"g", "(no conclusion)", {"k"}};
    // The raw string needs the delimiter j because the text itself contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    EXPECT_EQ(dump_json(cold_entry_json(e)), R"j({"goal":"g","conclusion":"(no conclusion)","keywords":["k"]})j");
    // Strictness covers the known keys only: an unknown key is skipped whatever its type.
    auto extra = parse_json(R"({"goal":"g","extra":[1],"conclusion":"c","keywords":[]})").value();
    EXPECT_EQ(read_json<ColdEntry>(extra).value(), (ColdEntry{"g", "c", {}}));

    // In turn: a missing key, null for a string, a number inside the string list, and an array in
    // place of the object.
    for (const char* bad : {R"({"goal":"g","conclusion":"c"})", R"({"goal":null,"conclusion":"c","keywords":[]})",
                            R"({"goal":"g","conclusion":"c","keywords":[1]})", R"(["g","c",[]])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_json<ColdEntry>(parse_json(bad).value()).has_value());
    }
}

} // namespace
} // namespace tavrin::agent
