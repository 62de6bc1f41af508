/*
 * Drives the dispatcher from the raw call to the answer. A call carries a command name, a payload
 * and a responder; the dispatcher looks up the name, decodes the declared arguments, runs the
 * bound body and passes its result to the responder. Most decoding tests bind echoing bodies, so
 * the answer shows what the decoder produced, while the others bind bodies that record threads,
 * count runs or fail. Async commands answer from another thread, so those tests wait on futures
 * before they read anything the body wrote.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/dispatch/bind_commands.hpp"
#include "app/dispatch/texts.hpp"
#include "app_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::TestApp;

namespace {

// A table whose bodies answer their decoded arguments, so a test sees what a body gets.
std::shared_ptr<const CommandTable> echo_table()
{
    // Binds every declared command, so no test using this table can run into the "not implemented
    // yet" answer.
    auto table = std::make_shared<CommandTable>();
    for (const auto& decl : command_decls())
        table->bind(decl.name, [](AppContext&, const ArgValues& args) -> Result<Json> { return args.as_json(); });
    return table;
}

// One failing call. The key and the detail are the parts of the error text that vary besides the
// command, and the test puts the full message together from them.
struct ArgCase {
    const char* command;
    const char* payload;
    const char* key;
    const char* detail;
};

} // namespace

TEST(Dispatcher, ArgumentErrorsNameTheKeyTheCommandAndTheReadersDetail)
{
    // Some rows sit on an edge. Keys are case-sensitive, so "Path" counts as missing, and a
    // payload that is an array has no keys at all. 4294967296 is one more than the largest u32, so
    // it is an invalid value, while 1.5 and "3" are invalid types. A record may come as an array,
    // which is why [1] for test_connection complains about its first member and not about the
    // array.
    const ArgCase cases[] = {
        {"set_work_dir", "{}", "path", "command set_work_dir missing required key path"},
        {"set_work_dir", "[\"/tmp\"]", "path", "command set_work_dir missing required key path"},
        {"set_work_dir", "{\"path\":null}", "path", "invalid type: null, expected a string"},
        {"set_work_dir", "{\"path\":5}", "path", "invalid type: integer `5`, expected a string"},
        {"set_work_dir", "{\"Path\":\"/tmp\"}", "path", "command set_work_dir missing required key path"},
        {"finish_startup", "{\"dark\":\"true\"}", "dark", "invalid type: string \"true\", expected a boolean"},
        {"rollback_session_epoch", "{\"chatSessionId\":\"a\",\"targetEpoch\":-1}", "targetEpoch",
         "invalid value: integer `-1`, expected u32"},
        {"rollback_session_epoch", "{\"chatSessionId\":\"a\",\"targetEpoch\":1.5}", "targetEpoch",
         "invalid type: floating point `1.5`, expected u32"},
        {"rollback_session_epoch", "{\"chatSessionId\":\"a\",\"targetEpoch\":4294967296}", "targetEpoch",
         "invalid value: integer `4294967296`, expected u32"},
        {"rollback_session_epoch", "{\"chatSessionId\":\"a\",\"targetEpoch\":\"3\"}", "targetEpoch",
         "invalid type: string \"3\", expected u32"},
        // The first argument in the command's order is reported, later ones are not looked at.
        {"diff_session_checkpoints", "{\"fromEpoch\":\"x\",\"toEpoch\":\"y\"}", "chatSessionId",
         "command diff_session_checkpoints missing required key chatSessionId"},
        {"diff_session_checkpoints", "{\"chatSessionId\":\"a\",\"fromEpoch\":1,\"toEpoch\":\"y\"}", "toEpoch",
         "invalid type: string \"y\", expected u32"},
        {"save_config", "{\"updates\":{\"max_iterations\":30}}", "updates",
         "invalid type: integer `30`, expected a string"},
        {"save_config", "{\"updates\":[\"a\"]}", "updates", "invalid type: sequence, expected a map"},
        {"gc_orphan_agent_sessions", "{\"workDir\":\"/w\",\"keepIds\":[\"a\",1]}", "keepIds",
         "invalid type: integer `1`, expected a string"},
        {"send_message", "{\"message\":\"hi\",\"images\":{}}", "images", "invalid type: map, expected a sequence"},
        {"send_message", "{\"message\":\"hi\",\"resume\":1}", "resume",
         "invalid type: integer `1`, expected a boolean"},
        {"send_message", "{\"message\":\"hi\",\"history\":[[\"user\"]]}", "history",
         "invalid length 1, expected struct HistoryMessage with 3 elements"},
        {"send_message", "{\"message\":\"hi\",\"history\":[[\"user\",\"a\",null,4]]}", "history",
         "invalid length 4, expected fewer elements in array"},
        {"send_message", "{\"message\":\"hi\",\"history\":[{\"role\":\"user\"}]}", "history",
         "missing field `content`"},
        {"send_message", "{\"message\":\"hi\",\"history\":[\"user\"]}", "history",
         "invalid type: string \"user\", expected struct HistoryMessage"},
        {"send_message", "{\"message\":\"hi\",\"history\":[{\"role\":\"user\",\"content\":\"c\",\"images\":[1]}]}",
         "history", "invalid type: integer `1`, expected a string"},
        {"respond_confirmation", "{\"id\":\"c\",\"approved\":true,\"remember\":{\"tool\":\"run_command\"}}", "remember",
         "missing field `value`"},
        {"upsert_llm_profile", "{\"args\":\"x\"}", "args",
         "invalid type: string \"x\", expected struct UpsertLlmProfileArgs"},
        {"upsert_llm_profile", "{\"args\":{\"id\":\"a\",\"provider\":\"p\",\"api_base\":\"b\"}}", "args",
         "missing field `model`"},
        {"upsert_mcp_server", "{\"args\":{\"id\":\"a\",\"transport\":\"stdio\",\"env\":{\"A\":1}}}", "args",
         "invalid type: integer `1`, expected a string"},
        {"upsert_mcp_server", "{\"args\":{\"id\":\"a\",\"transport\":\"stdio\",\"enabled\":\"yes\"}}", "args",
         "invalid type: string \"yes\", expected a boolean"},
        {"test_connection", "{\"args\":[1]}", "args", "invalid type: integer `1`, expected a string"},
        {"track_usage", "{\"context\":{}}", "action", "command track_usage missing required key action"},
    };
    // The echoing bodies cannot fail by themselves, so each error below must come from decoding
    // the arguments.
    TestApp app(echo_table());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.payload);
        auto answer = app(c.command, c.payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command, c.detail));
    }
}

TEST(Dispatcher, BytesPayloadFailsEveryArgumentButCommandsWithoutArgumentsIgnoreIt)
{
    // A bytes payload has no keys to look up. The error says so, instead of calling the key
    // missing as an empty object would.
    TestApp app(echo_table());
    auto answer = test::invoke(*app.dispatcher, "set_work_dir", InvokePayload::bytes());
    EXPECT_EQ(answer.value, "invalid args `path` for command `set_work_dir`: command set_work_dir expected a value "
                            "for key path but the IPC call used a bytes payload");
    // Optional arguments too: the first one is reported.
    answer = test::invoke(*app.dispatcher, "test_connection", InvokePayload::bytes());
    EXPECT_EQ(answer.value, "invalid args `args` for command `test_connection`: command test_connection expected a "
                            "value for key args but the IPC call used a bytes payload");
    // With no arguments declared nothing is looked up in the payload, so its kind does not matter.
    answer = test::invoke(*app.dispatcher, "get_work_dir", InvokePayload::bytes());
    EXPECT_TRUE(answer.ok) << answer.value;
}

TEST(Dispatcher, NullOptionalArgumentsAreAbsentAndUnknownMembersIgnored)
{
    TestApp app(echo_table());
    auto all_null = app("send_message", R"({"message":"hi","images":null,"history":null,"planMode":null,
        "profileId":null,"model":null,"chatSessionId":null,"resume":null,"rewindToUser":null,"rewindDrop":null,
        "recording":null,"extra":[1,2]})");
    auto bare = app("send_message", R"({"message":"hi"})");
    ASSERT_TRUE(all_null.ok) << all_null.value;
    // The echo holds only what was decoded, so equal answers mean that null and absent look the
    // same to a body, and that "extra" never reached it.
    EXPECT_EQ(all_null.value, bare.value);
    EXPECT_EQ(bare.value, Json::parse(R"({"message":"hi"})"));

    // A record's optional members behave the same; test_connection with every member
    // null is the empty record, with args null or absent no record at all.
    EXPECT_EQ(app("test_connection", R"({"args":{"llm_model":null,"profile_id":null}})").value,
              Json::parse(R"({"args":{}})"));
    // An empty record and no record stay distinct: {"args":{}} above, but an empty object without
    // "args" here.
    EXPECT_EQ(app("test_connection", R"({"args":null})").value, Json::object());
    EXPECT_EQ(app("test_connection", "{}").value, Json::object());
    EXPECT_EQ(app("latest_workspace_checkpoint", R"({"workDir":"/w","excludeSessionId":null})").value,
              Json::parse(R"({"workDir":"/w"})"));
}

TEST(Dispatcher, RecordsReadFromObjectsOrDeclarationOrderArrays)
{
    TestApp app(echo_table());
    // One list mixes three spellings of the same record: an array without its optional tail, an
    // object with its members in another order and an unknown "ts", and an array that reaches the
    // images.
    auto answer = app("send_message", R"({"message":"m","history":[["user","hi"],
        {"content":"yo","role":"assistant","ts":17},["user","pic",["data:image/png;base64,AA"]]]})");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["history"], Json::parse(R"([{"role":"user","content":"hi"},
        {"role":"assistant","content":"yo"},{"role":"user","content":"pic","images":["data:image/png;base64,AA"]}])"));

    // Positions follow the declaration, so an optional member in the middle needs a null to hold
    // its place. The null at index 1 is absent from the echo, and members after the end of the
    // array are absent too.
    answer = app("upsert_mcp_server", R"({"args":["fs",null,"stdio",false,"npx",["-y","srv"]]})");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["args"],
              Json::parse(R"({"id":"fs","transport":"stdio","enabled":false,"command":"npx","args":["-y","srv"]})"));

    // A missing scope is left for the body (which reads it as "path").
    answer = app("respond_confirmation", R"({"id":"confirm-1","approved":true,"remember":["run_command",null,"npm"]})");
    EXPECT_EQ(answer.value["remember"], Json::parse(R"({"tool":"run_command","value":"npm"})"));

    // Free JSON is passed on as it came.
    answer = app("track_usage", R"({"action":"a","context":"plain text"})");
    EXPECT_EQ(answer.value["context"], "plain text");
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndTheFrameworkRejectsThem)
{
    std::atomic<int> runs = 0;
    auto table = std::make_shared<CommandTable>();
    table->bind("get_config", [&](AppContext&, const ArgValues&) -> Result<Json> {
        ++runs;
        return Json();
    });
    TestApp app(table);
    // Near misses of a bound name: other case, a blank on either side, a dash, camel case, and the
    // empty name. Names are compared exactly, with no trimming or folding.
    for (const char* name : {"Get_config", "get_config ", " get_config", "get-config", "getConfig", ""}) {
        SCOPED_TRACE(name);
        // Declared before the invoke on purpose. A responder dropped unanswered still calls its
        // callback, which here happens at the end of the round, and the flag it writes to must
        // still exist then.
        bool answered = false;
        Invoke invoke{name, {}, Responder(name, [&](InvokeAnswer) { answered = true; })};
        // False means the name is not the dispatcher's, and the responder is left untouched. The
        // "not found" text checked below comes from the caller's side.
        EXPECT_FALSE(app.dispatcher->command_dispatch(invoke));
        EXPECT_FALSE(answered);
        EXPECT_EQ(app(name).value, fmt::format("Command {} not found", name));
    }
    // Without this, a near miss that ran the body and was then rejected would go unnoticed.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(app("get_config").ok);
    EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, SyncBodiesRunInsideTheCallAsyncOnesOnThePoolAfterItReturns)
{
    // Set only once the dispatcher has returned. The async body waits for it, which turns the
    // order of the two into something the test can check.
    std::promise<void> dispatched;
    auto dispatched_future = dispatched.get_future().share();
    std::thread::id sync_thread, async_thread;
    auto table = std::make_shared<CommandTable>();
    table->bind("get_work_dir", [&](AppContext&, const ArgValues&) -> Result<Json> {
        sync_thread = std::this_thread::get_id();
        return Json("sync");
    });
    // If this body ran inside the call, the promise could not be set yet: the wait would run out
    // after 10 seconds and the answer would be the failure text, not "srv".
    table->bind("test_mcp_server", [&](AppContext&, const ArgValues& args) -> Result<Json> {
        // Blocks until the dispatcher has returned: the invoke cannot be decoded or run inside the call.
        if (dispatched_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return fail("dispatcher did not return first");
        async_thread = std::this_thread::get_id();
        return Json(args.text("id"));
    });
    TestApp app(table);

    std::optional<InvokeAnswer> sync_answer;
    Invoke sync{"get_work_dir", {}, Responder("get_work_dir", [&](InvokeAnswer a) { sync_answer = a; })};
    EXPECT_TRUE(app.dispatcher->command_dispatch(sync));
    // Checked without waiting: the answer of a sync command must be there when the call returns.
    ASSERT_TRUE(sync_answer);
    EXPECT_EQ(sync_answer->value, "sync");
    EXPECT_EQ(sync_thread, std::this_thread::get_id());

    std::promise<InvokeAnswer> async_answer;
    Invoke async{"test_mcp_server", {Json::parse(R"({"id":"srv"})")}, Responder("test_mcp_server", [&](InvokeAnswer a) {
                     async_answer.set_value(a);
                 })};
    EXPECT_TRUE(app.dispatcher->command_dispatch(async));
    dispatched.set_value();
    auto answer = async_answer.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Getting the answer also orders the threads: the body stored its thread id before it
    // answered, so the comparison below reads it without a race.
    EXPECT_EQ(answer.get().value, "srv");
    EXPECT_NE(async_thread, std::this_thread::get_id());

    // A bad argument of an async command is handled at once and rejected by its task.
    std::promise<InvokeAnswer> rejected;
    Invoke bad{"test_mcp_server", {}, Responder("test_mcp_server", [&](InvokeAnswer a) { rejected.set_value(a); })};
    // Still true, although "id" is missing: the return value says only that the name was known,
    // and the error goes through the responder.
    EXPECT_TRUE(app.dispatcher->command_dispatch(bad));
    auto bad_answer = rejected.get_future();
    ASSERT_EQ(bad_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(bad_answer.get().value,
              "invalid args `id` for command `test_mcp_server`: command test_mcp_server missing required key id");
}

// Takes four ways of failing through the same checks: a body that throws, a body that reads an
// undeclared argument, a body that returns an error, and a command with no body. Each must give
// one answer, neither none nor two.
TEST(Dispatcher, EveryInvokeIsAnsweredExactlyOnce)
{
    auto table = std::make_shared<CommandTable>();
    // The text "boom" must not reach the caller, who gets only the general "failed unexpectedly"
    // message.
    table->bind("get_config", [](AppContext&, const ArgValues&) -> Result<Json> { throw std::runtime_error("boom"); });
    // Reading an argument the command does not declare is a fault of the body.
    table->bind("get_work_dir",
                [](AppContext&, const ArgValues& args) -> Result<Json> { return Json(args.text("path")); });
    table->bind("list_suites", [](AppContext&, const ArgValues&) -> Result<Json> { return fail("平台错误"); });
    TestApp app(table);

    for (const char* name : {"get_config", "get_work_dir", "list_suites", "get_allow_rules"}) {
        SCOPED_TRACE(name);
        // Both are written by the callback, perhaps from another thread, so they are declared
        // outside the inner block and outlive the invoke.
        std::atomic<int> answers = 0;
        std::promise<InvokeAnswer> first;
        {
            // Only the first answer sets the promise, because setting it twice would throw.
            // Further ones are just counted, so a double answer shows up in the count below.
            Invoke invoke{name, {}, Responder(name, [&](InvokeAnswer a) {
                              if (answers++ == 0)
                                  first.set_value(a);
                          })};
            ASSERT_TRUE(app.dispatcher->command_dispatch(invoke));
        }
        // The invoke is already gone here, so an extra answer given on its destruction would have
        // been counted as well.
        auto f = first.get_future();
        ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto answer = f.get();
        EXPECT_FALSE(answer.ok);
        // Leaves time for a stray second answer from the pool; checking the count at once could
        // miss it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(answers, 1);
        if (std::string_view(name) == "list_suites")
            EXPECT_EQ(answer.value, "平台错误");
        else if (std::string_view(name) == "get_allow_rules")
            EXPECT_EQ(answer.value, "command `get_allow_rules` is not implemented yet");
        else
            EXPECT_EQ(answer.value, fmt::format("command `{}` failed unexpectedly", name));
    }
}

TEST(Dispatcher, ResponderAnswersOnceAndRejectsWhenDroppedUnanswered)
{
    std::vector<InvokeAnswer> answers;
    {
        // The first answer wins: the late reject is ignored, and so is the end of the block, since
        // this responder has already answered.
        Responder r("x", [&](InvokeAnswer a) { answers.push_back(a); });
        r.resolve(Json(1));
        r.reject("late");
    }
    {
        // Never answered, so leaving the block rejects it on destruction. A caller thus gets an
        // error naming the command instead of waiting forever.
        Responder dropped("save_window_state", [&](InvokeAnswer a) { answers.push_back(a); });
    }
    // Two in all, one from each block. A third would mean that the late reject or the first
    // responder's destruction had answered again.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].to_json(), Json::parse(R"({"ok":1})"));
    EXPECT_EQ(answers[1].to_json(), Json::parse(R"({"err":"command `save_window_state` ended without an answer"})"));
}
