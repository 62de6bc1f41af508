// The send_message entry: what the turn is handed, and how its end is answered.
#include <gtest/gtest.h>

#include "app/chat/chat_turn.hpp"
#include "app_test_support.hpp"

using namespace tavrin;
using namespace tavrin::app;
using tavrin::app::test::TestApp;

namespace {

// Shared between the test and the turn bound in the table. The turn appends under the mutex; the
// tests look at the requests after the command has returned.
struct TurnRecord {
    std::mutex mutex;
    std::vector<SendMessageRequest> requests;
    // What the turn returns for each request. Left untouched it is a success; a test that wants a
    // failure sets it before the first command.
    Result<void> answer;
};

// A table whose send_message hands its request to a recording turn.
std::shared_ptr<const CommandTable> table_with(std::shared_ptr<TurnRecord> record)
{
    // The table holds this one command. The bound turn captures its own shared pointer to the
    // record, so the record stays alive as long as the table can call it.
    auto table = std::make_shared<CommandTable>();
    table->bind("send_message", send_message_entry([record](AppContext&, SendMessageRequest request) -> Result<void> {
                    std::lock_guard lock(record->mutex);
                    record->requests.push_back(std::move(request));
                    return record->answer;
                }));
    return table;
}

} // namespace

TEST(SendMessageEntry, EveryArgumentReachesTheTurnAndAbsentOnesStayAbsent)
{
    auto record = std::make_shared<TurnRecord>();
    TestApp app(table_with(record));
    // The history mixes the accepted shapes: a pair of role and text, an object that carries an
    // extra key, and a triple whose last element lists images.
    auto full = app("send_message", R"({"message":"fix it","images":["data:image/png;base64,AA"],
        "history":[["user","hi"],{"role":"assistant","content":"yo","at":17},["user","see",["data:image/gif;base64,R0"]]],
        "planMode":"on","profileId":" p1 ","model":"m2","chatSessionId":"chat-1","resume":true,
        "rewindToUser":"hi","rewindDrop":false,"recording":true})");
    EXPECT_EQ(full.to_json(), Json::parse(R"({"ok":null})"));
    // An explicit null must read the same as a key that was left out.
    auto bare = app("send_message", R"({"message":"only this","resume":null})");
    EXPECT_TRUE(bare.ok) << bare.value;

    // Stops here if a request is missing, since both are indexed below.
    ASSERT_EQ(record->requests.size(), 2u);
    const SendMessageRequest& f = record->requests[0];
    EXPECT_EQ(f.message, "fix it");
    EXPECT_EQ(f.images, (std::vector<std::string>{"data:image/png;base64,AA"}));
    ASSERT_TRUE(f.history);
    ASSERT_EQ(f.history->size(), 3u);
    EXPECT_EQ((*f.history)[0].role, "user");
    EXPECT_EQ((*f.history)[0].content, "hi");
    EXPECT_FALSE((*f.history)[0].images);
    EXPECT_EQ((*f.history)[1].role, "assistant");
    EXPECT_EQ((*f.history)[2].images, (std::vector<std::string>{"data:image/gif;base64,R0"}));
    EXPECT_EQ(plan_mode_of(f.plan_mode), PlanMode::on);
    EXPECT_EQ(f.profile_id, " p1 "); // trimming is the turn's
    EXPECT_EQ(f.model, "m2");
    EXPECT_EQ(f.chat_session_id, "chat-1");
    EXPECT_EQ(f.resume, true);
    EXPECT_EQ(f.rewind_to_user, "hi");
    EXPECT_EQ(f.rewind_drop, false);
    EXPECT_EQ(f.recording, true);

    const SendMessageRequest& b = record->requests[1];
    EXPECT_EQ(b.message, "only this");
    // These are tests for presence, not for value: an optional holding false would also fail here,
    // so an absent flag can't silently turn into a false one.
    EXPECT_FALSE(b.images || b.history || b.plan_mode || b.profile_id || b.model || b.chat_session_id || b.resume ||
                 b.rewind_to_user || b.rewind_drop || b.recording);
    EXPECT_EQ(plan_mode_of(b.plan_mode), PlanMode::automatic);
    // For the code that reads the flags, absent counts as off.
    EXPECT_FALSE(option_on(b.resume) || option_on(b.rewind_drop) || option_on(b.recording));
}

TEST(SendMessageEntry, TheTurnsErrorIsTheAnswerAndABadArgumentNeverStartsIt)
{
    auto record = std::make_shared<TurnRecord>();
    // The turn's text must come back unchanged as the command's error.
    record->answer = fail("已有生成任务在进行，请先停止或等待完成");
    TestApp app(table_with(record));
    EXPECT_EQ(app("send_message", R"({"message":"hi"})").to_json(),
              Json::parse(R"({"err":"已有生成任务在进行，请先停止或等待完成"})"));

    // In order: the required message is missing, a flag is a number instead of a boolean, and a
    // history entry has a role but no text.
    for (const char* bad :
         {R"({"images":[]})", R"({"message":"hi","resume":1})", R"({"message":"hi","history":[["user"]]})"}) {
        SCOPED_TRACE(bad);
        auto answer = app("send_message", bad);
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `")) << answer.value;
    }
    // Only the well-formed first call reached the turn; the three bad ones were refused while
    // their arguments were being read.
    EXPECT_EQ(record->requests.size(), 1u);
    EXPECT_FALSE(app.states().cancel.busy_flag->load());
    EXPECT_TRUE(app.sink->events().empty());
}

TEST(SendMessageEntry, OnlyExactlyOnOrOffLeaveAutomaticPlanMode)
{
    // The match is exact, with no trimming and no folding of case, and an unknown word falls back
    // to automatic instead of being an error.
    const std::pair<std::optional<std::string>, PlanMode> cases[] = {
        {std::nullopt, PlanMode::automatic},
        {"auto", PlanMode::automatic},
        {"on", PlanMode::on},
        {"off", PlanMode::off},
        {"ON", PlanMode::automatic},
        {" on", PlanMode::automatic},
        {"", PlanMode::automatic},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(plan_mode_of(text), mode) << text.value_or("(absent)");
}
