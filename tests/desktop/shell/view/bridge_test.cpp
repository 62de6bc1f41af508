// The page bridge as the page uses it: invokes of application commands and framework
// commands, events, and the token that keeps everything else out.
#include <gmock/gmock.h>

#include <webkit2/webkit2.h>

#include "shell/view/web_event_sink.hpp"
#include "view_fixture.hpp"

namespace tavrin::shell {
namespace {

using ::testing::HasSubstr;

TEST_F(ShellView, BridgeIsFrozenWithInvokeAndListen)
{
    // Both overwrites must fail quietly: the global still holds the same object and invoke is
    // still a function. In strict code the assignments would throw and the return would never be
    // reached. The keys are sorted so that their creation order does not matter, and an extra
    // member fails the comparison.
    EXPECT_EQ(value(R"(
        const b = window.__TAVRIN_BRIDGE__;
        window.__TAVRIN_BRIDGE__ = null;
        b.invoke = null;
        return [Object.isFrozen(b), Object.keys(b).sort(), window.__TAVRIN_BRIDGE__ === b, typeof b.invoke];)"),
              Json::parse(R"([true, ["invoke", "listen"], true, "function"])"));
}

TEST_F(ShellView, InvokeResolvesWithTheResultAndRejectsWithThePlainString)
{
    // args is JavaScript source, not JSON, so a case can pass a real undefined or a byte array
    // built in the page. The type in the expected errors pins that the page catches a plain
    // string, not an Error object.
    struct Case {
        std::string cmd, args, expected;
    } cases[] = {
        {"get_work_dir", "{}", R"({"ok":"/from/test"})"},
        {"get_work_dir", "undefined", R"({"ok":"/from/test"})"},
        {"test_mcp_server", "{id: 'srv'}", R"({"ok":{"id":"srv"}})"},
        {"set_work_dir", "{path: '/nowhere'}", R"({"err":"目录不存在: /nowhere","type":"string"})"},
        {"check_update", "{}", R"({"err":"检查更新失败: offline","type":"string"})"},
        {"set_work_dir", "{}",
         R"({"err":"invalid args `path` for command `set_work_dir`: command set_work_dir missing required key path","type":"string"})"},
        {"no_such_command", "{}", R"({"err":"Command no_such_command not found","type":"string"})"},
        {"set_work_dir", "new Uint8Array([1, 2])",
         R"({"err":"invalid args `path` for command `set_work_dir`: command set_work_dir expected a value for key path but the IPC call used a bytes payload","type":"string"})"},
        {"get_config", "{}", R"({"err":"command `get_config` is not implemented yet","type":"string"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.args);
        auto got = js(invoke_body(c.cmd, c.args));
        // A rejected command still comes back as a value with err, so a failure here means the
        // script itself did not run.
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, Json::parse(c.expected));
    }
    // An argument the bridge cannot write as JSON rejects before anything is sent.
    auto cyclic = value(R"(const a = {level: 'info', message: 'cyclic'}; a.self = a;
        try { await window.__TAVRIN_BRIDGE__.invoke('frontend_log', a); return 'resolved'; }
        catch (e) { return typeof e; })");
    EXPECT_EQ(cyclic, "string");
    // The word cyclic is the message the page tried to log; finding it nowhere shows that
    // frontend_log was not reached.
    EXPECT_EQ(logged("cyclic"), 0u);
}

TEST_F(ShellView, FrameworkCommandsNeedTheCapabilityAndAServer)
{
    // Three outcomes are kept apart: a command that is not allowed, one that is not supported, and
    // one that is served and answers or checks its own arguments. set_size is refused although its
    // arguments are complete.
    struct Case {
        std::string cmd, args, expected;
    } cases[] = {
        {"plugin:window|set_size", "{label: 'main', value: {width: 10, height: 10}}",
         R"({"err":"plugin:window|set_size not allowed","type":"string"})"},
        {"plugin:window|set_always_on_top", "{}",
         R"({"err":"plugin:window|set_always_on_top not allowed","type":"string"})"},
        {"plugin:fs|read_file", "{}", R"({"err":"plugin:fs|read_file not allowed","type":"string"})"},
        {"plugin:menu|new", "{}", R"({"err":"plugin:menu|new not supported","type":"string"})"},
        {"plugin:window|is_maximized", "{label: 'main'}", R"({"ok":false})"},
        {"plugin:window|is_minimized", "{label: 'main'}", R"({"ok":false})"},
        {"plugin:window|start_dragging", "{label: 'main'}", R"({"ok":null})"},
        {"plugin:shell|open", "{path: 'javascript:alert(1)'}",
         R"j({"err":"only http, https, mailto and tel links can be opened: javascript:alert(1)","type":"string"})j"},
        {"plugin:shell|open", "{}",
         R"({"err":"invalid args `path` for command `plugin:shell|open`: a string is required","type":"string"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto got = js(invoke_body(c.cmd, c.args));
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, Json::parse(c.expected));
    }
    // Both open cases failed on their path before the opener was asked.
    EXPECT_TRUE(host->opener->opened.empty());

    // The toggle maximises only because the window was not maximised before, as the is_maximized
    // case above has checked. The window manager applies it later, hence the polling, which also
    // shows that the label may be left out.
    ASSERT_EQ(value(invoke_body("plugin:window|internal_toggle_maximize", "{label: 'main'}")),
              Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(run_until(
        [&] { return value(invoke_body("plugin:window|is_maximized", "{}")) == Json::parse(R"({"ok":true})"); }, 5s))
        << "the window manager did not maximise the window";
}

TEST_F(ShellView, LinksWithTargetBlankGoToTheOpenerAfterTheSchemeCheck)
{
    // The click lands on a span inside each link, so the link has to be found from a child
    // element. The last call uses an upper-case scheme: it must pass the check and reach the
    // opener with its spelling unchanged.
    auto clicked = value(R"(
        const hrefs = ['https://example.com/docs?q=1', 'mailto:someone@example.com', 'file:///etc/passwd',
                       'tavrin://app/settings'];
        for (const href of hrefs) {
            const a = document.createElement('a');
            a.href = href;
            a.target = '_blank';
            const inner = document.createElement('span');
            a.appendChild(inner);
            document.body.appendChild(a);
            inner.click();
        }
        const plain = document.createElement('a');
        plain.href = 'https://example.com/same-window';
        document.body.appendChild(plain);
        return await window.__TAVRIN_BRIDGE__.invoke('plugin:shell|open', {path: 'HTTPS://EXAMPLE.ORG/x'});)");
    EXPECT_EQ(clicked, nullptr);
    // The result is not asserted, because the comparison below fails with the actual list if the
    // wait runs out. Two of the four blank links pass the scheme check, and the direct invoke
    // makes three.
    run_until([&] { return host->opener->opened.size() >= 3; }, 30s);
    EXPECT_EQ(host->opener->opened, (std::vector<std::string>{"https://example.com/docs?q=1",
                                                              "mailto:someone@example.com", "HTTPS://EXAMPLE.ORG/x"}));
    // None of the clicks may navigate the view itself away from the application.
    EXPECT_EQ(host->uri(), "tavrin://app/");
}

TEST_F(ShellView, HundredEventsArriveInOrderFromAnotherThread)
{
    // Both subscriptions are awaited before the thread starts, so no early event can be missed.
    // The function that ends the first one is kept on window for the last part of the test.
    ASSERT_EQ(value(R"(
        window.__got = [];
        window.__stop = await window.__TAVRIN_BRIDGE__.listen('agent-event', (p) => window.__got.push(p));
        await window.__TAVRIN_BRIDGE__.listen('other-event', (p) => window.__got.push('other'));
        return typeof window.__stop;)"),
              "function");
    // Text written here goes to the page as it is, other text through the reader: both
    // arrive as the same values, in one order.
    std::thread emitter([events = host->events] {
        for (int i = 0; i < 100; ++i) {
            // The text holds a closing script tag, a line separator and both kinds of quote, which
            // would break a payload pasted carelessly into script source. Odd numbers go as
            // WrittenJson, even ones as plain text.
            Json payload{{"seq", i}, {"text", "</script>\u2028\"'"}};
            if (i % 2)
                events->emit_agent_event(app::WrittenJson(payload));
            else
                events->emit_agent_event(dump_json(payload));
            // Text that is not JSON must be dropped without stopping the events after it. The
            // other event is sent between 50 and 51 to check the order across event names.
            if (i == 50) {
                events->emit_agent_event("not json");
                events->emit("other-event", "{}");
            }
        }
    });
    // This thread also runs the main loop, so while it waits here nothing is delivered. Emitting
    // must therefore not wait for the page, or the join would never end.
    emitter.join();
    // 100 agent events and one other event; the invalid text adds nothing.
    ASSERT_TRUE(run_until([&] { return value("return window.__got.length;") == 101; }, 60s))
        << value("return window.__got.length;");
    auto got = value("return window.__got;");
    // Counted apart from i, because the other event takes index 51: entry 50 has seq 50, but entry
    // 52 has seq 51.
    int seq = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i == 51) {
            EXPECT_EQ(got[i], "other");
            continue;
        }
        EXPECT_EQ(got[i], (Json{{"seq", seq}, {"text", "</script>\u2028\"'"}})) << i;
        ++seq;
    }

