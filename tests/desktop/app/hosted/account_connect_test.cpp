// The browser sign-in over a real loopback listener, with scripted stand-ins for the browser.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/hosted/account_connect.hpp"
#include "app/hosted/platform_texts.hpp"
#include "app/settings/settings_view.hpp"
#include "app_test_support.hpp"
#include "base/log.hpp"
#include "browser_stub.hpp"
#include "config/load.hpp"
#include "config/profile_ops.hpp"
#include "fake_platform.hpp"
#include "net/http_client.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using tavrin::app::test::ConnectTarget;
using tavrin::app::test::raw_exchange;
using tavrin::app::test::ScriptedBrowser;
using tavrin::app::test::split_answer;

namespace {

// Starts with "ow_" and is longer than ten bytes, so the callback accepts it. The tests also
// search files, answers and log lines for this text, so it must not turn up there for another
// reason.
const std::string good_token = "ow_signin_token_0123456789";

// Gives a test its own settings directory. The order of the members matters: env is built from
// dir's path, and on the way out env goes before the directory it points to.
struct ConfigDir {
    tavrin::testing::TempDir dir;
    tavrin::testing::ScopedEnv env{"TAVRIN_CONFIG_DIR", (dir.path() / "config").string()};
    [[nodiscard]] std::filesystem::path file() const { return dir.path() / "config" / "config.toml"; }
};

// Writes settings with one active profile, "work", and repeats its base and token in the top-level
// fields. The ASSERT in here ends only this helper, so after a failed save the calling test is
// marked as failed but still runs on.
void save_account(const std::string& base, std::optional<std::string> token, const std::string& label = "Work")
{
    config::TavrinConfig c;
    c.api_base = base;
    c.api_token = token;
    c.mcp_profiles = {config::McpProfile{"work", label, base, token}};
    c.active_mcp_id = "work";
    ASSERT_TRUE(c.save().has_value());
}

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Puts both values into the query unencoded, so a token passed here must hold no character with a
// meaning there, such as "&" or "%".
std::string callback(const ConnectTarget& t, const std::string& token)
{
    return get("/callback?token=" + token + "&state=" + t.state);
}

// What the browser side saw: one answer per request, in order.
struct Seen {
    // Scripts add answers on the browser's thread while the test reads them on its own.
    std::mutex mutex;
    std::vector<test::RawAnswer> answers;
    void add(const std::optional<std::string>& raw)
    {
        std::lock_guard lock(mutex);
        // -1 marks a connection that could not be made, which keeps it apart from the 0 that
        // split_answer gives for an answer that is no HTTP.
        answers.push_back(raw ? split_answer(*raw) : test::RawAnswer{-1, {}});
    }
    std::vector<test::RawAnswer> all()
    {
        std::lock_guard lock(mutex);
        return answers;
    }
};

// The read bound is far above any scheduling delay between a client's connect and its
// request, yet keeps the silent clients below short.
constexpr ConnectBounds quick{.read = 2s, .total = 60s};
// Long enough that the server has always answered first (a client's hold ends at the answer).
constexpr auto until_answered = 20s;

} // namespace

// Covers the pure parts of the sign-in, without a listener: the random state, the URL handed to
// the browser, and the site that a configured base leads to.
TEST(AccountConnect, StateValueAndConnectAddress)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto state = make_state_value();
        ASSERT_TRUE(state.has_value());
        // The value has the form of a version 4 UUID without its dashes: index 12 holds the
        // version digit, "4", and index 16 the variant, one of 8, 9, a or b. The length must be
        // asserted first, as both positions are read below.
        ASSERT_EQ(state->size(), 32u);
        EXPECT_EQ(state->find_first_not_of("0123456789abcdef"), std::string::npos) << *state;
        EXPECT_EQ((*state)[12], '4') << *state;
        EXPECT_NE(std::string_view("89ab").find((*state)[16]), std::string_view::npos) << *state;
        seen.insert(*state);
    }
    // A set drops duplicates, so 64 entries mean that no two of the 64 values were equal.
    EXPECT_EQ(seen.size(), 64u);

    EXPECT_EQ(connect_url("https://site.test", 40123, "0123456789abcdef0123456789abcdef"),
              "https://site.test/tavrin/connect?callback=http%3A%2F%2F127.0.0.1%3A40123%2Fcallback"
              "&state=0123456789abcdef0123456789abcdef");
    // The site goes in as it is; only the two values are encoded.
    EXPECT_EQ(connect_url("http://127.0.0.1:9/a b", 1, "s t"),
              "http://127.0.0.1:9/a b/tavrin/connect?callback=http%3A%2F%2F127.0.0.1%3A1%2Fcallback&state=s%20t");

    struct Case {
        std::string_view base;
        std::string_view site;
    };
    const std::vector<Case> cases{
        {"", config::DEFAULT_SITE_BASE},
        {" \t\u3000", config::DEFAULT_SITE_BASE},
        {"///", config::DEFAULT_SITE_BASE},
        {" https://orbelwright.com// ", config::DEFAULT_SITE_BASE},
        {"HTTP://WWW.ORBELWRIGHT.COM", config::DEFAULT_SITE_BASE},
        {"https://www.orbelwright.com/", config::DEFAULT_SITE_BASE},
        {"https://orbelwright.com:8443", "https://orbelwright.com:8443"},
        {" http://127.0.0.1:7000/api/// ", "http://127.0.0.1:7000/api"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connect_site_base(c.base), c.site) << c.base;
}

