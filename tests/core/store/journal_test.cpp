/*
 * Checks how journal lines, one JSON record each, are written, read back and walked in a file. Two
 * ways of reading are held against each other, parse_jsonl_record and the strict path through a
 * parsed JSON document: both must accept the same lines and give the same values. The first tests
 * fix the written form and the error texts, the middle ones compare the readers over hand-picked
 * and systematically damaged lines, and the last ones walk files in a temporary folder.
 */
#include <gtest/gtest.h>

#include "store/journal.hpp"
#include "store/store_folder.hpp"
#include "testing/temp_dir.hpp"

namespace tavrin::store {
namespace {

using llm::ChatMessage;
using llm::Content;
using llm::ContentPart;
using llm::Role;
using tavrin::testing::TempDir;

TEST(Journal, RecordPutsTheTimeStampFirstAndEscapesOnlyWhatJsonNeeds)
{
    ChatMessage m = ChatMessage::text(Role::tool, "q\" b\\ t\t u\x01 s/ d\x7f \xe4\xb8\xad", "c1");
    EXPECT_EQ(dump_json(jsonl_record_json({"T", m})),
              "{\"ts\":\"T\",\"role\":\"tool\",\"content\":\"q\\\" b\\\\ t\\t u\\u0001 s/ d\x7f \xe4\xb8\xad\","
              "\"tool_call_id\":\"c1\"}");
}

TEST(Journal, StripImagePartsGivesTheJournalForm)
{
    auto image = ContentPart::image("data:image/png;base64,AAAA");
    struct Case {
        Content in;
        Content out;
    };
    // What remains after the images go decides the form: one text part becomes plain text, two
    // stay a parts list, and none at all gives the placeholder, even when the list was empty from
    // the start.
    const std::vector<Case> cases = {
        {Content::text("plain"), Content::text("plain")},
        {Content::parts({ContentPart::text("t"), image}), Content::text("t")},
        {Content::parts({image, image}), Content::text("[图片]")},
        {Content::parts({}), Content::text("[图片]")},
        {Content::parts({ContentPart::text("a"), image, ContentPart::text("b")}),
         Content::parts({ContentPart::text("a"), ContentPart::text("b")})},
    };
    for (const auto& c : cases) {
        // The empty call list and the id are set so that the checks below show that stripping
        // touches the content only; the empty list must not turn into an absent one.
        ChatMessage m{Role::user, c.in, std::vector<llm::ToolCall>{}, "id"};
        strip_image_parts(m);
        EXPECT_EQ(m.content, c.out);
        EXPECT_EQ(m.tool_calls, std::vector<llm::ToolCall>{});
        EXPECT_EQ(m.tool_call_id, "id");
    }
}

TEST(Journal, LineReaderIsStrictAboutTheTimeStampAndPassesTheRestToTheMessage)
{
    struct Case {
        std::string line;
        std::string error; // empty: parses
    };
    // The accepted lines show what is left open: the stamp may stand anywhere and hold any string,
    // unknown fields are skipped, and white space around the object is allowed. A second stamp, a
    // stamp that is no string or further text after the closing brace is refused.
    const std::vector<Case> cases = {
        {R"({"ts":"2025-01-01T00:00:00Z","role":"user","content":"hi"})", ""},
        {R"({"role":"user","content":"hi","ts":"anything goes"})", ""},
        {R"(  {"ts":"t","role":"user","content":"hi","extra":{"a":1}}  )", ""},
        {R"({"ts":"t","role":"assistant","content":"","tool_calls":[]})", ""},
        {R"({"role":"user","content":"hi"})", "missing field `ts`"},
        {R"({"ts":"t","ts":"u","role":"user","content":"hi"})", "duplicate field `ts`"},
        {R"({"ts":5,"role":"user","content":"hi"})", "invalid type: integer `5`, expected a string"},
        {R"({"ts":"t","content":"hi"})", "missing field `role`"},
        {R"({"ts":"t","role":"user"})", "missing field `content`"},
        {R"({"ts":"t","role":"user","content":"hi"} x)", "trailing characters at line 1 column"},
        {R"({"ts":"t","role":"user","content":"hi"}{})", "trailing characters"},
        {R"(["t","user","hi"])", "invalid type: sequence"},
        {R"({"ts":"t","role":"user","content":"hi")", "EOF while parsing"},
    };
    for (const auto& c : cases) {
        auto r = parse_jsonl_record(c.line);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.line << " -> " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.line;
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.line << " -> " << r.error().message;
        }
    }
    // A single text part stays a parts list on reading; unlike strip_image_parts, the reader
    // doesn't fold it into plain text.
    auto r =
        parse_jsonl_record(R"({"role":"tool","ts":"T","content":[{"type":"text","text":"x"}],"tool_call_id":"c"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ts, "T");
    EXPECT_EQ(r->message, (ChatMessage{Role::tool, Content::parts({ContentPart::text("x")}), std::nullopt, "c"}));
}

// The record reader reads the usual lines without a document; every line, usual or
// not, must give the message (or the error) of the strict message reader.
TEST(Journal, RecordsReadAsTheStrictMessageReaderReadsThem)
{
    // Each line carries a valid "ts", which the message reader passes over as an unknown field, so
    // the same text can be given to both readers and a difference can't come from the stamp.
    const std::vector<std::string> lines = {
        R"({"ts":"t","role":"system","content":"s"})",
        R"({"content":"c","role":"assistant","ts":"t"})",
        R"({"ts":"t","role":"user","content":[]})",
        R"({"ts":"t","role":"user","content":[{"type":"text","text":"a"},{"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"}]})",
        R"({"ts":"t","role":"user","content":[{"text":"a","type":"text"}]})",
        R"({"ts":"t","role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"p\":1}"}},{"function":{"arguments":"","name":"g"},"type":"x","id":"c2"}]})",
        R"({"ts":"t","role":"assistant","content":"","tool_calls":null,"tool_call_id":null})",
        R"({"ts":"t","role":"tool","content":"out \u4e2d\n\"q\"","tool_call_id":"c1"})",
        // Beside the usual shape: the strict reader decides.
        R"({"ts":"t","role":"user","content":"hi","extra":[1,{"a":true}]})",
        R"({"ts":"t","role":"user","content":"hi","extra":{"a":1,"a":2}})",
        R"({"ts":"t","role":"user","content":"a","content":"b"})",
        R"({"ts":"t","role":"robot","content":"hi"})",
        R"({"ts":"t","role":"user","content":5})",
        R"({"ts":"t","role":"user","content":null})",
        R"({"ts":"t","role":"user","content":{"text":"a"}})",
        R"({"ts":"t","role":"user","content":[{"type":"text"}]})",
        R"({"ts":"t","role":"user","content":[{"type":"text","text":"a","more":1}]})",
        R"({"ts":"t","role":"user","content":[{"type":"image_url","text":"a"}]})",
        R"({"ts":"t","role":"user","content":[{"type":"image_url","image_url":{"url":"u","alt":"x"}}]})",
        R"({"ts":"t","role":"user","content":["a"]})",
        R"({"ts":"t","role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function"}]})",
        R"({"ts":"t","role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":{}}}]})",
        R"({"ts":"t","role":"assistant","content":"","tool_calls":[{"id":"c1","id":"c2","type":"function","function":{"name":"f","arguments":""}}]})",
        R"({"ts":"t","role":"assistant","content":"","tool_calls":{}})",
        R"({"ts":"t","role":"tool","content":"x","tool_call_id":7})",
        R"({"ts":"t","role":"user","content":"\ud800"})",
        R"({"ts":"t","role":"user","content":"hi"} )",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        auto record = parse_jsonl_record(line);
        auto strict = llm::parse_chat_message(line);
        ASSERT_EQ(record.has_value(), strict.has_value()) << (record ? strict.error().message : record.error().message);
        if (record) {
            EXPECT_EQ(record->ts, "t");
            EXPECT_EQ(record->message, *strict);
        } else {
            // Error texts must agree word for word, so a line outside the usual shape has to end
            // in the strict reader's own message.
            EXPECT_EQ(record.error().message, strict.error().message);
        }
    }
}

