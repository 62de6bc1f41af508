// run_suite and run_agent through the dispatcher, over the fake platform, the fake model,
// the real turn loop and the real tools: what the probe's end-to-end check cannot time
// (a stop during the fetch, during a question or a command, a work directory changed
// mid-run) and the rejections before the first step.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "app/dispatch/texts.hpp"
#include "app/hosted/suite_texts.hpp"
#include "app_test_support.hpp"
#include "fake_llm.hpp"
#include "fake_platform.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace std::chrono_literals;
using tavrin::testing::FakeAnswer;
using tavrin::testing::FakeReply;
using tavrin::testing::ScopedEnv;

namespace {

constexpr const char* usage_route = "/api/v1/usage-logs/track";

// A whole streamed reply that finishes with "stop", so the model asks for no tool and the turn can
// end.
FakeAnswer say(const std::string& text)
{
    return FakeAnswer::sse({tavrin::testing::sse_text(text), tavrin::testing::sse_finish("stop")});
}

// The arguments are dumped to a string because the chat completions format carries them as JSON
// text, not as an object.
FakeAnswer call_tool(const std::string& name, const Json& arguments)
{
    return FakeAnswer::sse({tavrin::testing::sse_tool_call(0, "call_1", name, dump_json(arguments)),
                            tavrin::testing::sse_finish("tool_calls")});
}

// content and content_preview differ, so a prompt that holds "do A" was made from the content and
// not from the preview.
Json step(std::int64_t position, const std::string& title)
{
    return {{"position", position},    {"step_title", title},    {"prompt_type", "text"},
            {"title_snapshot", title}, {"content_preview", "p"}, {"content", "do " + title}};
}

// The id in the reply is "suite-9" while the tests ask for "s", which shows whether a later record
// uses the loaded suite or the argument. step_count follows the number of steps given.
Json suite(std::vector<Json> steps, Json description = nullptr)
{
    Json detail = {{"id", "suite-9"}, {"title", "Nightly"}, {"step_count", steps.size()}, {"steps", steps}};
    detail["description"] = std::move(description);
    return {{"data", detail}};
}

// Polls every 5 ms and gives up with false after 10 s, so a condition that never comes true fails
// the test instead of hanging it.
bool eventually(const std::function<bool()>& done)
{
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms))
        if (done())
            return true;
    return false;
}

// The order of the members matters: no_model_overrides is built before the app, and work is
// computed from app.dir, so app has to be declared ahead of it.
struct Rig {
    tavrin::testing::NoModelOverrides no_model_overrides;
    test::TestApp app;
    tavrin::testing::FakePlatform platform;
    tavrin::testing::FakeLlm model;
    std::filesystem::path work = app.dir.path() / "work";

    // The default config holds both the platform token and the model key, so a run can get as far
    // as its steps. A test that needs one of them missing calls write_config again.
    Rig()
    {
        platform.route("POST", usage_route, FakeReply::text(204, ""));
        write_config("api_token = \"tok\"\nllm_api_key = \"sk-test\"\n");
    }

    // Opening the stream truncates the file, so each call replaces the whole config. The two
    // addresses and the model are written every time, the token and the key only if extra holds
    // them.
    void write_config(const std::string& extra) const
    {
        std::filesystem::create_directories(app.config_dir());
        std::ofstream(app.config_dir() / "config.toml")
            << "api_base = \"" << platform.base_url() << "\"\nllm_api_base = \"" << model.base_url()
            << "\"\nllm_model = \"deepseek-chat\"\n"
            << extra;
    }

    // The task uses this Rig, so the Rig must outlive the future. A future from std::async waits
    // in its destructor, and the tests declare it after the Rig, so even a test that leaves early
    // at an ASSERT waits for the command before the Rig is destroyed.
    std::future<InvokeAnswer> start(const std::string& command, Json args)
    {
        return std::async(std::launch::async,
                          [this, command, args = std::move(args)] { return app(command, dump_json(args)); });
    }