// One attempt meets every kind of bad request before the good one, and keeps waiting.
TEST(AccountConnect, BadRequestsAreAnsweredAndTheAttemptGoesOn)
{
    ConfigDir cfg;
    // Nothing has to listen on port 1: the scripted browser never loads the connect page but goes
    // straight to the callback port. The old token is there to be replaced, and the slash at the
    // end of the base to be dropped.
    save_account("http://127.0.0.1:1/", "ow_old_token_000");
    Seen seen;
    std::optional<std::string> stored_when_answered;
    // The requests run one after the other on the browser's thread, and their order is the order
    // of the table of expected answers below.
    ScriptedBrowser browser([&](const ConnectTarget& t) {
        seen.add(raw_exchange(t.port, get("/favicon.ico")));
        seen.add(raw_exchange(t.port, "get /callback?token=" + good_token + "&state=" + t.state + " HTTP/1.1\r\n\r\n"));
        // Replacing the first character alone would change nothing when the state already begins
        // with "0". The added "x" makes it 33 characters long, so it is wrong for every state.
        seen.add(raw_exchange(t.port, callback({t.site, t.port, "0" + t.state.substr(1) + "x"}, good_token)));
        seen.add(raw_exchange(t.port, "")); // connects and sends nothing
        // "ow_1234567" has the right prefix but only 10 bytes, one too few. The next token is long
        // enough but has the wrong prefix.
        seen.add(raw_exchange(t.port, get("/callback?token=ow_1234567&state=" + t.state)));
        seen.add(raw_exchange(t.port, get("/callback?token=xy_0123456789abc&state=" + t.state)));
        // This one is accepted: only the start of the path is compared, so "/callbackX" passes,
        // and "%5F" decodes to "_", which turns the value into good_token.
        seen.add(raw_exchange(t.port, get("/callbackX?state=" + t.state + "&token=ow%5Fsignin_token_0123456789")));
        // Read inside the script, straight after the answer, because a look at the file after the
        // attempt has returned could not tell whether the store or the answer came first.
        stored_when_answered = tavrin::testing::read_text(cfg.file());
    });

    // Has to exist before the attempt starts, so that the lines logged during it are among those
    // checked at the end.
    log::Capture capture;
    auto done = connect_account_via_browser(browser, quick);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    // Joins the script's thread. stored_when_answered has no lock of its own and may be read only
    // after this.
    browser.finish();

    auto answers = seen.all();
    const std::vector<std::pair<int, std::string_view>> expected{
        {404, texts::page_not_found}, {404, texts::page_not_found}, {400, texts::page_state_mismatch},
        {408, texts::page_timeout},   {400, texts::page_no_token},  {400, texts::page_no_token},
        {200, texts::page_success},
    };
    // Fatal, because the loop below indexes answers by the positions of expected.
    ASSERT_EQ(answers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answers[i].status, expected[i].first) << i;
        EXPECT_EQ(answers[i].body, expected[i].second) << i;
    }

    // The token was in config.toml before the browser heard of the success.
    ASSERT_TRUE(stored_when_answered.has_value());
    EXPECT_NE(stored_when_answered->find(good_token), std::string::npos);

    // The token must have reached both places, the active profile and the top-level fields. The
    // base is stored without its trailing slash and the label stays as it was.
    auto stored = config::load_config();
    ASSERT_TRUE(stored.has_value());
    const auto* profile = config::find_account_profile(stored->mcp_profiles, "work");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->api_token, good_token);
    EXPECT_EQ(profile->api_base, "http://127.0.0.1:1");
    EXPECT_EQ(profile->label, "Work");
    EXPECT_EQ(stored->api_token, good_token);
    EXPECT_EQ(stored->api_base, "http://127.0.0.1:1");
    // The answer shows the token only masked.
    EXPECT_TRUE(done->api_token_set);
    EXPECT_EQ(done->api_token_masked, mask_secret(good_token));
    EXPECT_EQ(dump_json(config_view_json(*done)).find(good_token), std::string::npos);

    // Looks for a part of the token only: the last request carried it as "ow%5Fsignin_token_...",
    // and a search for the whole good_token would miss a log line with that raw form.
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.message.find("signin_token"), std::string::npos) << line.message;
}