// The strict reader alone, as the reference for the one-pass reader.
Result<JsonlRecord> strict_record(std::string_view line)
{
    Json value = TRY(parse_json(line));
    // These error texts are not compared with anything: the test that uses this reader looks only
    // at success and at the resulting records.
    if (!value.is_object())
        return fail("not an object");
    // The stamp is checked here because the message reader doesn't ask for one.
    auto ts = value.find("ts");
    if (ts == value.end() || !ts->is_string())
        return fail("no ts");
    JsonlRecord record;
    record.ts = ts->get<std::string>();
    record.message = TRY(llm::deserialize_chat_message(value));
    return record;
}

// Strings with escapes, surrogates, control characters and bad UTF-8, and every line
// one byte away from a usual one: what the one-pass reader takes must be what the
// strict reader reads, and what it leaves must fail or read the same strictly.
TEST(Journal, OnePassReaderAgreesWithTheStrictReaderOnStringsAndDamagedLines)
{
    // In the raw literals a backslash reaches the JSON text as an escape; in the ordinary ones \x
    // puts the byte itself in. Among these are C0 AF, a two-byte form of "/", ED A0 80, which
    // encodes a surrogate, and F4 90 80 80, one past the last code point U+10FFFF: none is valid
    // UTF-8.
    const std::vector<std::string> strings = {
        R"(plain)",
        R"(q\"b\\s\/e\b\f\n\r\t)",
        R"(\u00e9\u4E2D\u0000\u001f)",
        R"(\ud83d\ude00 pair)",
        R"(\ud83d lone high)",
        R"(\ude00 lone low)",
        R"(\ud83d\u0041)",
        R"(\u12)",
        R"(\u12G4)",
        R"(\x)",
        "raw \x01 control",
        "raw tab\tinside",
        "\xe4\xb8\xad\xe6\x96\x87 and \xf0\x9f\x98\x80",
        "bad \xff byte",
        "cut \xe4\xb8",
        "overlong \xc0\xaf",
        "surrogate \xed\xa0\x80",
        "high \xf4\x90\x80\x80",
        "seven-bit DEL \x7f",
        "long " + std::string(100, 'a') + "\\n" + std::string(37, 'b') + "\xe5\xae\x8c",
    };
    std::vector<std::string> lines;
    // Each string is tried in three places, as content, as the stamp and inside a text part, so 20
    // strings give 60 lines and a difference tied to one place shows.
    for (const auto& text : strings) {
        lines.push_back(R"({"ts":"t","role":"tool","content":")" + text + R"(","tool_call_id":"c"})");
        lines.push_back(R"({"ts":")" + text + R"(","role":"user","content":"x"})");
        lines.push_back(R"({"ts":"t","role":"user","content":[{"type":"text","text":")" + text + R"("}]})");
    }
    const std::vector<std::string> usual = {
        R"({"ts":"t","role":"assistant","content":"a\n","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"p\":1}"}}]})",
        R"({"ts":"t","role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"u"}}]})",
        R"( {"ts" : "t" , "role":"tool","content":"x","tool_call_id":null,"tool_calls":null} )",
    };
    for (const auto& line : usual) {
        lines.push_back(line);
        // Each byte is dropped once and replaced by each of nine bytes, so a line of 100 bytes
        // adds 1 + 10 * 100 = 1001 lines. Where the replacement equals the old byte the line is
        // unchanged, which only repeats a case.
        for (size_t i = 0; i < line.size(); ++i) {
            lines.push_back(line.substr(0, i) + line.substr(i + 1));
            // C3 opens a two-byte UTF-8 sequence, so before an ASCII byte it makes the line
            // invalid; the others hit string ends, escapes, separators and white space.
            for (char c : {'"', '\\', ',', ' ', '}', ']', 'n', '\x01', '\xc3'}) {
                std::string changed = line;
                changed[i] = c;
                lines.push_back(changed);
            }
        }
    }
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        auto read = parse_jsonl_record(line);
        auto strict = strict_record(line);
        ASSERT_EQ(read.has_value(), strict.has_value()) << (read ? "" : read.error().message);
        if (read) {
            EXPECT_EQ(*read, *strict);
        }
    }
}