    // Reads the sink afresh on each call, so it can be polled while a run is still adding events.
    std::vector<Json> payloads()
    {
        std::vector<Json> out;
        for (const auto& [name, payload] : app.sink->events())
            out.push_back(*parse_json(payload));
        return out;
    }
    std::vector<std::string> types()
    {
        std::vector<std::string> out;
        for (const auto& p : payloads())
            out.push_back(p["type"].get<std::string>());
        return out;
    }
    // As types(), without the run's own "cancelled" error: a run that sees the stop first
    // reports it, and the pump forwards that report when it looks at the channel before
    // the stop (even odds). The interface reads it as the stop.
    std::vector<std::string> types_past_the_stop()
    {
        std::vector<std::string> out;
        // Only this exact message is skipped; any other error stays in the list and still breaks
        // the comparison.
        for (const auto& p : payloads())
            if (!(p["type"] == "error" && p["message"] == "cancelled"))
                out.push_back(p["type"].get<std::string>());
        return out;
    }
    // Searches from the end. nullopt serves both to wait for an event that has yet to come and to
    // show that one was not sent.
    std::optional<Json> latest(const std::string& type)
    {
        auto all = payloads();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)["type"] == type)
                return *it;
        return std::nullopt;
    }

    // The usage records the platform got, in their order of arrival (two sent back to
    // back may arrive either way round).
    std::vector<Json> records()
    {
        std::vector<Json> out;
        // The platform records the fetch of the suite as well, so the requests are filtered by
        // path.
        for (const auto& seen : platform.requests())
            if (seen.path == usage_route)
                out.push_back(seen.json());
        return out;
    }
    // Looks a record up by its action because its place in the list is not fixed.
    std::optional<Json> record(const std::string& action)
    {
        for (const auto& r : records())
            if (r["action"] == action)
                return r;
        return std::nullopt;
    }
    // The text of message `m` of model request `r`.
    std::string sent(std::size_t r, std::size_t m) { return model.requests().at(r).json()["messages"][m]["content"]; }
};

// A process without a stat file is gone, and one in state Z has ended and only waits to be reaped.
// The state letter follows the command name, which stands in parentheses and may contain some
// itself, hence the search for the last one. In "42 (sleep) Z 1" that is index 9, and the state is
// at index 11.
bool process_gone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

} // namespace

TEST(SuiteRun, AStopDuringTheFetchEndsTheRunBeforeItsFirstStep)
{
    struct Case {
        const char* command;
        const char* route;
        Json reply;
        bool stop_during_fetch; // else: a stale stop before the command
        std::vector<std::string> types;
    };
    const Json agent = {{"data", {{"name", "N"}, {"steps", {step(1, "A")}}}}};
    // A suite stopped during its fetch leaves no events apart from the report that
    // types_past_the_stop filters out, while an agent run ends with "cancelled". A stop sent
    // before the command does not carry over into it, so those two runs complete as usual.
    const Case cases[] = {
        {"run_suite", "/api/v1/task-suites/s", suite({step(1, "A")}), true, {}},
        {"run_agent", "/api/v1/task-agents/run", agent, true, {"cancelled"}},
        {"run_suite",
         "/api/v1/task-suites/s",
         suite({step(1, "A")}),
         false,
         {"plan_step_start", "usage", "token", "plan_step_done", "done"}},
        {"run_agent", "/api/v1/task-agents/run", agent, false, {"usage", "token", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) +
                     (c.stop_during_fetch ? " stopped while fetching" : " after a stale stop"));
        Rig rig;
        FakeReply slow = FakeReply::json(200, c.reply);
        // Keeps the fetch open long enough for the stop to arrive between the request, which the
        // test waits for, and its reply.
        slow.delay = 800ms;
        rig.platform.route("GET", c.route, slow);
        // Queued in the stopped cases too: there it stays unused, and the request count of 0 shows
        // that the model was not asked.
        rig.model.push(say("ran"));
        if (!c.stop_during_fetch) {
            ASSERT_TRUE(rig.app("cancel_generation").ok);
        }
        auto answer = rig.start(c.command, {{"id", "s"}});
        if (c.stop_during_fetch) {
            ASSERT_TRUE(rig.platform.wait_for_requests(1, 10s));
            ASSERT_TRUE(rig.app("cancel_generation").ok);
        }
        // A stopped run answers ok with null just like a completed one, so only the events and the
        // usage records tell them apart.
        EXPECT_EQ(answer.get().to_json(), Json::parse(R"({"ok":null})"));
        EXPECT_EQ(c.stop_during_fetch ? rig.types_past_the_stop() : rig.types(), c.types);
        EXPECT_EQ(rig.model.request_count(), c.stop_during_fetch ? 0u : 1u);
        EXPECT_FALSE(rig.app.states().cancel.busy_flag->load());
        if (std::string_view(c.command) == "run_suite") {
            // Three requests are the fetch and the two usage records, tavrin_suite_run and
            // tavrin_suite_done.
            ASSERT_TRUE(rig.platform.wait_for_requests(3, 10s));
            const auto done = rig.record("tavrin_suite_done");
            ASSERT_TRUE(done);
            EXPECT_EQ((*done)["context"]["outcome"], c.stop_during_fetch ? "cancelled" : "done");
        }
    }
}

