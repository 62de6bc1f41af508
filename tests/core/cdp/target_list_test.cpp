/*
 * Pins how a browser's /json answer becomes a list of TargetInfo and how such a list is turned
 * back into text. The first two tests hand raw JSON to parse_target_list and compare the fields or
 * the whole error message. The last one builds the values by hand and checks targets_text and, one
 * string at a time, quoted_text. Texts are compared in full, so a changed quote or blank fails a
 * test.
 */
#include <gtest/gtest.h>

#include "cdp/cdp_session.hpp"

using namespace tavrin;
using namespace tavrin::tools;

namespace {

// The fixed members hold neither a title nor a webSocketDebuggerUrl, so a caller that passes just
// a title gets an entry without a socket address. The argument lands between two commas and must
// be at least one whole member; an empty one would leave invalid JSON.
std::string entry(const std::string& extra_or_missing)
{
    // A browser's entry with one key replaced by `extra_or_missing` (a JSON member text).
    return R"({"description":"","id":"A",)" + extra_or_missing + R"(,"url":"about:blank","type":"page"})";
}

} // namespace

TEST(TargetList, ReadsCompleteEntriesAndIgnoresOtherKeys)
{
    auto list = parse_target_list(R"([{"description":"d","devtoolsFrontendUrl":"/x","id":"A","title":"T",
        "type":"page","url":"about:blank","webSocketDebuggerUrl":"ws://localhost:1/devtools/page/A","extra":[1,{}]},
        {"title":"","type":"service_worker","url":"https://a.test/sw.js","webSocketDebuggerUrl":"ws://x/y"}])");
    ASSERT_TRUE(list.has_value()) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].ws_url, "ws://localhost:1/devtools/page/A");
    EXPECT_EQ((*list)[0].title, "T");
    EXPECT_EQ((*list)[0].url, "about:blank");
    EXPECT_EQ((*list)[0].target_type, "page");
    EXPECT_EQ((*list)[1].target_type, "service_worker");
    EXPECT_EQ(parse_target_list("[]")->size(), 0u);
}

TEST(TargetList, OneFaultyEntrySpoilsTheWholeList)
{
    const std::string good = R"({"title":"ok","type":"page","url":"u","webSocketDebuggerUrl":"ws://h/p"})";
    struct Row {
        std::string body;
        std::string cause;
    };
    for (const Row& r : {
             // The good entry stands first, so a parser that kept what it had read before the
             // fault would fail here.
             Row{"[" + good + "," + entry(R"("title":"no socket")") + "]", "missing field `webSocketDebuggerUrl`"},
             Row{"[" + good + R"(,{"title":"a","title":"b","type":"page","url":"u","webSocketDebuggerUrl":"w"}])",
                 "duplicate field `title`"},
             Row{R"([{"title":7,"type":"page","url":"u","webSocketDebuggerUrl":"w"}])",
                 "invalid type: integer `7`, expected a string"},
             Row{R"([{"title":null,"type":"page","url":"u","webSocketDebuggerUrl":"w"}])",
                 "invalid type: null, expected a string"},
             Row{R"(["ws://h/p"])", "invalid type: string \"ws://h/p\", expected struct TargetInfo"},
             Row{R"({"targets":[]})", "invalid type: map, expected a sequence"},
             Row{"<html><body>404 Not Found</body></html>", "expected value at line 1 column 1"},
             Row{"", "EOF while parsing a value at line 1 column 0"},
         }) {
        auto list = parse_target_list(r.body);
        ASSERT_FALSE(list.has_value()) << r.body;
        EXPECT_EQ(list.error().message, "Failed to parse /json response: " + r.cause) << r.body;
    }
}

TEST(TargetList, TextFormEscapesLikeTheMessageShowsIt)
{
    EXPECT_EQ(targets_text({}), "[]");
    // The members are ws_url, title, url and target_type, in that order. The second title gives
    // its length because of the NUL inside: t, tab, r, CR, n, LF, 0, NUL and e make 9, and without
    // the count the string would end before the NUL.
    std::vector<TargetInfo> list{
        {"ws://a/1", "Say \"hi\" \\ there", "https://a.test/", "service_worker"},
        {"ws://a/2", std::string("t\tr\rn\n0\0e", 9), "x", "background_page"},
    };
    EXPECT_EQ(targets_text(list),
              R"([TargetInfo { ws_url: "ws://a/1", title: "Say \"hi\" \\ there", url: "https://a.test/", )"
              R"(target_type: "service_worker" }, TargetInfo { ws_url: "ws://a/2", title: "t\tr\rn\n0\0e", )"
              R"(url: "x", target_type: "background_page" }])");

    struct Row {
        std::string in;
        std::string out;
    };
    for (const Row& r : {
             Row{"caf\u00e9 \u4e2d\u6587 \U0001F600", "\"caf\u00e9 \u4e2d\u6587 \U0001F600\""}, // kept as they are
             Row{"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},                                     // controls
             Row{"e\u0301", R"("e\u{301}")"},                                                   // combining mark
             Row{"a\u200bb\u00a0c\u2028", R"("a\u{200b}b\u{a0}c\u{2028}")"}, // format, space, line sep.
             Row{"\ue000\U000E0001", R"("\u{e000}\u{e0001}")"},              // private use, tag
             Row{"\u0378", R"("\u{378}")"},                                  // unassigned
         })
        EXPECT_EQ(quoted_text(r.in), r.out) << r.in;
}