// Both walks read the same lines the same way: usual, wrapped in Unicode white space,
// blank, not UTF-8, not a record, and beside the usual shape.
TEST(Journal, MessageWalkReadsTheLinesAsTheRecordWalk)
{
    TempDir dir;
    // The second line is wrapped in U+3000, which JSON doesn't count as white space, so it has to
    // be trimmed before parsing. The third is blank, the fourth has a byte that is not UTF-8, the
    // fifth lacks its content, and the sixth ends in CR LF.
    dir.write("s/messages.jsonl", std::string(R"({"ts":"t","role":"user","content":"one"})") + "\n" + "\xe3\x80\x80" +
                                      R"({"ts":"t","role":"user","content":"two"})" + "\xe3\x80\x80\n" + " \t\n" +
                                      "{\"ts\":\"t\",\"role\":\"user\",\"content\":\"\xff\"}\n" +
                                      R"({"ts":"t","role":"user"})" + "\n" +
                                      R"({"ts":"t","role":"user","content":"six","extra":[1]})" + "\r\n");
    auto folder = StoreFolder::open(dir.path() / "s", Create::no);
    ASSERT_TRUE(folder);
    std::vector<ChatMessage> from_records;
    std::vector<ChatMessage> from_messages;
    std::vector<std::string> bad_records;
    std::vector<std::string> bad_messages;
    // Returning success after noting a bad line keeps the walk going, which is why line six still
    // arrives. The callback holds a reference to the vector, so the vector must outlive it.
    auto note = [](std::vector<std::string>& into) {
        return [&into](std::size_t number, const Error& e) -> Result<void> {
            into.push_back(std::to_string(number) + ": " + e.message);
            return {};
        };
    };
    ASSERT_TRUE(read_journal_records(
        *folder, "messages.jsonl",
        [&](JsonlRecord&& r) -> Result<void> {
            EXPECT_EQ(r.ts, "t");
            from_records.push_back(std::move(r.message));
            return {};
        },
        note(bad_records)));
    ASSERT_TRUE(read_journal_messages(
        *folder, "messages.jsonl",
        [&](ChatMessage&& m) -> Result<void> {
            from_messages.push_back(std::move(m));
            return {};
        },
        note(bad_messages)));
    EXPECT_EQ(from_records,
              (std::vector<ChatMessage>{ChatMessage::text(Role::user, "one"), ChatMessage::text(Role::user, "two"),
                                        ChatMessage::text(Role::user, "six")}));
    EXPECT_EQ(from_messages, from_records);
    // The blank third line is neither a record nor an error but still counts, so the bad lines are
    // numbered 4 and 5.
    ASSERT_EQ(bad_records.size(), 2u);
    EXPECT_EQ(bad_records[0], "4: stream did not contain valid UTF-8");
    EXPECT_TRUE(bad_records[1].starts_with("5: missing field `content`")) << bad_records[1];
    EXPECT_EQ(bad_messages, bad_records);
}

