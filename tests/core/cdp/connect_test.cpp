// cdp_connect against the fake endpoint: the list, the choice of page, the handshake
// and the three enables.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "cdp/cdp_texts.hpp"
#include "cdp_support.hpp"
#include "testing/loopback.hpp"
#include "testing/other_user.hpp"

using namespace tavrin;
using namespace tavrin::tools;
using tavrin::cdp_test::settings_for;
using tavrin::peers::FakeCdp;
using tavrin::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Runs one cdp_connect with the common test settings and hands back just the error text, so that a
// case can compare the whole message. If the connection succeeds after all, the failed expectation
// is recorded and "connected" comes back, which makes the caller's comparison fail as well instead
// of reading an error that does not exist.
std::string connect_error(const FakeCdp& fake, const TempDir& dir)
{
    auto session = cdp_connect(settings_for(fake.port(), dir));
    EXPECT_FALSE(session.has_value());
    return session ? std::string("connected") : session.error().message;
}

} // namespace

TEST(CdpConnect, AttachesToAnOpenPortAndEnablesTheDomains)
{
    FakeCdp fake;
    // The quotes inside the title are there for the log check further down: they must come out
    // escaped in the connecting message.
    fake.set_list(Json::array({fake.target("PAGE1", "page", "Start \"here\"", "https://a.test/")}));
    TempDir dir;
    // The stub is the single place a browser could be started from, so a needless launch would
    // show up in stub.started().
    cdp_test::StubBrowser stub(dir);
    auto settings = settings_for(fake.port(), dir);
    settings.chrome_locations = {stub.path()};
    log::Capture capture(log::Level::info);

    auto session = cdp_connect(settings);
    ASSERT_TRUE(session.has_value()) << session.error().message;
    // The three enables took ids 1, 2 and 3, so the counter stands at 4 for the first command of
    // the caller.
    EXPECT_EQ(session->next_id, 4u);
    // Compared as raw text, which pins the order of the enables, the order of the keys and the
    // empty params object that is sent even when there is nothing to pass.
    EXPECT_EQ(fake.received(), (std::vector<std::string>{R"({"id":1,"method":"Runtime.enable","params":{}})",
                                                         R"({"id":2,"method":"Page.enable","params":{}})",
                                                         R"({"id":3,"method":"DOM.enable","params":{}})"}));
    // Exactly one list request: finding out that the port answers must not cost a second GET.
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"GET /json"});
    EXPECT_EQ(fake.upgrades(), std::vector<std::string>{"/devtools/page/PAGE1"});

    // The port answered: nothing was started, no ready event, one connecting event.
    EXPECT_FALSE(stub.started());
    EXPECT_FALSE(std::filesystem::exists(dir / "profile"));
    std::vector<std::string> messages;
    // Other modules may log during the connect, so the lines are narrowed to this one log target
    // before the exact comparison.
    for (const auto& line : capture.lines())
        if (line.target == "tavrin::tools::cdp")
            messages.push_back(line.message);
    EXPECT_EQ(messages,
              std::vector<std::string>{R"(CDP connecting to target title="Start \"here\"" url="https://a.test/")"});

    // A command after the connect has to carry on the same counter. A restart at 1 would make a
    // late reply to an enable look like the answer to this command.
    auto next = cdp_send(*session, "Page.navigate", Json{{"url", "about:blank"}});
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ((*next)["id"], 4);
    EXPECT_EQ(fake.received().back(), R"({"id":4,"method":"Page.navigate","params":{"url":"about:blank"}})");
}

TEST(CdpConnect, FailedEnablesDoNotStopTheConnection)
{
    FakeCdp fake;
    // Every command is answered by an error that echoes its id, so each enable gets a proper reply
    // that reports failure, not silence.
    fake.set_script([](const Json& c) {
        return std::vector<FakeCdp::Step>{
            FakeCdp::text(Json{{"id", c["id"]}, {"error", {{"code", -32601}, {"message", "not here"}}}})};
    });
    TempDir dir;
    auto session = cdp_test::connect(fake, dir);
    // A refused enable still uses up its id: 1, 2 and 3 are spent and all three commands reached
    // the peer.
    EXPECT_EQ(session.next_id, 4u);
    EXPECT_EQ(fake.received().size(), 3u);

    // A peer that hangs up at the first enable: the session is still handed out.
    FakeCdp closing;
    closing.set_script([](const Json&) { return std::vector<FakeCdp::Step>{{FakeCdp::Step::Kind::close, ""}}; });
    auto closed = cdp_connect(settings_for(closing.port(), dir));
    ASSERT_TRUE(closed.has_value()) << closed.error().message;
    // Just one command arrived, yet the counter is 4. Ids are spent on our side for each enable
    // tried, whether or not the peer is still there to receive it.
    EXPECT_EQ(closed->next_id, 4u);
    EXPECT_EQ(closing.received().size(), 1u);
    // The dead connection is reported here, by the first command that needs a reply, and not by
    // cdp_connect.
    EXPECT_FALSE(cdp_send(*closed, "Runtime.evaluate", Json::object()).has_value());
}

