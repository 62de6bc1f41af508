// "check_update" and the check half of "install_update" against an update server.

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "testing/loopback.hpp"
#include "update/update_commands.hpp"
#include "update_peer.hpp"

using namespace tavrin;
using namespace tavrin::update;
using namespace tavrin::update::testing;
using namespace std::chrono_literals;

namespace {

// A signature text that reads well; the check never verifies it.
const std::string any_signature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTREV7nW92sglhG+u3vtG4X6KA44oUK/roWzlHTCcx+sjrmDEcurIKeQU6dKNjvfUDGdNQmc7Ry9HWg4BLRxOGJIITR4wzB7go=\n"
    "trusted comment: my comment\n"
    "NLaXgzsmdmUlelA347K5l9amof3yoxhJYPXeCR+TlC0IEmZ4Spq1M5qwOCyjDtmc9h/bLCl+zpqPk2xGncxACw==\n";
// This key has the same key id as `any_signature`. They must be changed together, because the
// check refuses a release whose signature names a different key.
const std::string any_pubkey = "RWTREV7nW92sgk6Q3oT+BaPkIkU+Yn4f+82bk4s3e0eb3ZQZehkOO9ir";

// gtest builds a new fixture for each test, so routes, request counts and update state do not
// carry over between tests. Within one test they do, and calls to both commands share the same
// `state`.
class UpdateCheckCommand : public ::testing::Test {
protected:
    // Returned by value, so a test can spoil one field of its copy and leave the rest usable.
    UpdaterSettings settings() const
    {
        UpdaterSettings s;
        s.endpoint = server.url("/tavrin-update.json");
        s.pubkey = any_pubkey;
        s.current_version = "1.2.3";
        return s;
    }
    // A later call replaces the earlier answer at the same path, which the table loops rely on.
    void offer(const std::string& body, int status = 200) { server.route("/tavrin-update.json", {status, body}); }
    // The package address and signature are acceptable here, so the version alone decides whether
    // the release is offered.
    std::string offered(const std::string& version, std::optional<std::string> notes = std::nullopt) const
    {
        return manifest(version, server.url("/pkg"), any_signature, std::move(notes));
    }
    // Only warnings logged under the commands' target are kept, so that lines from other parts of
    // the program do not disturb the counts.
    static std::vector<std::string> warnings(const log::Capture& capture)
    {
        std::vector<std::string> out;
        for (const auto& line : capture.lines())
            if (line.target == "tavrin_desktop::commands" && line.level == log::Level::warn)
                out.push_back(line.message);
        return out;
    }

    UpdateServer server;
    UpdateState state;
};

} // namespace

TEST_F(UpdateCheckCommand, RedirectsOfTheManifestAreFollowedToUsableAddressesOnly)
{
    const std::string newer = R"({"available":true,"current_version":"1.2.3","latest_version":"1.3.0",)"
                              R"("release_notes":null,"download_url":null})";
    // The addresses in `routes` are written against the fixture's server because each case's own
    // server does not exist yet when the table is built.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Route>> routes; // the endpoint first
        std::string answer;                                // the check's JSON, or its error
    };
    // Five redirects are the limit and still succeed: the endpoint, /r1, /r2, /r3 and /r4 each
    // send one, and /v2.json answers. The loop is not detected as such but runs into that limit. A
    // redirect without a location cannot be followed and is reported as an ordinary bad status.
    const std::vector<Case> cases = {
        {"absolute 302", {{"/tavrin-update.json", Route::redirect(302, server.url("/v2.json"))}}, newer},
        {"relative 301, then 307",
         {{"/tavrin-update.json", Route::redirect(301, "/hop")}, {"/hop", Route::redirect(307, "v2.json")}},
         newer},
        {"five hops",
         {{"/tavrin-update.json", Route::redirect(302, "/r1")},
          {"/r1", Route::redirect(302, "/r2")},
          {"/r2", Route::redirect(302, "/r3")},
          {"/r3", Route::redirect(302, "/r4")},
          {"/r4", Route::redirect(308, "/v2.json")}},
         newer},
        {"a loop",
         {{"/tavrin-update.json", Route::redirect(302, "/tavrin-update.json")}},
         "检查更新失败: the update request was redirected more than 5 times"},
        {"to plain http elsewhere",
         {{"/tavrin-update.json", Route::redirect(302, "http://updates.example.com/v2.json")}},
         "检查更新失败: the update request was redirected to an address that is not usable `http://updates.example.com/v2.json`: plain http only to a loopback host"},
        {"to another scheme",
         {{"/tavrin-update.json", Route::redirect(302, "file:///etc/passwd")}},
         "检查更新失败: the update request was redirected to an address that is not usable `file:///etc/passwd`: no host"},
        {"without a location",
         {{"/tavrin-update.json", Route{302, ""}}},
         "检查更新失败: the update manifest request answered status 302"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps the endpoint and hop routes of one case from answering
        // in the next.
        UpdateServer peer;
        for (const auto& [path, route] : c.routes) {
            Route r = route;
            // An absolute location on the fixture's server is moved to this case's server by
            // swapping the base address and keeping the path. Relative and foreign locations are
            // left as written, since their exact text is what those cases test.
            if (r.location && r.location->starts_with(server.url("/")))
                r.location = peer.url(r.location->substr(server.url("").size()));
            peer.route(path, r);
        }
        // Every chain that is meant to succeed ends here, with a manifest newer than the current
        // 1.2.3.
        peer.route("/v2.json", {200, manifest("1.3.0", peer.url("/pkg"), any_signature)});
        auto s = settings();
        s.endpoint = peer.url("/tavrin-update.json");
        auto answer = check_update_command(s, state);
        // Success and failure share one expected text: the dumped JSON or the error message.
        EXPECT_EQ(answer ? dump_json(*answer) : answer.error().message, c.answer);
    }
}

