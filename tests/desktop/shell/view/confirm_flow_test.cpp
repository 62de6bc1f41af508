// A confirmation end to end: the real page in the real view, the full command table,
// the chat command over the fake model. A write asks on the card; "允许" with the rule
// box stores the folder rule the back end recorded for that call, and the next write
// in the folder runs without asking.
#include <fstream>

#include <gtest/gtest.h>

#include "flow_fixture.hpp"

namespace tavrin::shell {
namespace {

using tavrin::testing::FakeAnswer;

class ConfirmFlow : public ModelFlow {};

TEST_F(ConfirmFlow, ARememberedWriteRuleIsTheRecordedFolderRuleAndCoversTheNextWrite)
{
    using tavrin::testing::sse_finish;
    using tavrin::testing::sse_text;
    using tavrin::testing::sse_tool_call;
    fake.push(FakeAnswer::sse({sse_tool_call(0, "call_1", "write_file", R"({"path":"notes/a.txt","content":"one"})"),
                               sse_finish("tool_calls")}));
    fake.push(FakeAnswer::sse({sse_text("写好了。"), sse_finish("stop")}));
    fake.push(FakeAnswer::sse({sse_tool_call(0, "call_2", "write_file", R"({"path":"notes/b.txt","content":"two"})"),
                               sse_finish("tool_calls")}));
    fake.push(FakeAnswer::sse({sse_text("又写好了。"), sse_finish("stop")}));

    ASSERT_NO_FATAL_FAILURE(start());
    const auto work = host->folder() / "work";
    std::filesystem::create_directories(work / "notes");
    ASSERT_TRUE(
        run_until([&] { return js("return !!document.querySelector('[data-testid=chat-input]');") == true; }, 60s));
    // Plan mode off (auto → on → off); every card that ever shows is counted.
    EXPECT_EQ(js(R"(
        const toggle = document.querySelector('[data-testid=plan-mode-toggle]');
        toggle.click();
        await new Promise((r) => setTimeout(r, 50));
        toggle.click();
        await new Promise((r) => setTimeout(r, 50));
        window.__cardsShown = 0;
        new MutationObserver(() => {
            const card = document.querySelector('[data-testid=confirm-card]');
            if (card && !card.counted) { card.counted = true; window.__cardsShown++; }
        }).observe(document.body, { childList: true, subtree: true });
        return toggle.dataset.mode;)"),
              "off");

    const std::string send = R"(
        const input = document.querySelector('[data-testid=chat-input]');
        input.value = %s;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 50));
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        return true;)";
    auto send_text = [&](const std::string& text) {
        std::string body = send;
        body.replace(body.find("%s"), 2, dump_json(Json(text)));
        return js(body);
    };
    const std::string replies = R"(
        if (document.querySelector('[data-testid=stream-rail]')) return null;
        return [...document.querySelectorAll('[data-testid=msg-assistant]')].map((m) => m.querySelector('.msg-body').textContent.trim()).join('|');)";

    ASSERT_EQ(send_text("写 notes/a.txt"), true);
    ASSERT_TRUE(
        run_until([&] { return js("return !!document.querySelector('[data-testid=confirm-remember]');") == true; },
                  60s));
    EXPECT_EQ(js(R"(
        const card = document.querySelector('[data-testid=confirm-card]');
        return [card.dataset.kind, document.querySelector('[data-testid=confirm-payload]').textContent.trim()];)"),
              Json::array({"write_file", "路径 notes/a.txt"}));
    EXPECT_EQ(js(R"(
        document.querySelector('[data-testid=confirm-remember]').click();
        await new Promise((r) => setTimeout(r, 30));
        document.querySelector('[data-testid=confirm-allow]').click();
        return true;)"),
              true);
    ASSERT_TRUE(run_until([&] { return js(replies) == "写好了。"; }, 60s)) << js(replies);
    EXPECT_EQ(tavrin::testing::read_text(work / "notes" / "a.txt"), "one");

    // The back end stored its own candidate, reduced to the folder.
    const auto rules = parse_json(tavrin::testing::read_text(host->folder() / "allow_rules.json"));
    ASSERT_TRUE(rules) << tavrin::testing::read_text(host->folder() / "allow_rules.json");
    EXPECT_EQ(dump_json(*rules), R"({"rules":[{"tool":"write_file","scope":"path","value":"notes"}]})");

    ASSERT_EQ(send_text("再写 notes/b.txt"), true);
    ASSERT_TRUE(run_until([&] { return js(replies) == "写好了。|又写好了。"; }, 60s)) << js(replies);
    EXPECT_EQ(tavrin::testing::read_text(work / "notes" / "b.txt"), "two");
    EXPECT_EQ(js("return window.__cardsShown;"), 1);
    EXPECT_EQ(fake.request_count(), 4u);
}

} // namespace
} // namespace tavrin::shell