TEST(CdpConnect, ChoosesTheFirstEntryWhoseTypeIsExactlyPage)
{
    FakeCdp fake;
    // The first three entries are near misses: another type, a capital letter and a trailing
    // space. Skipping them shows that the type is compared without trimming or folding case. Of
    // the two real pages the earlier one wins, so the order of the list decides.
    fake.set_list(
        Json::array({fake.target("SW", "service_worker"), fake.target("CAP", "Page"), fake.target("SPACE", "page "),
                     fake.target("FIRST", "page"), fake.target("SECOND", "page")}));
    TempDir dir;
    auto session = cdp_test::connect(fake, dir);
    EXPECT_EQ(fake.upgrades(), std::vector<std::string>{"/devtools/page/FIRST"});
}

TEST(CdpConnect, NoPageNamesEveryTarget)
{
    FakeCdp fake;
    TempDir dir;
    // An empty list is well formed, so it is reported as having no page and not as a parse
    // failure; the list of targets is then printed as "[]".
    fake.set_list(Json::array());
    EXPECT_EQ(connect_error(fake, dir), "No debuggable page found. Open a page in Chrome first. Targets: []");

    // None of these has the exact type "page". The tab in the second title checks that control
    // characters are escaped in the message, where it appears as \t between quotes.
    fake.set_list(Json::array({fake.target("SW", "service_worker", "", "https://a.test/sw.js"),
                               fake.target("BG", "background_page", "Ext\tone", "chrome-extension://x/bg.html"),
                               fake.target("P", "Page"), fake.target("Q", "page ")}));
    // With an empty id this gives the common front part of the socket addresses, to which the
    // expected text adds SW, BG, P and Q.
    const std::string ws = fake.ws_url("");
    EXPECT_EQ(connect_error(fake, dir), "No debuggable page found. Open a page in Chrome first. Targets: ["
                                        "TargetInfo { ws_url: \"" +
                                            ws +
                                            "SW\", title: \"\", url: \"https://a.test/sw.js\", "
                                            "target_type: \"service_worker\" }, "
                                            "TargetInfo { ws_url: \"" +
                                            ws +
                                            "BG\", title: \"Ext\\tone\", url: \"chrome-extension://x/bg.html\", "
                                            "target_type: \"background_page\" }, "
                                            "TargetInfo { ws_url: \"" +
                                            ws +
                                            "P\", title: \"Fake page\", url: \"about:blank\", "
                                            "target_type: \"Page\" }, "
                                            "TargetInfo { ws_url: \"" +
                                            ws +
                                            "Q\", title: \"Fake page\", url: \"about:blank\", "
                                            "target_type: \"page \" }]");
    // Without a page no socket may be opened, not even to the entries that nearly match.
    EXPECT_TRUE(fake.upgrades().empty());
}

TEST(CdpConnect, UnreadableListsFailWhole)
{
    FakeCdp fake;
    TempDir dir;
    // The status is never looked at: a 404 page is simply not a list.
    fake.set_list(404, "<html><body>Not Found</body></html>", "text/html");
    EXPECT_EQ(connect_error(fake, dir), "Failed to parse /json response: expected value at line 1 column 1");

    // One entry loses its socket address while a usable page stands before it. The list is still
    // refused as a whole: the reader does not pick out the good entries, so GOOD is never
    // connected to.
    Json entry = fake.target("NOSOCKET", "page");
    entry.erase("webSocketDebuggerUrl");
    fake.set_list(Json::array({fake.target("GOOD", "page"), entry}));
    EXPECT_EQ(connect_error(fake, dir), "Failed to parse /json response: missing field `webSocketDebuggerUrl`");
    EXPECT_TRUE(fake.upgrades().empty());
}

