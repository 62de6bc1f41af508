/*
 * Checks the platform client from its text handling up to full exchanges with a fake peer. A
 * client settles its base when it is built, and a call refuses a missing or unusable token before
 * it touches the network. The reply's status and body then go through parse_data_envelope, which
 * returns the typed "data" member or an error that quotes what was received. Id flattening, URL
 * encoding and the error forms are tested as plain functions. Where a refusal is expected, the
 * peer's request count shows that nothing was sent.
 */
#include <gtest/gtest.h>

#include "config/site.hpp"
#include "hosted/calls.hpp"
#include "hosted/envelope.hpp"
#include "hosted/platform_client.hpp"
#include "hosted/platform_error.hpp"
#include "hosted/url_encode.hpp"
#include "net/http_client.hpp"
#include "platform_test_support.hpp"
#include "testing/loopback.hpp"

using namespace tavrin;
using namespace tavrin::hosted;
using namespace tavrin::hosted::test;
using tavrin::testing::FakePlatform;
using tavrin::testing::FakeReply;

TEST(PlatformClient, KeepsTheCanonicalSiteOrTheTrimmedBase)
{
    const std::string site(config::DEFAULT_SITE_BASE);
    struct Case {
        const char* given;
        std::string kept;
    };
    // Outer spaces and trailing slashes go first, and the rest is matched against the site's hosts
    // without regard to case. The match covers scheme and host alone, so a port or a path keeps
    // the base as given, and another host keeps its capitals.
    const Case cases[] = {
        {"http://orbelwright.com", site},
        {"  HTTPS://Orbelwright.COM//  ", site},
        {"http://WWW.orbelwright.com/", site},
        // The canonical base itself is not folded: it keeps its letters, loses its slashes.
        {"HTTPS://WWW.ORBELWRIGHT.COM//", "HTTPS://WWW.ORBELWRIGHT.COM"},
        {"https://orbelwright.com:8443", "https://orbelwright.com:8443"},
        {"https://orbelwright.com/api", "https://orbelwright.com/api"},
        {" https://Other.Example/API// ", "https://Other.Example/API"},
        {" /// ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformClient(c.given, "t").api_base(), c.kept) << c.given;
    // The client does not trim the token; whoever passes one in has to do that.
    EXPECT_EQ(PlatformClient("x", "  padded ").api_token(), "  padded ");
}

TEST(PlatformClient, ABaseWithAPathAndSlashesIsFollowedByTheCallPath)
{
    FakePlatform peer;
    peer.route("GET", std::string("/API") + suites_route, FakeReply::json(200, data_of(Json::array())));
    // The call path brings its own leading slash. If the base kept its two, the request would go
    // to /API///api/v1/task-suites and miss the route.
    auto got = list_suites(PlatformClient(peer.base_url() + "/API//", "tok"), 1, 50);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/API/api/v1/task-suites");
    EXPECT_EQ(seen[0].query, "page=1&limit=50");
}

TEST(DataEnvelope, RepliesThatDoNotCarryData)
{
    using Suites = std::vector<SuiteSummary>;
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string error;
    };
    // The checks run in a fixed order: status, JSON syntax, presence of "data", then decoding. A
    // 401 is therefore reported as an API error even though its body is valid JSON. A missing
    // "data" and a null one differ: null gets as far as decoding and fails there because a list
    // was wanted. A repeated key counts as a parse error, so its message quotes the body.
    const Case cases[] = {
        {204, "", "failed to parse API response: EOF while parsing a value at line 1 column 0 — body: "},
        {200, "not json", "failed to parse API response: expected value at line 1 column 2 — body: not json"},
        {200, R"({"items": []})", R"(API response missing 'data' field: {"items": []})"},
        {200, "[1, 2]", "API response missing 'data' field: [1, 2]"},
        {200, R"({"data": null})", "failed to deserialize API response: invalid type: null, expected a sequence"},
        {200, R"({"data": [{"id": {"tb": "task_suite"}, "title": "t"}]})",
         "failed to deserialize API response: Thing missing id"},
        {200, R"({"data": [{"id": "a", "title": "t", "title": "u"}]})",
         "failed to parse API response: duplicate field `title` — body: "
         R"({"data": [{"id": "a", "title": "t", "title": "u"}]})"},
        {401, R"({"error": "bad token"})", R"(API error 401: {"error": "bad token"})"},
        {500, "", "API error 500: "},
    };
    for (const auto& c : cases) {
        auto got = parse_data_envelope<Suites>(c.status, c.body);
        ASSERT_FALSE(got.has_value()) << c.body;
        EXPECT_EQ(got.error().message, c.error);
    }
    // The code lets a caller recognise a platform error without comparing text.
    EXPECT_EQ(parse_data_envelope<Suites>(401, "x").error().code, failure::api_error);

    // Asked for as plain Json, a null "data" is a valid value. Members beside it, such as meta,
    // are ignored.
    auto null_as_json = parse_data_envelope<Json>(200, R"({"data": null, "meta": 1})");
    ASSERT_TRUE(null_as_json.has_value());
    EXPECT_TRUE(null_as_json->is_null());
    // 299 still counts as success, and an empty list is a result, not an error.
    auto empty = parse_data_envelope<Suites>(299, R"({"data": [], "total": 0})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(DataEnvelope, StatusAndBodyComeOverTheWireUnchanged)
{
    FakePlatform peer;
    // The keys are not in alphabetical order, and the message must show them as sent: the body is
    // quoted as received, not parsed and written again.
    peer.route("GET", "/api/v1/x", FakeReply::json(401, {{"error", "token expired"}, {"code", 401}}));
    // A 204 passes the status check but brings no JSON, so get_data reports a parse error instead
    // of returning an empty value.
    peer.route("GET", "/api/v1/empty", FakeReply::text(204, ""));
    PlatformClient client(peer.base_url(), "tok");
    auto rejected = client.get_data<Json>("/api/v1/x");
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().message, R"(API error 401: {"error":"token expired","code":401})");
    auto empty = client.get_data<Json>("/api/v1/empty");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message,
              "failed to parse API response: EOF while parsing a value at line 1 column 0 — body: ");
}

TEST(RecordId, FlattensEveryForm)
{
    struct Case {
        const char* json;
        const char* text;
    };
    // A string is kept as it is. An object becomes tb, a colon and the id, with "record" in place
    // of a tb that is missing or not a string: {"id": 7} gives record:7. An id that is not a
    // string is written as compact JSON, and so is any other top-level value listed here.
    const Case cases[] = {
        {R"("task_suite:abc")", "task_suite:abc"},
        {R"({"tb": "task_suite", "id": "x1"})", "task_suite:x1"},
        {R"({"id": 7})", "record:7"},
        {R"({"tb": 5, "id": "a"})", "record:a"},
        {R"({"tb": "t", "id": {"String": "k", "n": [1]}})", R"(t:{"String":"k","n":[1]})"},
        {R"({"tb": "t", "id": 2.5})", "t:2.5"},
        {"42", "42"},
        {"true", "true"},
        {"null", "null"},
        {"[1, \"a\"]", "[1,\"a\"]"},
    };
    for (const auto& c : cases) {
        auto got = record_id_to_string(*parse_json(c.json));
        ASSERT_TRUE(got.has_value()) << c.json;
        EXPECT_EQ(*got, c.text) << c.json;
    }
    // An object without an id is the one form that cannot be flattened.
    for (const char* bad : {R"({"tb": "task_suite"})", "{}"}) {
        auto got = record_id_to_string(*parse_json(bad));
        ASSERT_FALSE(got.has_value()) << bad;
        EXPECT_EQ(got.error().message, "Thing missing id");
    }
}

TEST(UrlEncode, KeepsUnreservedAndEncodesEveryOtherByte)
{
    // Encoding works on UTF-8 bytes, so é becomes two escapes. A percent sign is escaped as well,
    // which means text that is already encoded would be encoded twice. A space becomes %20 and a
    // plus %2B, so the two stay distinct.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"~x-y_z.1", "~x-y_z.1"},
        // Dot segments name themselves; other dots pass.
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"../x", "..%2Fx"},
        {"é", "%C3%A9"},
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {"1+1%", "1%2B1%25"},
        {"名", "%E5%90%8D"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(url_encode(text), encoded) << text;
    // Parameters keep the order they are given in, and their values are encoded.
    EXPECT_EQ(with_query("/api/v1/task-agents/run", {{"name", "my agent"}, {"context", "{\"a\":1}"}}),
              "/api/v1/task-agents/run?name=my%20agent&context=%7B%22a%22%3A1%7D");
    // Without parameters no question mark is added.
    EXPECT_EQ(with_query("/p", {}), "/p");
}

TEST(PlatformClient, RefusalsSendNothing)
{
    FakePlatform peer;
    // Both routes would succeed, so an error below can come only from the client itself.
    peer.route("GET", "/api/v1/x", FakeReply::json(200, data_of(1)));
    peer.route("POST", "/api/v1/x", FakeReply::json(200, data_of(1)));
    const std::string not_authenticated = "not authenticated — run `tavrin login` first";
    const std::string bad_token = "invalid token: failed to parse header value";
    struct Case {
        std::optional<std::string> token;
        std::string error;
    };
    // Control characters cannot stand in a header value; a line break would end the header early.
    // Such tokens are refused and not cleaned up.
    const Case cases[] = {
        {std::nullopt, not_authenticated},  {std::string("ab\ncd"), bad_token}, {std::string("ab\rcd"), bad_token},
        {std::string("ab\x7f"), bad_token}, {std::string("\x01"), bad_token},
    };
    // Each token is tried through GET, POST and a typed call, so that no way in skips the check.
    for (const auto& c : cases) {
        PlatformClient client(peer.base_url(), c.token);
        auto got = client.get_data<Json>("/api/v1/x");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, c.error);
        auto posted = client.post_data<Json>("/api/v1/x", Json::object());
        ASSERT_FALSE(posted.has_value());
        EXPECT_EQ(posted.error().message, c.error);
        auto listed = list_suites(client);
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error().message, c.error);
    }
    EXPECT_EQ(PlatformClient(peer.base_url(), std::nullopt).get_data<Json>("/api/v1/x").error().code,
              failure::not_authenticated);
    EXPECT_EQ(peer.request_count(), 0u);

    // An empty token and one with a tab are sent as they are.
    EXPECT_TRUE(PlatformClient(peer.base_url(), "").get_data<Json>("/api/v1/x").has_value());
    EXPECT_TRUE(PlatformClient(peer.base_url(), "a\tb").get_data<Json>("/api/v1/x").has_value());
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Nothing follows the space after the scheme name, and whitespace at the end of a header value
    // is not part of it, so the peer sees the bare word.
    EXPECT_EQ(seen[0].header("authorization"), "Bearer");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer a\tb");
}