// The first client holds back its request until the server has answered. Its callback is a good
// one, yet it must get 408, because it came after the read had ended; the same callback sent in
// time then gets 200.
TEST(AccountConnect, ASilentClientTimesOutAndTheNextCallbackStillCounts)
{
    ConfigDir cfg;
    save_account("http://127.0.0.1:1", std::nullopt);
    Seen seen;
    ScriptedBrowser browser([&](const ConnectTarget& t) {
        // Sends its request only after the read bound: judged on what the one read saw.
        seen.add(raw_exchange(t.port, callback(t, good_token), until_answered));
        seen.add(raw_exchange(t.port, callback(t, good_token)));
    });
    auto started = std::chrono::steady_clock::now();
    auto done = connect_account_via_browser(browser, quick);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    // The attempt cannot be shorter than the 2 s read bound, since the silent client uses that up
    // before the second request is made.
    EXPECT_GE(std::chrono::steady_clock::now() - started, quick.read);
    browser.finish();
    auto answers = seen.all();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, 408);
    EXPECT_EQ(answers[0].body, texts::page_timeout);
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_TRUE(done->api_token_set);
}

// The state is no secret from other local users (it is on the browser's command line):
// their callback, with it and a token of their own account, is dropped unanswered.
TEST(AccountConnect, AnotherUsersCallbackIsDroppedUnanswered)
{
    if (!tavrin::testing::can_be_other_user())
        GTEST_SKIP() << "only root can run a client as another user";
    ConfigDir cfg;
    save_account("http://127.0.0.1:1", std::nullopt);
    // Empty means that no connection was made, and "" that the connection was closed without a
    // byte of answer. Only the second proves the drop, so the two are checked separately below.
    std::optional<std::string> theirs;
    Seen seen;
    ScriptedBrowser browser([&](const ConnectTarget& t) {
        theirs = tavrin::testing::exchange_as_other_user(t.port, callback(t, "ow_their_own_account_token"));
        seen.add(raw_exchange(t.port, callback(t, good_token)));
    });
    auto done = connect_account_via_browser(browser, quick);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    browser.finish();

    ASSERT_TRUE(theirs.has_value()) << "the other user could not connect at all";
    EXPECT_EQ(*theirs, "");
    auto answers = seen.all();
    // The other user's exchange is not added to seen, so the one answer here belongs to the good
    // callback.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    auto stored = config::load_config();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->api_token, good_token);
    EXPECT_EQ(tavrin::testing::read_text(cfg.file()).find("their_own"), std::string::npos);
}