TEST(SuiteRun, AStopDuringAStepEndsItsQuestionOrItsCommand)
{
    for (const bool approve : {false, true}) {
        SCOPED_TRACE(approve ? "while the command runs" : "while the question waits");
        Rig rig;
        rig.platform.route("GET", "/api/v1/task-suites/s", FakeReply::json(200, suite({step(1, "A"), step(2, "B")})));
        // exec replaces the shell, so the number written by echo $$ is also that of the sleep. The
        // relative path puts the file into the work directory. The sleep far outlasts the step, so
        // a process that is gone after the stop did not end by itself.
        rig.model.push(call_tool("run_command", {{"command", "echo $$ > child.pid; exec sleep 30"}}));
        auto answer = rig.start("run_suite", {{"id", "s"}});
        // The command waits for the user's approval, and this event is the sign that the run has
        // reached that point. Without approval the stop lands while the question is open.
        ASSERT_TRUE(eventually([&] { return rig.latest("confirm_request").has_value(); }));
        int child = 0;
        if (approve) {
            const std::string id = (*rig.latest("confirm_request"))["id"];
            ASSERT_TRUE(rig.app("respond_confirmation", dump_json(Json{{"id", id}, {"approved", true}})).ok);
            ASSERT_TRUE(eventually([&] {
                // The file exists before the number is in it, so the wait goes on until a positive
                // number can be read.
                std::ifstream in(rig.work / "child.pid");
                return static_cast<bool>(in >> child) && child > 0;
            }));
        }
        ASSERT_TRUE(rig.app("cancel_generation").ok);
        EXPECT_EQ(answer.get().to_json(), Json::parse(R"({"ok":null})"));

        // Nothing of the step is left once the command has answered.
        EXPECT_EQ(rig.types().back(), "cancelled");
        EXPECT_EQ(rig.latest("plan_step_done"), std::nullopt);
        // The stop must also take back the open question; a leftover entry would still be waiting
        // for a reply to a run that has ended.
        EXPECT_EQ(*rig.app.states().confirm.pending_confirmations->size(), 0u);
        if (approve) {
            EXPECT_TRUE(process_gone(child)) << child;
        }
        // Counted after the run has answered. The exact sum below would also fail if the stopped
        // run sent a late event.
        const std::size_t events = rig.payloads().size();

        // The next generation is accepted at once.
        rig.model.push(say("next"));
        EXPECT_TRUE(rig.app("send_message", R"({"message":"hi","planMode":"off"})").ok);
        EXPECT_EQ(rig.payloads().size(), events + 3); // usage, token, done of the chat turn
        // The records may still be on their way when the commands have answered. Two are expected,
        // one for the start of the suite and one for its end; the chat turn adds none.
        ASSERT_TRUE(eventually([&] { return rig.records().size() == 2; }));
        EXPECT_EQ((*rig.record("tavrin_suite_done"))["context"]["outcome"], "cancelled");
    }
}

