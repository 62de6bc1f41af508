// fetch_announce: the one file, read strictly; anything wrong is no announcement.
#include <gtest/gtest.h>

#include "app/hosted/announce.hpp"
#include "app_test_support.hpp"
#include "fake_platform.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using tavrin::app::test::TestApp;
using tavrin::testing::FakePlatform;
using tavrin::testing::FakeReply;

namespace {

constexpr const char* route = "/tavrin-announce.json";

} // namespace

// Runs the command through the dispatcher once per reply. A reply that breaks a rule does not make
// the command fail: it still succeeds, with null as its value.
TEST(FetchAnnounce, TheFileIsReadStrictly)
{
    struct Case {
        std::string name;
        FakeReply reply;
        Json expected; // null: no announcement
    };
    const std::string full = R"({"id":"a1","title":"T","body":"B","url":"https://x.test/n"})";
    // An announcement needs a non-empty id and text for title and body, which may be empty; an id
    // of one blank passes. The url may be missing or null and then comes back as null, but a
    // number there rejects the whole file. The array form holds id, title, body and url in that
    // order. The status counts, so a good body under 404 is refused, while the content type does
    // not.
    const std::vector<Case> cases{
        {"all four", FakeReply::text(200, full), Json::parse(full)},
        {"no url", FakeReply::text(200, R"({"body":"B","title":"T","id":"a2"})"),
         Json::parse(R"({"id":"a2","title":"T","body":"B","url":null})")},
        {"extra keys dropped, empty texts kept",
         FakeReply::text(200, R"({"id":" ","title":"","body":"","url":"","x":1})"),
         Json::parse(R"({"id":" ","title":"","body":"","url":""})")},
        {"the array form", FakeReply::text(200, R"(["a3","T","B",null])"),
         Json::parse(R"({"id":"a3","title":"T","body":"B","url":null})")},
        {"white space around", FakeReply::text(200, " \n" + full + "\n\t"), Json::parse(full)},
        {"another content type", FakeReply::text(200, full, "text/html"), Json::parse(full)},
        {"404", FakeReply::text(404, full), nullptr},
        {"500", FakeReply::text(500, full), nullptr},
        {"no title", FakeReply::text(200, R"({"id":"a","body":"B"})"), nullptr},
        {"no body", FakeReply::text(200, R"({"id":"a","title":"T"})"), nullptr},
        {"a number as id", FakeReply::text(200, R"({"id":1,"title":"T","body":"B"})"), nullptr},
        {"an empty id", FakeReply::text(200, R"({"id":"","title":"T","body":"B"})"), nullptr},
        {"a url that is no text", FakeReply::text(200, R"({"id":"a","title":"T","body":"B","url":3})"), nullptr},
        {"trailing text", FakeReply::text(200, full + " x"), nullptr},
        {"two values", FakeReply::text(200, full + full), nullptr},
        {"a repeated key", FakeReply::text(200, R"({"id":"a","id":"b","title":"T","body":"B"})"), nullptr},
        {"a short array", FakeReply::text(200, R"(["a","T"])"), nullptr},
        {"not JSON", FakeReply::text(200, "<html>"), nullptr},
        {"empty", FakeReply::text(200, ""), nullptr},
    };
    FakePlatform peer;
    TestApp app;
    // Points the command at the local fake, so that the test does not ask the real site.
    app.context->announce_site_base = peer.base_url();
    for (const auto& c : cases) {
        // Registering the same route again replaces the reply of the case before.
        peer.route("GET", route, c.reply);
        auto answer = app("fetch_announce");
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value.dump();
        EXPECT_EQ(dump_json(answer.value), dump_json(c.expected)) << c.name;
    }
    auto seen = peer.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, route);
    // The file is public, so the request must not carry the account's token.
    EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
}

TEST(FetchAnnounce, AServerSlowerThanTheBoundIsNone)
{
    FakePlatform peer;
    FakeReply slow = FakeReply::text(200, R"({"id":"a","title":"T","body":"B"})");
    slow.delay = 30s; // far past the bound: only the bound ends the wait early
    peer.route("GET", route, slow);
    auto started = std::chrono::steady_clock::now();
    auto got = fetch_announce(peer.base_url()); // the command's own 8 s
    auto took = std::chrono::steady_clock::now() - started;
    // Two layers: the outer value says that the call did not fail, the empty inner one that there
    // is no announcement. A server that is too slow is thus no error.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::nullopt);
    // Leaves half a second below the 8 s bound for timer differences. The upper limit lies below
    // the reply's delay of 30 s, so passing both shows that the bound ended the wait.
    EXPECT_GE(took, 7500ms);
    EXPECT_LT(took, 20s);

    // Nothing listening at all is none too.
    auto refused = fetch_announce("http://127.0.0.1:1", 2s);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, std::nullopt);
}