TEST(PlatformClient, TheTokenGoesOverPlainHttpOnlyToLoopback)
{
    // 0.0.0.0 is not a loopback name, yet a connection to it reaches this machine: were the
    // check missing, the peer would see the request.
    FakePlatform peer;
    peer.route("GET", "/api/v1/x", FakeReply::json(200, data_of("ok")));
    // The second refused base has a path of its own, /api, which goes in front of the call path.
    // With this route in place, a request that did get out would be answered with success.
    peer.route("GET", "/api/api/v1/x", FakeReply::json(200, data_of("ok")));
    std::string port = std::to_string(peer.port());
    // The scheme is recognised in capitals, and a base without one is treated as plain http.
    const std::string refused[] = {"http://0.0.0.0:" + port, "HTTP://0.0.0.0:" + port + "/api", "0.0.0.0:" + port};
    for (const auto& base : refused) {
        auto got = PlatformClient(base, "tok").get_data<Json>("/api/v1/x");
        ASSERT_FALSE(got.has_value()) << base;
        EXPECT_EQ(got.error().message, "refusing to send the API token over plain http to 0.0.0.0") << base;
    }
    // Without a token there is nothing to protect: the usual not-authenticated answer.
    EXPECT_EQ(PlatformClient("http://0.0.0.0:" + port, std::nullopt).get_data<Json>("/api/v1/x").error().message,
              "not authenticated — run `tavrin login` first");
    EXPECT_EQ(peer.request_count(), 0u);

    // The loopback address and the name localhost are both accepted over plain http.
    for (const std::string& base : {peer.base_url(), "http://localhost:" + port}) {
        auto got = PlatformClient(base, "tok").get_data<std::string>("/api/v1/x");
        ASSERT_TRUE(got.has_value()) << base << ": " << got.error().message;
        EXPECT_EQ(*got, "ok");
    }
    EXPECT_EQ(peer.request_count(), 2u);
}

