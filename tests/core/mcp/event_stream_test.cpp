// The MCP client's event-stream reader against the HTML standard's parsing rules, with
// every stream fed whole, cut at every byte, and byte by byte.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mcp/event_stream.hpp"

namespace {

using namespace tavrin::mcp;
using namespace std::chrono_literals;

// Feeds event streams to the reader as text and compares what comes out as one plain value. `read`
// makes a fresh reader, gives it the chunks in order and gathers the dispatched events, the last
// event id and the retry delay into an `Outcome`. The table test sends each stream through `read`
// under many splits and expects the same `Outcome`, so state kept between two feeds is put to use.
// The second test drives readers directly, because it expects statuses that `read` would report as
// failures.
struct Outcome {
    std::vector<std::string> events; // "type|data"
    std::optional<std::string> last_id;
    std::optional<std::chrono::milliseconds> retry;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest calls this when a comparison fails. A missing id prints as none without quotes, so it
// differs from an empty one, and -1 stands for no retry.
void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "events {" << fmt::format("{}", fmt::join(o.events, "} {")) << "} last id "
        << (o.last_id ? "\"" + *o.last_id + "\"" : "none") << " retry " << (o.retry ? o.retry->count() : -1);
}

Outcome read(const std::vector<std::string_view>& chunks, std::optional<std::string> start_id = std::nullopt)
{
    Outcome out;
    // The limit of 1 << 20 lies far above the length of the streams in the table, so overflow
    // cannot be the cause of a failing case.
    EventStreamReader reader(
        [&](ServerEvent&& e) {
        out.events.push_back(e.type + "|" + e.data);
        return true;
        },
        1 << 20, start_id);
    for (auto chunk : chunks)
        EXPECT_EQ(reader.feed(chunk), EventStreamReader::Status::ok);
    // Taken after the last chunk, as ids and delays may still change with each feed.
    out.last_id = reader.last_event_id();
    out.retry = reader.retry();
    return out;
}

TEST(EventStreamReader, EveryCutGivesTheEventsTheStandardDoes)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string stream;
        Outcome expected;
        std::optional<std::string> start_id = std::nullopt;
    };
    // An expected value lists events, last id and retry; `{}` means absent, which is also what an
    // empty id leaves. The byte-order mark stands in a literal of its own because `\xBF` would
    // otherwise take the d and a of "data" as further hex digits. The NUL case gives its length, 8
    // + 9 = 17, since a string built from the bare literal would end at the NUL.
    const std::vector<Case> cases{
        {"LF, CR and CRLF each end a line",
         "data: a\n\ndata: b\r\rdata: c\r\n\r\n",
         {{"message|a", "message|b", "message|c"}, {}, {}}},
        {"CR mixed with CRLF and LF in one event",
         ": hi\r\nevent: message\rdata: x\ndata: y\r\n\r",
         {{"message|x\ny"}, {}, {}}},
        {"one byte-order mark at the start is dropped",
         "\xEF\xBB\xBF"
         "data: a\n\n",
         {{"message|a"}, {}, {}}},
        {"a second mark is part of the field name",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "data: a\n\ndata: b\n\n",
         {{"message|b"}, {}, {}}},
        {"a mark cut short is no mark",
         "\xEF\xBB"
         "data: a\n\ndata: b\n\n",
         {{"message|b"}, {}, {}}},
        {"a blank line that is a lone CR", "data: a\n\r", {{"message|a"}, {}, {}}},
        {"an event name ended by CR CR LF", "event: message\r\r\ndata: a\r\n\r\n", {{"message|a"}, {}, {}}},
        {"an id ended by CR", "id: 1\rdata: a\r\r", {{"message|a"}, "1", {}}},
        {"an id counts at its blank line, with or without data",
         "id: e1\nretry: 300\ndata: \n\n",
         {{"message|"}, "e1", 300ms}},
        {"an id with no data still counts", "id: e1\n\n", {{}, "e1", {}}},
        {"an id line no blank line follows is not used", "id: e1\n\nid: e2\ndata: lost\n", {{}, "e1", {}}},
        {"an empty id clears the last one", "id: e1\n\nid\n\n", {{}, {}, {}}},
        {"an id stays for later events", "id: e1\ndata: a\n\ndata: b\n\n", {{"message|a", "message|b"}, "e1", {}}},
        {"an id holding NUL is ignored", std::string("id: e1\n\nid: a\0b\n\n", 17), {{}, "e1", {}}},
        {"a resumed stream keeps the id it started from", "data: a\n\n", {{"message|a"}, "e7", {}}, "e7"},
        {"a resumed stream can clear it", "id:\n\n", {{}, {}, {}}, "e7"},
        {"fields: no space, two spaces, no colon, unknown, comment",
         "data:x\ndata:  y\ndata\nfoo: bar\n: note\n\n",
         {{"message|x\n y\n"}, {}, {}}},
        {"event names",
         "event: ping\ndata: p\n\nevent: message\ndata: m\n\ndata: d\n\n",
         {{"ping|p", "message|m", "message|d"}, {}, {}}},
        {"the event name is reset after each event", "event: ping\n\ndata: d\n\n", {{"message|d"}, {}, {}}},
        {"retry takes digits only", "retry: 20\nretry: 1x\nretry: -5\nretry:\n\n", {{}, {}, 20ms}},
        {"bytes that are not UTF-8", "data: a\xFF\n\n", {{"message|a" + fffd}, {}, {}}},
        {"an event the stream ends before its blank line is dropped", "data: a\n\ndata: b\n", {{"message|a"}, {}, {}}},
        {"an unterminated last line is dropped", "data: a\n\ndata: b", {{"message|a"}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& s = c.stream;
        EXPECT_EQ(read({s}, c.start_id), c.expected);
        // Both ends are included, so a stream of n bytes is cut in n + 1 ways and the first or
        // last chunk may be empty. Some cuts fall between CR and LF or inside a byte-order mark.
        for (size_t cut = 0; cut <= s.size(); ++cut) {
            std::string_view all = s;
            ASSERT_EQ(read({all.substr(0, cut), all.substr(cut)}, c.start_id), c.expected) << "cut at " << cut;
        }
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < s.size(); ++i)
            bytes.push_back(std::string_view(s).substr(i, 1));
        EXPECT_EQ(read(bytes, c.start_id), c.expected) << "byte by byte";
    }
}