TEST(AccountConnect, NothingArrivesBeforeTheDeadline)
{
    ConfigDir cfg;
    save_account("http://127.0.0.1:1", std::nullopt);
    // Without a script the browser records the URL and reports success, so the attempt waits for a
    // callback that never comes.
    ScriptedBrowser browser;
    auto started = std::chrono::steady_clock::now();
    auto done = start_account_connect(browser, {.read = 200ms, .total = 400ms});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, texts::connect_timed_out);
    EXPECT_GE(took, 400ms);
    // The upper limit is generous for the sake of slow machines; the lower one shows that the
    // attempt did not give up before its 400 ms were over.
    EXPECT_LT(took, 5s);

    // The port is closed, the settings untouched, and a new attempt may start.
    ASSERT_EQ(browser.opened().size(), 1u);
    int port = test::parse_connect_url(browser.opened()[0]).port;
    ASSERT_GT(port, 0);
    // No value means that the connection was refused, so the listener is gone. The port comes from
    // the recorded URL and was checked above, as the parser gives 0 when it finds none.
    EXPECT_FALSE(raw_exchange(port, get("/callback")).has_value());
    auto config = config::load_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->api_token, std::nullopt);

    // A client that stays silent near the end cannot stretch the wait past the deadline.
    ScriptedBrowser lingering([&](const ConnectTarget& t) { (void)raw_exchange(t.port, "", until_answered); });
    started = std::chrono::steady_clock::now();
    // With a read bound of 60 s only the total of 500 ms can end this wait in time. If the read
    // were not cut to what is left of the total, the 10 s limit below would fail.
    done = start_account_connect(lingering, {.read = 60s, .total = 500ms});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, texts::connect_timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(AccountConnect, OneAttemptAtATime)
{
    ConfigDir cfg;
    save_account("http://127.0.0.1:1", std::nullopt);
    std::promise<ConnectTarget> opened;
    // The script only passes the target on and sends nothing, so the first attempt stays open
    // until the test itself sends the callback.
    ScriptedBrowser waiting([&](const ConnectTarget& t) { opened.set_value(t); });
    // Declared after the browser and the promise it uses: if an ASSERT below leaves the test
    // early, the future's destructor waits for the attempt to end before those two are destroyed.
    auto first = std::async(std::launch::async, [&] { return start_account_connect(waiting, quick); });
    auto target = opened.get_future();
    ASSERT_EQ(target.wait_for(5s), std::future_status::ready);
    ConnectTarget t = target.get();

    ScriptedBrowser second_browser;
    auto second = start_account_connect(second_browser, quick);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, texts::connect_busy);
    // The refusal has to come before the browser is opened, or the user would get a second sign-in
    // page that leads nowhere.
    EXPECT_TRUE(second_browser.opened().empty());

    // The test's own thread plays the browser here and completes the first attempt, which shows
    // that the refused second one did not disturb it.
    auto answer = raw_exchange(t.port, callback(t, good_token));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(split_answer(*answer).status, 200);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    auto result = first.get();
    EXPECT_TRUE(result.has_value()) << result.error().message;

    // After it ended, whichever way, a new one starts (and here fails on its own).
    ScriptedBrowser broken;
    broken.failure = "no browser";
    auto third = start_account_connect(broken, quick);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().message, "无法打开链接: no browser");
    // The third attempt ended in an error, the first in success. That the fourth gets the
    // browser's error and not connect_busy shows that a failure frees the slot too.
    auto fourth = start_account_connect(broken, quick);
    ASSERT_FALSE(fourth.has_value());
    EXPECT_EQ(fourth.error().message, "无法打开链接: no browser");
    // The stub records a URL even when it is set to fail, so two entries mean that both attempts
    // got as far as opening the browser.
    EXPECT_EQ(broken.opened().size(), 2u);
}

TEST(AccountConnect, AFailedStoreAnswersTheBrowserAndFailsTheAttempt)
{
    ConfigDir cfg;
    save_account("http://127.0.0.1:1", std::nullopt);
    Seen seen;
    ScriptedBrowser browser([&](const ConnectTarget& t) {
        // config.toml turns into something that cannot be read while the browser is open.
        std::filesystem::remove(cfg.file());
        // The file had to be removed first, as a directory cannot take the name of an existing
        // file. Both steps come before the callback, so that the store runs into the unreadable
        // path.
        std::filesystem::create_directory(cfg.file());
        seen.add(raw_exchange(t.port, callback(t, good_token)));
    });
    auto done = connect_account_via_browser(browser, quick);
    ASSERT_FALSE(done.has_value());
    browser.finish();
    auto answers = seen.all();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 500);
    EXPECT_EQ(answers[0].body, texts::page_store_failed);
    // The attempt fails with the settings' own error.
    auto load_error = config::load_config();
    ASSERT_FALSE(load_error.has_value());
    // Compared with the error of a fresh load, so the test does not depend on its wording.
    EXPECT_EQ(done.error().message, load_error.error().message);
}

