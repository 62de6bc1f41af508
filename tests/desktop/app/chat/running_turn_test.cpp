// What a page loaded again while a generation runs is given of it: the running
// generation's payloads, shortened, in their order, and nothing of one that ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "agent/confirm/confirm_state.hpp"
#include "app/chat/running_turn.hpp"
#include "app/dispatch/managed_states.hpp"
#include "base/json.hpp"
#include "runtime/oneshot.hpp"

using namespace tavrin;
using namespace tavrin::app;
using ::testing::ElementsAre;

namespace {

// The page's side: what was emitted, and each restart with what it put first.
class PageSink final : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override
    {
        std::lock_guard lock(m_mutex);
        emitted.emplace_back(std::string(event), std::move(payload));
    }
    void restart_agent_events(std::vector<std::string> payloads) override
    {
        std::lock_guard lock(m_mutex);
        restarts.push_back(std::move(payloads));
    }
    size_t backlog() const override { return 7; }

    std::vector<std::pair<std::string, std::string>> emitted;
    std::vector<std::vector<std::string>> restarts;

private:
    std::mutex m_mutex;
};

struct Rig {
    CancelState cancel;
    std::shared_ptr<agent::PendingConfirmations> pending = std::make_shared<agent::PendingConfirmations>();
    std::shared_ptr<PageSink> page = std::make_shared<PageSink>();
    RunningTurnSink sink{page, cancel, pending};

    void agent(const Json& payload) { sink.emit_agent_event(WrittenJson(payload)); }
    // The payloads the last restart put first, as values.
    std::vector<Json> replayed()
    {
        sink.replay();
        std::vector<Json> out;
        for (const auto& text : page->restarts.back())
            out.push_back(*parse_json(text));
        return out;
    }
};

Json token(const char* text)
{
    return Json{{"text", text}, {"type", "token"}};
}

Json output(const char* call, const std::string& text)
{
    return Json{{"call_id", call}, {"name", "run_command"}, {"text", text}, {"type", "tool_output"}};
}

Json confirm(const char* id)
{
    return Json{{"id", id},
                {"message", "Run command: ls\nAllow?"},
                {"tool", "run_command"},
                {"type", "confirm_request"}};
}

const Json usage{{"context_tokens", 10}, {"iteration", 1}, {"type", "usage"}};
const Json start{{"call_id", "c1"}, {"name", "run_command"}, {"type", "tool_start"}};

TEST(RunningTurn, ThePageLoadedAgainGetsTheRunningGenerationAsItStands)
{
    Rig rig;
    auto busy = rig.cancel.claim_generation();
    ASSERT_TRUE(busy);
    auto [answer, waiter] = runtime::oneshot<bool>();
    ASSERT_TRUE(rig.pending->insert("confirm-c1", std::move(answer)));

    rig.agent(usage);
    rig.agent(token("我来"));
    rig.agent(token("看看。"));
    rig.agent(Json{{"message", "已识别图片"}, {"type", "notice"}});
    rig.agent(start);
    rig.agent(output("c1", "a\n"));
    rig.agent(output("c1", "b\n"));
    rig.agent(confirm("confirm-c1"));
    rig.sink.emit("window-resized", "{}");

    // Everything reaches the page as it was emitted.
    EXPECT_EQ(rig.page->emitted.size(), 9u);
    EXPECT_EQ(rig.page->emitted.back().first, "window-resized");
    EXPECT_EQ(rig.sink.backlog(), 7u);

    // Tokens and a call's output joined, the notice left out, the question still open.
    EXPECT_THAT(rig.replayed(),
                ElementsAre(usage, token("我来看看。"), start, output("c1", "a\nb\n"), confirm("confirm-c1")));

    // Answered, the question is not asked again; what follows comes after it.
    ASSERT_TRUE(rig.pending->answer("confirm-c1", true));
    rig.agent(output("c1", "c\n"));
    rig.agent(token("好了。"));
    EXPECT_THAT(rig.replayed(), ElementsAre(usage, token("我来看看。"), start, output("c1", "a\nb\n"),
                                            output("c1", "c\n"), token("好了。")));
    EXPECT_EQ(rig.page->restarts.size(), 2u);
}

TEST(RunningTurn, NothingOfAGenerationThatEnded)
{
    Rig rig;
    {
        auto busy = rig.cancel.claim_generation();
        ASSERT_TRUE(busy);
        rig.agent(token("旧的回答"));
        rig.agent(Json{{"response", "旧的回答"}, {"type", "done"}});
    }
    EXPECT_TRUE(rig.replayed().empty());

    // The next generation starts from nothing, also before its first event.
    auto busy = rig.cancel.claim_generation();
    ASSERT_TRUE(busy);
    EXPECT_TRUE(rig.replayed().empty());
    rig.agent(token("新的"));
    EXPECT_THAT(rig.replayed(), ElementsAre(token("新的")));
}

TEST(RunningTurn, ALongOutputIsKeptAsThePageKeepsIt)
{
    Rig rig;
    auto busy = rig.cancel.claim_generation();
    ASSERT_TRUE(busy);
    rig.agent(start);
    const std::string chunk(4095, 'x');
    for (int i = 0; i < 4096; ++i)
        rig.agent(output("c1", (i == 0 ? "first" : i == 4095 ? "last" : "") + chunk + "\n"));
    const auto replayed = rig.replayed();
    ASSERT_EQ(replayed.size(), 2u);
    const std::string text = replayed[1]["text"].get<std::string>();
    EXPECT_LT(text.size(), 1024u * 1024u);
    EXPECT_TRUE(text.starts_with("first"));
    EXPECT_TRUE(text.ends_with("last" + chunk + "\n"));
    // Every line is still counted by its line feed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4096);
}

} // namespace