TEST(PlatformClient, SendsTheBearerAndJsonBodiesWithSortedKeys)
{
    FakePlatform peer;
    peer.route("GET", "/api/v1/g", FakeReply::json(200, data_of({{"n", 1}})));
    // A 201 carries data just as a 200 does.
    peer.route("POST", "/api/v1/p", FakeReply::json(201, data_of("made")));
    peer.route("PUT", "/api/v1/u", FakeReply::json(200, data_of(nullptr)));
    PlatformClient client(peer.base_url() + "/", "tok-1");

    // The keys are added as title, nested, content, and the inner ones as z, a. The body must
    // arrive sorted at both levels.
    Json body = Json::object();
    body["title"] = "T";
    body["nested"] = {{"z", 1}, {"a", 2}};
    body["content"] = "C";
    auto got = client.get_data<Json>("/api/v1/g");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["n"], 1);
    auto made = client.post_data<std::string>("/api/v1/p", body);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(*made, "made");
    auto put = client.put_data<Json>("/api/v1/u", Json::object());
    ASSERT_TRUE(put.has_value());

    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
    // A GET has no body and so announces no content type.
    EXPECT_FALSE(seen[0].header("content-type").has_value());
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"content":"C","nested":{"a":2,"z":1},"title":"T"})");
    EXPECT_EQ(seen[2].method, "PUT");
    // An empty object is still sent as a body of two braces.
    EXPECT_EQ(seen[2].body, "{}");
}