// Which profile gets the token, under which label and base.
TEST(AccountConnect, TheTokenGoesToTheActiveAccount)
{
    struct Case {
        std::string name;
        // A function and not a finished state, because save_account must run after the case's own
        // ConfigDir has set the environment.
        std::function<void()> prepare;
        std::string site; // the connect page's site
        std::string id;
        std::string label;
    };
    // With no settings a profile "default" is created. A blank label is replaced by the built-in
    // one, while "Work" is kept. The site expected for the connect page is also the base expected
    // in the stored profile.
    const std::vector<Case> cases{
        {"no settings at all", [] {}, std::string(config::DEFAULT_SITE_BASE), "default", "Orbelwright"},
        {"a blank label", [] { save_account("http://127.0.0.1:2//", std::nullopt, " \t"); }, "http://127.0.0.1:2",
         "work", "Orbelwright"},
        {"another spelling of the maker's site", [] { save_account(" https://orbelwright.com/ ", std::nullopt); },
         std::string(config::DEFAULT_SITE_BASE), "work", "Work"},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so no case sees the settings of the one before.
        ConfigDir cfg;
        c.prepare();
        // Written on the script's thread without a lock, and therefore read only after finish().
        std::string site;
        ScriptedBrowser browser([&](const ConnectTarget& t) {
            site = t.site;
            (void)raw_exchange(t.port, callback(t, good_token));
        });
        auto done = connect_account_via_browser(browser, quick);
        ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().message;
        browser.finish();
        EXPECT_EQ(site, c.site) << c.name;
        EXPECT_EQ(done->active_mcp_id, c.id) << c.name;
        auto stored = config::load_config();
        ASSERT_TRUE(stored.has_value()) << c.name;
        const auto* profile = config::find_account_profile(stored->mcp_profiles, c.id);
        ASSERT_NE(profile, nullptr) << c.name;
        EXPECT_EQ(profile->label, c.label) << c.name;
        EXPECT_EQ(profile->api_base, c.site) << c.name;
        EXPECT_EQ(profile->api_token, good_token) << c.name;
        // The token must go into the existing profile, not into a second one beside it.
        EXPECT_EQ(stored->mcp_profiles.size(), 1u) << c.name;
    }
}

// The command through the dispatcher, with a browser that follows the platform's connect
// page to the callback, as a real one does.
TEST(AccountConnect, SignInThroughTheConnectPageOfThePlatform)
{
    tavrin::testing::FakePlatform platform;
    // The fake platform answers with a redirect built from the request's own query: the callback
    // address, then the token, then the state it was given. Following it leads the browser to the
    // listener.
    platform.route("GET", "/tavrin/connect",
                   tavrin::testing::FakeReply::redirect("{query:callback}?token=" + good_token +
                                                        "&state={query:state}"));
    test::TestApp app;
    // The base is the fake platform itself, so the connect URL leads there. Its trailing slash
    // must be gone from the base in the answer.
    save_account(platform.base_url() + "/", "ow_stale_token_1");

    struct FollowingBrowser final : Opener {
        std::vector<std::jthread> tabs;
        std::mutex mutex;
        std::optional<net::HttpClient::Response> page;
        Result<void> open(const std::string& url) override
        {
            // The fetch runs on its own thread so that open can return at once; the page arrives
            // only when the sign-in listener has answered the redirected request.
            tabs.emplace_back([this, url] {
                auto http = net::HttpClient::create();
                if (!http)
                    return;
                // At least one redirect has to be allowed, since the page of interest is the
                // listener's, not the platform's.
                auto got = (*http)->fetch(net::HttpRequest{.url = url, .timeout = 20s, .max_redirects = 5});
                std::lock_guard lock(mutex);
                if (got)
                    page = std::move(*got);
            });
            return {};
        }
    };
    auto browser = std::make_shared<FollowingBrowser>();
    app.context->opener = browser;

    auto answer = app("start_account_connect");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // The page is read below without the mutex, so the thread that writes it must have ended.
    browser->tabs.clear(); // joins
    ASSERT_TRUE(browser->page.has_value());
    EXPECT_EQ(browser->page->head.status, 200);
    EXPECT_EQ(browser->page->body, texts::page_success);
    auto connect = platform.requests();
    // The platform was asked for nothing but the connect page; the redirected request went to the
    // local listener.
    ASSERT_EQ(connect.size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a test of the
    // prefix.
    EXPECT_EQ(connect[0].param("callback")->rfind("http://127.0.0.1:", 0), 0u);

    EXPECT_EQ(answer.value["api_token_masked"], mask_secret(good_token));
    EXPECT_EQ(answer.value["api_base"], platform.base_url());
    ASSERT_EQ(answer.value["mcp_servers"].size(), 1u);
    // The sign-in adds an MCP server entry but leaves it switched off. Its header value is masked
    // as a whole, "Bearer " included.
    EXPECT_EQ(answer.value["mcp_servers"][0]["enabled"], false);
    EXPECT_EQ(answer.value["mcp_servers"][0]["auth_masked"], mask_secret("Bearer " + good_token));
    EXPECT_EQ(dump_json(answer.value).find(good_token), std::string::npos);

    auto stored = config::load_config();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->api_token, good_token);
    // The settings on disk, unlike the answer, hold the token in full, also in the header of the
    // new server entry, whose URL is the base plus "/mcp".
    ASSERT_EQ(stored->mcp_servers.size(), 1u);
    EXPECT_EQ(stored->mcp_servers[0].url, platform.base_url() + "/mcp");
    EXPECT_EQ(stored->mcp_servers[0].headers.at("Authorization"), "Bearer " + good_token);
}