TEST(SuiteRun, StepsRunInListOrderInTheWorkDirectoryCopiedAtTheStart)
{
    Rig rig;
    rig.platform.route("GET", "/api/v1/task-suites/s",
                       FakeReply::json(200, suite({step(3, "C"), step(1, "A"), step(2, "B")}, "")));
    // Holds the first step in its model call, so the work directory changes after that step has
    // begun and before the other two start.
    FakeAnswer held = say("answer C");
    held.head_delay = 300ms;
    rig.model.push(held);
    rig.model.push(say("answer A"));
    rig.model.push(say("answer B"));
    auto answer = rig.start("run_suite", {{"id", "s"}, {"profileId", nullptr}, {"model", " \t"}});
    ASSERT_TRUE(eventually([&] { return rig.model.request_count() == 1; }));
    const std::filesystem::path elsewhere = rig.app.dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(rig.app("set_work_dir", dump_json(Json{{"path", elsewhere.string()}})).ok);
    EXPECT_EQ(answer.get().to_json(), Json::parse(R"({"ok":null})"));

    ASSERT_EQ(rig.model.request_count(), 3u);
    const char* titles[] = {"C", "A", "B"};
    // A prompt shows the step's own position, while the final report numbers its sections in the
    // order they ran. Step C has position 3 and runs first, so its prompt says 3/3 and its section
    // 1/3.
    const char* numbers[] = {"3/3", "1/3", "2/3"};
    for (std::size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rig.sent(r, 1), fmt::format("你正在执行任务套件「Nightly」的步骤 {}。\n\n任务说明：\n\n"
                                              "请执行以下步骤，完成后简要报告结果：\n\n## {}\n\ndo {}",
                                              numbers[r], titles[r], titles[r]));
        // Message 0 names the work directory. All three steps must still name the one from the
        // start, also the two that began after set_work_dir.
        EXPECT_NE(rig.sent(r, 0).find(rig.work.string()), std::string::npos);
        EXPECT_EQ(rig.sent(r, 0).find(elsewhere.string()), std::string::npos);
        // The requests are compared only with the first one, so this shows one model for the whole
        // run and not which one a blank argument selects.
        EXPECT_EQ(rig.model.requests()[r].json()["model"], rig.model.requests()[0].json()["model"]);
    }
    EXPECT_EQ(
        rig.payloads().back(),
        Json::parse(
            R"({"iterations":3,"response":"## 步骤 1/3\nanswer C\n\n## 步骤 2/3\nanswer A\n\n## 步骤 3/3\nanswer B\n\n","type":"done"})"));
}

TEST(SuiteRun, AStepWhoseModelCallFailsEndsWithTheSuiteReportAsItsOneError)
{
    Rig rig;
    rig.platform.route("GET", "/api/v1/task-suites/s", FakeReply::json(200, suite({step(1, "A"), step(2, "B")}, "")));
    // The only answer queued: the failed call is not repeated and step B does not begin, as the
    // request count of 1 shows.
    rig.model.push(FakeAnswer::plain(401, R"({"error":{"message":"bad key"}})", "application/json"));
    EXPECT_EQ(rig.start("run_suite", {{"id", "s"}}).get().to_json(), Json::parse(R"({"ok":null})"));
    auto types = rig.types();
    // Nothing in between tells the interface the turn is over.
    std::string seen;
    for (const auto& t : types)
        seen += t + " ";
    // The failed model call must not send an error of its own ahead of the suite's report, since
    // an error tells the interface that the turn is over.
    EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 1) << seen;
    EXPECT_EQ(types.front(), "plan_step_start");
    EXPECT_EQ(types.back(), "error");
    const std::string report = rig.payloads().back()["message"];
    EXPECT_NE(report.find("401"), std::string::npos) << report;
    EXPECT_EQ(rig.model.request_count(), 1u);
}