TEST(CdpConnect, ListThatCannotBeReached)
{
    TempDir dir;
    FakeCdp raw;
    // These bytes are sent in place of an HTTP answer, so something listens on the port but does
    // not speak the protocol.
    raw.set_raw_list("SSH-2.0-nothing to see\r\n");
    // The port appears twice in the message, in the address and in the advice, hence the numbered
    // {0}.
    std::string prefix = fmt::format("Cannot reach Chrome DevTools at http://localhost:{0}/json. Make sure Chrome is "
                                     "running with --remote-debugging-port={0}: ",
                                     raw.port());
    auto garbage = connect_error(raw, dir);
    // The cause after the colon is compared by presence only: the message must begin with the
    // fixed part and be longer than it.
    EXPECT_TRUE(garbage.starts_with(prefix)) << garbage;
    EXPECT_GT(garbage.size(), prefix.size());

    // A peer that accepts the request and never answers is given up after the list bound.
    FakeCdp silent;
    silent.set_silent_list(true);
    auto settings = settings_for(silent.port(), dir);
    // Short enough to keep the test quick. The 3 s ceiling below allows for a slow machine and is
    // still well under the 10 s that this bound has by default.
    settings.bounds.list = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto session = cdp_connect(settings);
    ASSERT_FALSE(session.has_value());
    EXPECT_TRUE(session.error().message.starts_with(
        fmt::format("Cannot reach Chrome DevTools at http://localhost:{}/json.", silent.port())))
        << session.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(CdpConnect, HandshakeFailures)
{
    TempDir dir;
    FakeCdp fake;
    struct Row {
        std::string ws_url;
        std::string cause;
    };
    // Nobody listens on this port, so connecting to it is refused at once and no bound has to run
    // out.
    int closed_port = tavrin::testing::unused_loopback_port();
    // The list is fine in each row; only the page's socket address changes. The rows fail at
    // successive stages: a scheme that is not a WebSocket one, an address without any scheme, and
    // a valid address whose port is closed. Each cause follows the same handshake prefix.
    for (const Row& r : {
             Row{"http://127.0.0.1:1/devtools/page/X", "unsupported URL scheme `http`"},
             Row{"", "invalid WebSocket URL ``: no scheme"},
             Row{fmt::format("ws://127.0.0.1:{}/devtools/page/X", closed_port),
                 fmt::format("could not connect to 127.0.0.1:{}: Connection refused", closed_port)},
         }) {
        Json entry = fake.target("X", "page");
        entry["webSocketDebuggerUrl"] = r.ws_url;
        fake.set_list(Json::array({entry}));
        EXPECT_EQ(connect_error(fake, dir), "CDP WebSocket handshake failed: " + r.cause) << r.ws_url;
    }

    // Refused upgrade: the target answers plain HTTP.
    Json entry = fake.target("X", "page");
    // The address leads back to the fake's own list path, which answers with an ordinary HTTP
    // response where an upgrade is expected.
    entry["webSocketDebuggerUrl"] = fmt::format("ws://127.0.0.1:{}/json", fake.port());
    fake.set_list(Json::array({entry}));
    EXPECT_TRUE(connect_error(fake, dir).starts_with("CDP WebSocket handshake failed: WebSocket upgrade refused: "));

    // An upgrade nobody answers ends with the handshake bound.
    FakeCdp silent;
    silent.set_silent_upgrade(true);
    auto settings = settings_for(silent.port(), dir);
    // The list is answered normally here, so the handshake bound alone ends the wait. The exact
    // text "timed out" tells this case from a refused upgrade.
    settings.bounds.handshake = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto session = cdp_connect(settings);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message, "CDP WebSocket handshake failed: timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// Loopback ports are open to every local user: an address that leads off the loopback,
// and any socket of another user, are never sent a command.
TEST(CdpConnect, OnlyOurOwnUsersSocketsOnTheLoopbackAreUsed)
{
    TempDir dir;
    FakeCdp fake;
    for (const std::string& address :
         {std::string("ws://10.0.0.1:9222/devtools/page/X"), std::string("ws://127.0.0.1.example:9/devtools/page/X"),
          std::string("ws://[::ffff:10.0.0.1]:9/x"), std::string("ws://example.test:9222/devtools/page/X")}) {
        Json entry = fake.target("X", "page");
        entry["webSocketDebuggerUrl"] = address;
        fake.set_list(Json::array({entry}));
        EXPECT_EQ(connect_error(fake, dir),
                  fmt::format(fmt::runtime(cdp_texts::off_loopback_target), quoted_text(address)));
    }
    EXPECT_TRUE(fake.upgrades().empty());

    // Placed after the address cases so that those run for every user and only the part with a
    // second user's browser is skipped.
    if (!tavrin::testing::can_be_other_user())
        GTEST_SKIP() << "only root can run a browser as another user";
    tavrin::peers::Chromium theirs(tavrin::peers::Chromium::Options{.as_other_user = true});
    cdp_test::StubBrowser stub(dir);
    auto settings = settings_for(theirs.port(), dir);
    // With the stub as the only location, passing over their port must end in starting the stub,
    // which gives the test something to observe.
    settings.chrome_locations = {stub.path()};
    log::Capture capture(log::Level::warn);
    // Their port is passed over for a browser of our own (the stub, which never answers).
    auto session = cdp_connect(settings);
    ASSERT_FALSE(session.has_value()) << "attached to another user's browser";
    EXPECT_EQ(session.error().message, "Chrome started but its DevTools pipe never answered");
    // The stub may still be writing its record when the half-second bound runs out.
    EXPECT_TRUE(stub.wait_started());
    EXPECT_TRUE(capture.contains(fmt::format(fmt::runtime(cdp_texts::log_foreign_port), theirs.port())));

    // A list of ours that points at their page.
    auto pages = cdp_target_list(static_cast<std::uint16_t>(theirs.port()), 10s);
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    auto page = std::find_if(pages->begin(), pages->end(), [](const auto& t) { return t.target_type == "page"; });
    ASSERT_NE(page, pages->end());
    Json entry = fake.target("X", "page");
    // Now the list comes from a port of ours and just the socket belongs to the other user, so the
    // owner has to be checked again for the page's connection and not only for the port.
    entry["webSocketDebuggerUrl"] = page->ws_url;
    fake.set_list(Json::array({entry}));
    // A loaded machine can keep their browser's upgrade answer past the short bound.
    auto towards_theirs = settings_for(fake.port(), dir);
    towards_theirs.bounds.handshake = 30s;
    auto attached = cdp_connect(towards_theirs);
    ASSERT_FALSE(attached.has_value()) << "attached to another user's page";
    EXPECT_EQ(attached.error().message,
              fmt::format(fmt::runtime(cdp_texts::foreign_target), quoted_text(page->ws_url)));
}

TEST(CdpConnect, ConnectsOverTls)
{
    auto cert = tavrin::peers::make_self_signed();
    FakeCdp fake(FakeCdp::Options{.tls = &cert});
    // The list itself is plain http on the port; here a plain fake lists the secure page.
    FakeCdp lister;
    // The two fakes split the work: the lister answers GET /json in plain HTTP, and the entry it
    // lists leads to the fake that speaks TLS.
    lister.set_list(Json::array({fake.target("SECURE", "page")}));
    TempDir dir;
    // The certificate is self-signed, so it must itself be the trusted root. The variable has to
    // be set before the connect, which is when the certificate is verified.
    tavrin::testing::ScopedEnv trust("SSL_CERT_FILE", dir.write("ca.pem", cert.cert_pem).string());
    auto session = cdp_test::connect(lister, dir);
    EXPECT_EQ(fake.upgrades(), std::vector<std::string>{"/devtools/page/SECURE"});
    // All three enables arrived, so commands pass through the encrypted connection and not just
    // the handshake.
    EXPECT_EQ(fake.received().size(), 3u);
}

TEST(CdpConnect, DefaultsAreThoseOfTheProduct)
{
    // Left untouched on purpose: other tests shorten the bounds or replace the locations, so a
    // changed default would go unnoticed there.
    CdpSettings s;
    EXPECT_EQ(s.port, 9222);
    EXPECT_EQ(s.chrome_locations,
              (std::vector<std::filesystem::path>{"/usr/bin/chromium", "/usr/bin/chromium-browser",
                                                  "/usr/bin/google-chrome", "/usr/bin/google-chrome-stable"}));
    EXPECT_EQ(s.chrome_names,
              (std::vector<std::string>{"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}));
    EXPECT_FALSE(s.chrome_search_path.has_value());
    // Unset means that the launch picks a folder below the user's local data folder; see the
    // launch tests.
    EXPECT_FALSE(s.profile_folder.has_value());
    EXPECT_EQ(s.start_bound, 15s);
    EXPECT_EQ(s.bounds.probe_connect, 2s);
    EXPECT_EQ(s.bounds.list, 10s);
    EXPECT_EQ(s.bounds.handshake, 10s);
    EXPECT_EQ(s.bounds.reply, 30s);
}
