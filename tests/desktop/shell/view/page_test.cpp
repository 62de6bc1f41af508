// The page under its policy and the navigation lock: what runs, what is fetched, where
// the view may go, and that pages of other origins cannot reach the bridge.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <gmock/gmock.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "view_fixture.hpp"

namespace tavrin::shell {
namespace {

// A loopback port that accepts connections and counts them, without answering.
class CountingListener {
public:
    CountingListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~CountingListener() { ::close(m_fd); }
    [[nodiscard]] int port() const { return m_port; }
    int accepted()
    {
        int fd;
        while ((fd = ::accept(m_fd, nullptr, nullptr)) >= 0) {
            ::close(fd);
            ++m_accepted;
        }
        return m_accepted;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    int m_accepted = 0;
};

TEST_F(ShellView, BootPageRunsItsHashedScriptsOnly)
{
    // The theme script set the attribute, the start script mounted the layout (SetUp).
    EXPECT_EQ(value("return document.documentElement.getAttribute('data-theme');"), "light");
    auto attempts = value(R"(
        const s = document.createElement('script');
        s.textContent = 'window.__ran_inline = true;';
        document.head.appendChild(s);
        document.body.insertAdjacentHTML('beforeend', '<img src="data:," onerror="window.__ran_handler = true">');
        let evaluated = false;
        try { eval('1'); evaluated = true; } catch (e) {}
        let constructed = false;
        try { new Function('return 1')(); constructed = true; } catch (e) {}
        await new Promise((r) => setTimeout(r, 300));
        return [window.__ran_inline === true, window.__ran_handler === true, evaluated, constructed];)");
    EXPECT_EQ(attempts, Json::parse("[false, false, false, false]"));
}

TEST_F(ShellView, PageCannotFetchAnything)
{
    CountingListener listener;
    ASSERT_NE(listener.port(), 0);
    auto results = value(fmt::format(R"(
        const urls = ['http://127.0.0.1:{0}/', 'https://127.0.0.1:{0}/', 'https://example.com/', 'tavrin://app/index.html'];
        const out = [];
        for (const u of urls) {{
            try {{ await fetch(u); out.push('fetched ' + u); }}
            catch (e) {{ out.push(e.name); }}
        }}
        return out;)",
                                     listener.port()));
    EXPECT_EQ(results, Json::parse(R"(["TypeError", "TypeError", "TypeError", "TypeError"])"));
    run_for(200ms);
    EXPECT_EQ(listener.accepted(), 0) << "a request left the page";
}

TEST_F(ShellView, NavigationStaysOnTheApplicationsOrigin)
{
    CountingListener listener;
    EXPECT_EQ(
        value(R"(return [window.open('tavrin://app/other') === null, window.open('https://example.com/') === null];)"),
        Json::parse("[true, true]"));
    const std::vector<std::string> targets = {"data:text/html,<p>elsewhere</p>",
                                              fmt::format("http://127.0.0.1:{}/", listener.port()), "about:blank"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(value("location.href = " + dump_json(Json(target)) + "; return true;"), true);
        run_until([&] { return host->uri() == "tavrin://app/"; }, 30s);
        run_for(400ms);
        EXPECT_EQ(host->uri(), "tavrin://app/");
    }
    EXPECT_EQ(listener.accepted(), 0) << "the page's navigation reached the server";
    // Loads asked for by the program are held to the origin too. (WebKit may open a
    // connection ahead of the decision for these; no request is sent on it.)
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        webkit_web_view_load_uri(host->view(), target.c_str());
        // The view names the asked-for address until the refusal reaches it.
        run_until([&] { return host->uri() == "tavrin://app/"; }, 30s);
        run_for(400ms);
        EXPECT_EQ(host->uri(), "tavrin://app/");
    }
    EXPECT_EQ(value("return document.querySelector('[data-testid=layout-root]') !== null;"), true);
}

// What a page can do with the bridge: whether the bridge script is there, and what a
// message to the handler itself gets. Run from the test, so it runs whatever the
// page's own policy (a data: page opened from the app inherits the app's policy and
// could run no script of its own).
constexpr std::string_view try_the_bridge = R"(
    const out = [typeof window.__TAVRIN_BRIDGE__];
    try {
        const m = JSON.stringify({token: '', cmd: 'frontend_log', args: {level: 'info', message: 'foreign'}});
        out.push(await window.webkit.messageHandlers.tavrin.postMessage(m));
    } catch (e) { out.push(e.message); }
    return out;)";

TEST_F(ShellView, PagesOfOtherOriginsCannotReachTheBridge)
{
    httplib::Server server;
    server.set_keep_alive_max_count(1); // so stopping does not wait for the view's idle connection
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><p>loopback page</p>", "text/html");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::jthread serving([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::Server& s;
        ~Stop() { s.stop(); }
    } stop{server};

    // Take the navigation lock away, as if a foreign page had got in anyway.
    // (GLib matches on the signal alone only together with a function or data: the
    // shell connects its handler without data.)
    ASSERT_EQ(g_signal_handlers_disconnect_matched(host->view(),
                                                   static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID |
                                                                                 G_SIGNAL_MATCH_DATA),
                                                   g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr,
                                                   nullptr, nullptr),
              1u);
    const std::vector<std::string> addresses = {"data:text/html,<p>data page</p>",
                                                fmt::format("http://127.0.0.1:{}/", port)};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        webkit_web_view_load_uri(host->view(), address.c_str());
        ASSERT_TRUE(run_until([&] { return host->uri() == address && !webkit_web_view_is_loading(host->view()); }, 10s))
            << "the foreign page did not load; uri " << host->uri();
        EXPECT_EQ(value(try_the_bridge), Json::parse(R"(["undefined", "bridge refused the message"])"));
    }
    EXPECT_EQ(logged("foreign"), 0u);
}

} // namespace
} // namespace tavrin::shell