TEST(SuiteRun, RejectionsBeforeTheStepsLeaveNothingRunning)
{
    struct Case {
        const char* name;
        std::string config;
        FakeReply reply;
        std::string error;   // the answer, or its beginning
        std::size_t records; // usage records sent
    };
    const std::string ok = "api_token = \"tok\"\nllm_api_key = \"sk-test\"\n";
    // The cases follow the run from its first check onwards. The record for the start of the suite
    // is sent only once a suite with steps has been loaded, and before the model key is checked,
    // so the last case alone has one.
    const Case cases[] = {
        {"no account token", "llm_api_key = \"sk-test\"\n", FakeReply::json(200, suite({step(1, "A")})),
         "请先在设置中填写 Orbelwright API Token", 0},
        {"the platform fails", ok, FakeReply::text(500, "boom"), "API error 500: boom", 0},
        {"a reply that is no JSON", ok, FakeReply::text(200, "<html>"), "failed to parse API response: ", 0},
        {"no steps", ok, FakeReply::json(200, suite({})), std::string(texts::suite_no_steps), 0},
        {"no model key", "api_token = \"tok\"\n", FakeReply::json(200, suite({step(1, "A")})),
         "No LLM API key configured.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Replaces the config that the Rig's constructor wrote, which would let the run through.
        rig.write_config(c.config);
        rig.platform.route("GET", "/api/v1/task-suites/s", c.reply);
        const InvokeAnswer answer = rig.app("run_suite", R"({"id":"s"})");
        ASSERT_FALSE(answer.ok);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.error)) << answer.value;
        // The rejection is told only in the command's answer; no event, not even plan_step_start,
        // goes to the interface.
        EXPECT_TRUE(rig.payloads().empty());
        EXPECT_EQ(rig.model.request_count(), 0u);
        EXPECT_FALSE(rig.app.states().cancel.busy_flag->load());
        // With a record expected, the wait is for the fetch plus that record. Without one there is
        // nothing to wait for, so a short pause gives an unwanted record time to show up.
        if (c.records > 0)
            ASSERT_TRUE(rig.platform.wait_for_requests(1 + c.records, 10s));
        else
            std::this_thread::sleep_for(100ms);
        const auto records = rig.records();
        ASSERT_EQ(records.size(), c.records);
        if (c.records > 0) {
            // The record names the id from the platform's reply, not the "s" the command was
            // called with.
            EXPECT_EQ(
                records[0],
                Json::parse(
                    R"({"action":"tavrin_suite_run","context":{"client":"tavrin-desktop","task_suite_id":"suite-9"}})"));
        }
    }
}

TEST(AgentRun, AnotherGenerationWhileItRunsIsRefusedAndTheRunGoesOn)
{
    for (const char* second : {"run_agent", "run_suite", "send_message"}) {
        SCOPED_TRACE(second);
        Rig rig;
        rig.platform.route("GET", "/api/v1/task-agents/run",
                           FakeReply::json(200, {{"data", {{"name", "N"}, {"steps", {step(1, "A")}}}}}));
        FakeAnswer held = say("agent answer");
        // Keeps the first run busy while the second command is sent and refused.
        held.head_delay = 800ms;
        rig.model.push(held);
        auto first = rig.start("run_agent", {{"id", "N"}});
        // Once the model has been asked, the run is certain to be under way. Sent earlier, the
        // second command might come first and be the one that is accepted.
        ASSERT_TRUE(eventually([&] { return rig.model.request_count() == 1; }));
        // send_message takes a message and a plan mode, the other two an id. The arguments are
        // complete in each case, so the refusal is due to the running generation.
        const InvokeAnswer refused = rig.app(second, dump_json(std::string_view(second) == "send_message"
                                                                   ? Json{{"message", "m"}, {"planMode", "off"}}
                                                                   : Json{{"id", "s"}}));
        EXPECT_EQ(refused.to_json(), Json({{"err", std::string(texts::generation_busy)}}));
        EXPECT_EQ(first.get().to_json(), Json::parse(R"({"ok":null})"));
        EXPECT_EQ(rig.payloads().back()["response"], "agent answer");
        // The refused command did not reach the model, and the first run got the one answer that
        // was queued.
        EXPECT_EQ(rig.model.request_count(), 1u);
        EXPECT_FALSE(rig.app.states().cancel.busy_flag->load());
    }
}