TEST_F(UpdateCheckCommand, OnlyAStrictlyNewerVersionIsOffered)
{
    // When nothing newer exists the manifest's version and notes are dropped, so the 1.2.2 case
    // with notes gives the same answer as the others.
    const std::string nothing =
        R"({"available":false,"current_version":"1.2.3","latest_version":null,"release_notes":null,"download_url":null})";
    // The comparison follows version precedence: 1.2.3+rebuild equals 1.2.3, 1.2.3-rc.1 is below
    // it, and 1.2.10 is above it because 10 is greater than 3. A pre-release of a higher version
    // is offered. The last manifest also shows that null notes and an unknown field such as
    // `pub_date` are accepted.
    struct Case {
        std::string manifest;
        std::string answer;
    } cases[] = {
        {offered("1.2.3"), nothing},
        {offered("1.2.2", "old"), nothing},
        {offered("0.9.9"), nothing},
        {offered("1.2.3+rebuild"), nothing},
        {offered("1.2.3-rc.1"), nothing},
        {offered("1.3.0", "Faster start"),
         R"({"available":true,"current_version":"1.2.3","latest_version":"1.3.0","release_notes":"Faster start","download_url":null})"},
        {offered("1.2.10"),
         R"({"available":true,"current_version":"1.2.3","latest_version":"1.2.10","release_notes":null,"download_url":null})"},
        {R"({"version":"2.0.0-beta.1","notes":null,"url":")" + server.url("/pkg") + R"(","signature":)" +
             dump_json(Json(any_signature)) + R"(,"pub_date":"2025-01-01"})",
         R"({"available":true,"current_version":"1.2.3","latest_version":"2.0.0-beta.1","release_notes":null,"download_url":null})"},
    };
    log::Capture capture;
    for (const auto& c : cases) {
        offer(c.manifest);
        auto answer = check_update_command(settings(), state);
        ASSERT_TRUE(answer.has_value()) << c.manifest << "\n" << answer.error().message;
        EXPECT_EQ(dump_json(*answer), c.answer) << c.manifest;
    }
    // Finding nothing new is a normal result and must not leave a warning in the log.
    EXPECT_TRUE(warnings(capture).empty());

    offer(offered("1.2.3"));
    // For an install the same situation is an error, with its own message and without the
    // check-failure prefix. It has to stop before the package is requested.
    auto none = install_update_command(settings(), state);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "没有可用的更新");
    EXPECT_EQ(server.requests("/pkg"), 0);
}

TEST_F(UpdateCheckCommand, AReleaseSignedByAnotherKeyIsNotOffered)
{
    // any_signature with another key id: the install could never verify it.
    const std::string other_signature =
        "untrusted comment: signature from minisign secret key\n"
        "RUQBAgMEBQYHCFhG+u3vtG4X6KA44oUK/roWzlHTCcx+sjrmDEcurIKeQU6dKNjvfUDGdNQmc7Ry9HWg4BLRxOGJIITR4wzB7go=\n"
        "trusted comment: my comment\n"
        "NLaXgzsmdmUlelA347K5l9amof3yoxhJYPXeCR+TlC0IEmZ4Spq1M5qwOCyjDtmc9h/bLCl+zpqPk2xGncxACw==\n";
    offer(manifest("1.3.0", server.url("/pkg"), other_signature));
    // The expected text stops just before the configured key's id, since the tests compare only
    // the beginning of the message.
    const std::string refused = "the update package is signed by key 0807060504030201, the configured key is ";

    auto answer = check_update_command(settings(), state);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message.starts_with(std::string("检查更新失败: ") + refused)) << answer.error().message;
    // The install runs the same check first, so it fails with the same words and never gets as far
    // as the download.
    auto install = install_update_command(settings(), state);
    ASSERT_FALSE(install.has_value());
    EXPECT_TRUE(install.error().message.starts_with(std::string("检查更新失败: ") + refused))
        << install.error().message;
    EXPECT_EQ(server.requests("/pkg"), 0);

    // An older release is still just nothing new, whoever signed it.
    offer(manifest("1.0.0", server.url("/pkg"), other_signature));
    // The version is compared before the key ids. Turning that order round would make every check
    // fail while the server still lists an old release signed with a former key.
    auto older = check_update_command(settings(), state);
    ASSERT_TRUE(older.has_value()) << older.error().message;
    EXPECT_EQ((*older)["available"], false);
}

