// One chat turn end to end: the real page in the real view, the full command table,
// the chat command over the fake model. A quick start reads a file through a tool and
// streams the answer; the page's transcript and the session folder then agree.
#include <fstream>

#include <gtest/gtest.h>

#include "flow_fixture.hpp"
#include "session/session_id.hpp"

namespace tavrin::shell {
namespace {

using tavrin::testing::FakeAnswer;

const std::string answer_text = "这是一个示例项目，入口在 main.cpp。";

Json journal_of(const std::filesystem::path& folder)
{
    Json out = Json::array();
    std::ifstream in(folder / "messages.jsonl");
    for (std::string line; std::getline(in, line);)
        if (auto record = parse_json(line))
            out.push_back(*record);
    return out;
}

class ChatFlow : public ModelFlow {
protected:
    // Plan mode off (auto → on → off), so the model is asked for the answer only, then
    // the quick start.
    void quick_start_without_plan()
    {
        ASSERT_TRUE(
            run_until([&] { return js("return !!document.querySelector('[data-testid=scene-structure]');") == true; },
                      30s));
        EXPECT_EQ(js(R"(
            const toggle = document.querySelector('[data-testid=plan-mode-toggle]');
            toggle.click();
            await new Promise((r) => setTimeout(r, 50));
            toggle.click();
            await new Promise((r) => setTimeout(r, 50));
            document.querySelector('[data-testid=scene-structure]').click();
            return toggle.dataset.mode;)"),
                  "off");
    }
};

TEST_F(ChatFlow, AQuickStartStreamsTheAnswerAfterOneToolCallAndTheSessionFolderAgrees)
{
    fake.push(FakeAnswer::sse({tavrin::testing::sse_tool_call(0, "call_1", "read_file", R"({"path":"README.md"})"),
                               tavrin::testing::sse_finish("tool_calls")}));
    fake.push(FakeAnswer::sse({tavrin::testing::sse_text("这是一个示例项目，"),
                               tavrin::testing::sse_text("入口在 main.cpp。"), tavrin::testing::sse_finish("stop")}));

    ASSERT_NO_FATAL_FAILURE(start());
    const auto work = host->folder() / "work";
    std::ofstream(work / "README.md") << "# demo\nThe entry point is main.cpp.\n";
    ASSERT_NO_FATAL_FAILURE(quick_start_without_plan());

    const std::string finished = R"(
        const bodies = [...document.querySelectorAll('[data-testid=msg-assistant] .msg-body')];
        return !document.querySelector('[data-testid=stream-rail]') && bodies.length === 1 ? bodies[0].textContent : null;)";
    ASSERT_TRUE(run_until([&] { return js(finished) == answer_text; }, 60s)) << js(finished);
    EXPECT_EQ(fake.request_count(), 2u);
    run_for(1500ms); // the window shows what the page holds once painting caught up
    const std::filesystem::path artefacts = TAVRIN_SHELL_ARTEFACTS;
    std::filesystem::create_directories(artefacts);
    auto saved = testing::shell::save_window_picture(host->window(), artefacts / "chat-turn.png");
    EXPECT_TRUE(saved) << saved.error().message;

    const Json shown = js(R"(
        return [...document.querySelectorAll('[data-block-key]')].map((row) =>
            row.querySelector('[data-testid=tool-status]')
                ? 'tool ' + row.querySelector('[data-testid=tool-status]').dataset.tool + ' ' + (row.querySelector('.is-running') ? 'running' : 'done')
                : row.querySelector('.msg-body').textContent);)");
    const std::string prompt = "先列出当前工作目录的顶层结构，用三句话说明这是什么项目、主要入口在哪。";
    EXPECT_EQ(shown, Json::array({prompt, "tool read_file done", answer_text}));

    // The page stored the transcript under the session id the back end saved under.
    const Json stored = js(R"(
        const state = JSON.parse(localStorage.getItem('tavrin-sessions'));
        const session = state.sessions[state.current];
        return { id: state.current, title: session.title, items: session.messages.map((m) => m.type === 'tool' ? 'tool ' + m.name : m.role + ':' + m.content) };)");
    ASSERT_TRUE(stored.is_object()) << stored;
    EXPECT_EQ(stored["title"], "了解项目结构");
    EXPECT_EQ(stored["items"], Json::array({"user:" + prompt, "tool read_file", "assistant:" + answer_text}));
    auto folder = persist::session_dir(work, stored["id"].get<std::string>());
    ASSERT_TRUE(folder);
    ASSERT_TRUE(run_until([&] { return journal_of(*folder).size() >= 5; }, 60s));
    const Json journal = journal_of(*folder);
    std::vector<std::string> roles;
    for (const auto& record : journal)
        roles.push_back(record.value("role", ""));
    EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant"}));
    EXPECT_EQ(journal[1]["content"], prompt);
    EXPECT_EQ(journal[4]["content"], answer_text);
    EXPECT_NE(dump_json(journal[3]["content"]).find("The entry point is main.cpp."), std::string::npos) << journal[3];
}

TEST_F(ChatFlow, AFailedModelCallAfterAToolCallIsOneErrorReplyInPlaceOfThePartialAnswer)
{
    fake.push(FakeAnswer::sse({tavrin::testing::sse_text("我先读 README。"),
                               tavrin::testing::sse_tool_call(0, "call_1", "read_file", R"({"path":"README.md"})"),
                               tavrin::testing::sse_finish("tool_calls")}));
    fake.push(FakeAnswer::plain(401, R"({"error":{"message":"bad key"}})", "application/json"));

    ASSERT_NO_FATAL_FAILURE(start());
    std::ofstream(host->folder() / "work" / "README.md") << "# demo\n";
    ASSERT_NO_FATAL_FAILURE(quick_start_without_plan());

    const std::string replies = R"(
        if (document.querySelector('[data-testid=stream-rail]')) return null;
        return [...document.querySelectorAll('[data-testid=msg-assistant] .msg-body')].map((b) => b.textContent.trim());)";
    ASSERT_TRUE(run_until([&] { return js(replies).is_array() && !js(replies).empty(); }, 60s)) << js(replies);
    run_for(500ms); // a second error would have come by now
    const Json shown = js(replies);
    // What the model said before its tool call went with the partial answer.
    ASSERT_EQ(shown.size(), 1u) << shown;
    EXPECT_EQ(js("return document.querySelectorAll('[data-testid=msg-assistant].is-error').length;"), 1) << shown;
    EXPECT_EQ(js("return document.querySelectorAll('[data-testid=tool-status][data-tool=read_file]').length;"), 1)
        << shown;
    EXPECT_EQ(fake.request_count(), 2u);
}

} // namespace
} // namespace tavrin::shell