TEST(EventStreamReader, LongLinesAndEventsOverflowAndAStopDropsTheRest)
{
    // "data: 12" is exactly 8 characters and still fits; the 3 is the ninth, and overflow comes
    // without waiting for the line to end.
    EventStreamReader line([](ServerEvent&&) { return true; }, 8);
    EXPECT_EQ(line.feed("data: 12"), EventStreamReader::Status::ok);
    EXPECT_EQ(line.feed("3"), EventStreamReader::Status::overflow);

    // Each line fits, the event's data does not.
    EventStreamReader event([](ServerEvent&&) { return true; }, 8);
    // Each line is 8 characters long. The data joins to "123\n123", 7 characters, and the third
    // line would make it "123\n123\n1", 9 characters.
    EXPECT_EQ(event.feed("data:123\ndata:123\n"), EventStreamReader::Status::ok);
    EXPECT_EQ(event.feed("data:1\n"), EventStreamReader::Status::overflow);

    // Both events arrive in one chunk, so a count of 1 shows that the handler's false takes effect
    // inside a feed, not just at the next one.
    int seen = 0;
    EventStreamReader stop(
        [&](ServerEvent&&) {
        ++seen;
        return false;
        },
        64);
    EXPECT_EQ(stop.feed("data: a\n\ndata: b\n\n"), EventStreamReader::Status::stopped);
    EXPECT_EQ(seen, 1);
}

} // namespace