TEST(PlatformClient, ARedirectToAnotherOriginLosesTheAuthorization)
{
    FakePlatform platform;
    // Two peers on one machine differ in their port, which is enough to make them different
    // origins.
    FakePlatform elsewhere;
    platform.route("GET", suites_route,
                   FakeReply::redirect(elsewhere.base_url() + "/api/v1/task-suites?page=1&limit=50"));
    elsewhere.route("GET", suites_route, FakeReply::json(200, data_of(suite_entries(1))));
    // A relative Location stays on the same origin, so this redirect is the counterpart in which
    // the token must be kept.
    platform.route("GET", "/api/v1/old", FakeReply::redirect("/api/v1/new", 301));
    platform.route("GET", "/api/v1/new", FakeReply::json(200, data_of("moved")));

    PlatformClient client(platform.base_url(), "secret-token");
    auto suites = list_suites(client);
    ASSERT_TRUE(suites.has_value()) << suites.error().message;
    ASSERT_EQ(suites->size(), 1u);
    EXPECT_EQ((*suites)[0].id, "task_suite:s1");
    auto moved = client.get_data<std::string>("/api/v1/old");
    ASSERT_TRUE(moved.has_value()) << moved.error().message;

    auto landed = elsewhere.requests();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].query, "page=1&limit=50");
    // The redirect is followed with its query, but the token stays behind.
    EXPECT_FALSE(landed[0].header("authorization").has_value());
    auto seen = platform.requests();
    // The suite list, the old path and the new one. The followed request to the new path still
    // carries the token.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen)
        EXPECT_EQ(r.header("authorization"), "Bearer secret-token") << r.path;
}

TEST(PlatformClient, AFailedExchangeIsTheHttpClientsOwnError)
{
    FakePlatform peer;
    // The connection is reset after 4096 of 65536 bytes, that is after four chunks. The status has
    // arrived by then, so the failure belongs to the body.
    FakeReply broken = FakeReply::text(200, std::string(64 * 1024, 'x'));
    broken.chunk_size = 1024;
    broken.reset_after = 4096;
    peer.route("GET", "/api/v1/broken", broken);
    auto cut = PlatformClient(peer.base_url(), "tok").get_data<Json>("/api/v1/broken");
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().code, net::failure::body) << cut.error().message;

    // Nothing listens on this port, so the exchange fails while connecting. The check below guards
    // against no port having been found.
    int port = tavrin::testing::unused_loopback_port();
    ASSERT_GT(port, 0);
    auto refused = PlatformClient("http://127.0.0.1:" + std::to_string(port), "tok").get_data<Json>("/api/v1/x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, net::failure::connect) << refused.error().message;
    // The HTTP client's error is passed on with its own code and text, without the "request
    // failed" prefix that PlatformError can add.
    for (const auto* err : {&cut.error(), &refused.error()}) {
        EXPECT_FALSE(err->message.starts_with("request failed")) << err->message;
        EXPECT_FALSE(err->message.empty());
    }
}

TEST(PlatformError, DisplayAndDebugForms)
{
    EXPECT_EQ(PlatformError::not_authenticated().display(), "not authenticated — run `tavrin login` first");
    EXPECT_EQ(PlatformError::api(401, "{\"e\":1}").display(), "API error 401: {\"e\":1}");
    EXPECT_EQ(PlatformError::request_failed("timed out").display(), "request failed: timed out");
    // The debug form gives the kind's name, and its fields if there are any. Strings are quoted
    // there and inner quotes escaped, whereas display() puts the body in as it is.
    EXPECT_EQ(PlatformError::not_authenticated().debug(), "NotAuthenticated");
    EXPECT_EQ(PlatformError::api(500, "a\"b").debug(), "ApiError { status: 500, body: \"a\\\"b\" }");
    // Converting keeps the same code that parse_data_envelope reports for a rejected status.
    EXPECT_EQ(PlatformError::api(404, "x").to_error().code, failure::api_error);
}