TEST_F(UpdateCheckCommand, AManifestThatDoesNotReadIsACheckFailureWithItsReason)
{
    // Dumping the text as JSON adds the quotes and escapes the line breaks of the signature, which
    // could not stand raw inside a JSON string.
    const std::string sig = dump_json(Json(any_signature));
    const std::string url = dump_json(Json(server.url("/pkg")));
    // The whole manifest is validated during the check, including the package address and the form
    // of the signature, so a faulty one is refused before an install is attempted. A repeated
    // field is an error; otherwise 1.3.0 or 9.0.0 would win depending on the parser.
    struct Case {
        std::string manifest;
        std::string reason;
    } cases[] = {
        {"not json", "the update manifest is not valid: "},
        {"[\"1.3.0\"]", "expected struct UpdateManifest"},
        {R"({"notes":"x","url":)" + url + R"(,"signature":)" + sig + "}", "missing field `version`"},
        {R"({"version":"1.3.0","signature":)" + sig + "}", "missing field `url`"},
        {R"({"version":"1.3.0","url":)" + url + "}", "missing field `signature`"},
        {R"({"version":1.3,"url":)" + url + R"(,"signature":)" + sig + "}", "invalid type"},
        {R"({"version":"1.3.0","notes":5,"url":)" + url + R"(,"signature":)" + sig + "}", "invalid type"},
        {R"({"version":"1.3","url":)" + url + R"(,"signature":)" + sig + "}", "not a semantic version"},
        {R"({"version":"1.3.0","version":"9.0.0","url":)" + url + R"(,"signature":)" + sig + "}",
         "duplicate field `version`"},
        {R"({"version":"1.3.0","url":"ftp://127.0.0.1/pkg","signature":)" + sig + "}",
         "the update package url is not usable"},
        {R"({"version":"1.3.0","url":"http://example.com/pkg","signature":)" + sig + "}",
         "plain http only to a loopback host"},
        {R"({"version":"1.3.0","url":"/pkg","signature":)" + sig + "}", "not an absolute URL"},
        {R"({"version":"1.3.0","url":)" + url + R"(,"signature":"RWQ="})", "not a minisign signature"},
    };
    log::Capture capture;
    for (const auto& c : cases) {
        offer(c.manifest);
        auto answer = check_update_command(settings(), state);
        ASSERT_FALSE(answer.has_value()) << c.manifest;
        // Two prefixes are stacked: the command's wording for a failed check, then the manifest
        // reader's own. The specific reason may follow anywhere after them.
        EXPECT_TRUE(answer.error().message.starts_with("检查更新失败: the update manifest is not valid: "))
            << answer.error().message;
        EXPECT_NE(answer.error().message.find(c.reason), std::string::npos) << answer.error().message;
    }
    // The capture spans the whole loop, so this amounts to one warning for each refused manifest.
    EXPECT_EQ(warnings(capture).size(), std::size(cases));
}