TEST(Journal, LinesAreStreamedAcrossBufferBoundaries)
{
    TempDir dir;
    std::string long_line(20000, 'x');
    // Longer than two reads of the buffer: it is put together from three pieces.
    std::string longer_line(150000, 'y');
    std::string bad = "bad \xff line";
    // Covers CR LF ends, an empty line, two long lines, invalid UTF-8 and a last line without LF.
    // The CR goes with the line end, while the leading spaces of the last line stay.
    dir.write("s/messages.jsonl", "one\r\n\n" + long_line + "\n" + longer_line + "\r\n" + bad + "\n  last without LF");
    auto folder = StoreFolder::open(dir.path() / "s", Create::no);
    ASSERT_TRUE(folder);
    std::vector<JournalLine> seen;
    std::vector<std::string> texts;
    auto r = read_journal_lines(*folder, "messages.jsonl", [&](const JournalLine& line) -> Result<void> {
        seen.push_back(line);
        texts.emplace_back(line.text);
        return {};
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "", long_line, longer_line, bad, "  last without LF"}));
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[5].number, 6u);
    EXPECT_TRUE(seen[2].valid_utf8);
    EXPECT_TRUE(seen[3].valid_utf8);
    // A line that isn't UTF-8 is still handed over, with the flag cleared, so it is up to the
    // callback to refuse it.
    EXPECT_FALSE(seen[4].valid_utf8);

    // The callback's error ends the walk.
    size_t calls = 0;
    auto stopped = read_journal_lines(*folder, "messages.jsonl", [&](const JournalLine&) -> Result<void> {
        ++calls;
        return fail("stop");
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "stop");
    EXPECT_EQ(calls, 1u);

    // An absent file is an error with its own code, so a caller can tell it from an empty journal.
    auto missing = read_journal_lines(*folder, "nope.jsonl", [](const JournalLine&) -> Result<void> { return {}; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, error_code::not_found);
}

} // namespace
} // namespace tavrin::store