    // After the subscription ends nothing more reaches the handler.
    ASSERT_EQ(value("window.__stop(); window.__got = []; return true;"), true);
    host->events->emit_agent_event(R"({"seq": 100})");
    // There is no arrival to wait for, so the event gets a fixed time in which it could wrongly
    // turn up.
    run_for(300ms);
    EXPECT_EQ(value("return window.__got.length;"), 0);
}

TEST_F(ShellView, MessagesWithoutTheTokenAreRefused)
{
    // Posts straight to the message handler, past the bridge: a wrong token, no token, an object
    // instead of text, and text that is not JSON. Each try is caught on its own, so one refusal
    // does not end the loop.
    auto forged = value(R"(
        const channel = window.webkit.messageHandlers.tavrin;
        const tries = [
            JSON.stringify({token: 'guess', cmd: 'frontend_log', args: {level: 'info', message: 'forged'}}),
            JSON.stringify({cmd: 'frontend_log', args: {level: 'info', message: 'forged'}}),
            {token: 'guess', cmd: 'frontend_log'},
            'not json',
        ];
        const out = [];
        for (const t of tries) {
            try { out.push(['resolved', await channel.postMessage(t)]); }
            catch (e) { out.push(['rejected', e.message]); }
        }
        return out;)");
    // Checked first, since the loop below is meaningful only over the list of outcomes.
    ASSERT_TRUE(forged.is_array()) << forged;
    // The refusal reads the same in each case, so the sender does not learn which check failed.
    for (const auto& t : forged)
        EXPECT_EQ(t, Json::parse(R"(["rejected", "bridge refused the message"])"));
    EXPECT_EQ(logged("forged"), 0u);
    // The real bridge still gets through.
    EXPECT_EQ(value(invoke_body("frontend_log", "{level: 'info', message: 'real'}")), Json::parse(R"({"ok":null})"));
    // Exactly one entry also proves that frontend_log does write to the log, which gives the zero
    // for the forged messages its meaning.
    EXPECT_EQ(logged("real"), 1u);
}

} // namespace
} // namespace tavrin::shell