TEST_F(UpdateCheckCommand, FailuresAreWordedForTheUserAndLoggedOnce)
{
    // A missing key: nothing is fetched.
    auto no_key = settings();
    // An empty key means the updater is not configured, and the check stops there.
    no_key.pubkey = "";
    {
        // The capture lives in its own block, so that each failure is counted from an empty log.
        log::Capture capture;
        auto answer = check_update_command(no_key, state);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, "更新尚未配置签名公钥，暂无法在线升级");
        // The log keeps the raw reason while the user gets the translated sentence, so the cause
        // can still be found afterwards.
        EXPECT_EQ(warnings(capture), std::vector<std::string>{"Update check failed: no update pubkey is configured"});
        EXPECT_EQ(server.requests("/tavrin-update.json"), 0);
    }

    // The body "gone" does not appear in the answer; for a bad status only the number is reported.
    offer("gone", 404);
    {
        log::Capture capture;
        auto answer = check_update_command(settings(), state);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, "检查更新失败: the update manifest request answered status 404");
        EXPECT_EQ(warnings(capture).size(), 1u);
    }

    auto closed = settings();
    // Nothing listens on this port, so the connection is refused at once and the test does not
    // have to wait for a timeout.
    closed.endpoint = fmt::format("http://127.0.0.1:{}/tavrin-update.json", tavrin::testing::unused_loopback_port());
    {
        log::Capture capture;
        auto answer = check_update_command(closed, state);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, "无法连接更新服务，请稍后重试");
        auto logged = warnings(capture);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0].starts_with("Update check failed: could not connect to the update server: "))
            << logged[0];
    }

    // The server holds back its answer for 3 s while the client waits 300 ms, a gap wide enough
    // for a slow test machine.
    server.route("/slow.json", {.body = offered("1.3.0"), .head_delay = 3s});
    auto slow = settings();
    slow.endpoint = server.url("/slow.json");
    slow.bounds.manifest_timeout = 300ms;
    auto timed_out = check_update_command(slow, state);
    ASSERT_FALSE(timed_out.has_value());
    // A timeout gets the same sentence as a refused connection, because `check_failure_answer`
    // treats "timed out" and "connect" alike.
    EXPECT_EQ(timed_out.error().message, "无法连接更新服务，请稍后重试");

    // Leading spaces are legal in JSON, so this manifest would read well; only its size, over 2000
    // bytes against a limit of 1024, can make the check fail.
    offer(std::string(2000, ' ') + offered("1.3.0"));
    auto small = settings();
    small.bounds.manifest_max_bytes = 1024;
    auto large = check_update_command(small, state);
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error().message, "检查更新失败: the update manifest is larger than 1024 bytes");

    // install_update answers the same failures with the raw text and logs nothing.
    log::Capture capture;
    // The capture above starts only after the checks that do log, so it sees nothing but the two
    // installs.
    auto raw_key = install_update_command(no_key, state);
    ASSERT_FALSE(raw_key.has_value());
    EXPECT_EQ(raw_key.error().message, "检查更新失败: no update pubkey is configured");
    auto raw_closed = install_update_command(closed, state);
    ASSERT_FALSE(raw_closed.has_value());
    EXPECT_TRUE(raw_closed.error().message.starts_with("检查更新失败: could not connect to the update server: "))
        << raw_closed.error().message;
    // All captured lines are tested here and not just the commands' warnings, so an install that
    // logged at any level would fail this.
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(UpdateCheckCommand, AnUnusableEndpointOrKeyIsRefusedBeforeAnyRequest)
{
    // In turn: no endpoint, a relative one, a foreign scheme, and plain http to a host that is not
    // loopback.
    for (const std::string& endpoint :
         {std::string(""), std::string("tavrin-update.json"), std::string("ftp://127.0.0.1/tavrin-update.json"),
          std::string("http://updates.example.com/tavrin-update.json")}) {
        auto s = settings();
        s.endpoint = endpoint;
        // Both commands run before the loop body starts. They share the initialisation prefix,
        // which differs from the check-failure one because the updater could not be set up at all.
        for (auto answer : {check_update_command(s, state), install_update_command(s, state)}) {
            ASSERT_FALSE(answer.has_value()) << endpoint;
            EXPECT_TRUE(answer.error().message.starts_with("更新器初始化失败: the update endpoint is not usable"))
                << answer.error().message;
        }
    }

    // A key that is set but not a key is a key problem, not a missing configuration.
    auto bad_key = settings();
    // This is valid base64 but far too short for a key, so it passes a test for emptiness and
    // fails only when it is parsed.
    bad_key.pubkey = "RWQ=";
    offer(offered("1.3.0"));
    auto answer = check_update_command(bad_key, state);
    ASSERT_FALSE(answer.has_value());
    // The raw error contains "pubkey", so the user sees the same sentence as for a missing key;
    // the install below shows the real reason.
    EXPECT_EQ(answer.error().message, "更新尚未配置签名公钥，暂无法在线升级");
    auto raw = install_update_command(bad_key, state);
    ASSERT_FALSE(raw.has_value());
    EXPECT_TRUE(raw.error().message.starts_with("检查更新失败: the update pubkey is not a minisign public key"))
        << raw.error().message;
    // A newer release was on offer, so a count of zero shows that the key is parsed before the
    // manifest is fetched.
    EXPECT_EQ(server.requests("/tavrin-update.json"), 0);

    // The build's own settings point at the site's manifest and carry the project version.
    auto built = build_updater_settings();
    EXPECT_TRUE(built.endpoint.ends_with("/downloads/tavrin-update.json")) << built.endpoint;
    EXPECT_TRUE(built.endpoint.starts_with("https://")) << built.endpoint;
    // A project version that is not strict semantic versioning, such as "1.2", could not be
    // compared with any release, so it is caught here at test time.
    EXPECT_TRUE(parse_version(built.current_version).has_value()) << built.current_version;
    EXPECT_TRUE(Updater::create(built).has_value());
}
