// Pictures of a chat turn: the text a model without vision gets instead of them, and the
// local vision model's part in a turn, over the fake model (which answers the vision
// requests too).
#include <gtest/gtest.h>

#include "app/chat/chat_images.hpp"
#include "app/chat/chat_texts.hpp"
#include "base/log.hpp"
#include "chat_fixture.hpp"
#include "llm/texts.hpp"

using namespace tavrin;
using namespace tavrin::app;
using namespace tavrin::app::test;

namespace {

// The pieces are numbered once there is more than one, and a missing description becomes the
// placeholder [图片] in its own position, so the numbers still match the pictures. The message is
// judged blank by its trimmed text but is passed on untrimmed.
TEST(DescribedText, PiecesThenTheMessage)
{
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> descriptions;
        std::string message;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"one picture has no number", {"一只猫"}, "看看", "[图片描述：一只猫]\n\n看看"},
        {"two pictures, the second failed", {"D", std::nullopt}, "M", "[图片描述 1：D]\n[图片描述 2：[图片]]\n\nM"},
        {"a blank message gives the pieces alone", {std::nullopt}, " \n ", "[图片描述：[图片]]"},
        {"the message as sent", {"x"}, "  spaced  ", "[图片描述：x]\n\n  spaced  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(described_text(c.descriptions, c.message), c.text);
    }
}

struct VisionChat : Chat {
    // The chat model cannot see; the local vision server is the same fake.
    explicit VisionChat(const std::string& vision = "timeout_secs = 5\n")
    {
        // Replaces the configuration the base constructor wrote. The vision argument lands inside
        // the [local_vision] table, so it can only hold keys of that table. Since one fake plays
        // both servers, answers are used in the order they are pushed: those for the pictures
        // first, then the chat model's.
        write_config("llm_api_key = \"sk-test\"\n[local_vision]\napi_base = \"" + fake.base_url() +
                     "/\"\nmodel = \"vl-test\"\n" + vision);
    }
    Json look(std::vector<std::string> images, const std::string& text = "look")
    {
        Json args = msg(text);
        args["images"] = std::move(images);
        return args;
    }
    // The text of the chat request's last message, and its number of image parts.
    std::pair<std::string, std::size_t> sent_to_model(std::size_t i)
    {
        // Expects the content as a list of parts. A part that is not text counts as a picture, and
        // the last text part wins.
        const Json last = fake.requests().at(i).json()["messages"].back();
        std::string text;
        std::size_t images = 0;
        for (const auto& part : last["content"]) {
            if (part["type"] == "text")
                text = part["text"].get<std::string>();
            else
                ++images;
        }
        return {text, images};
    }
};

const std::string jpeg = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";

TEST(VisionTurn, DescriptionsReplaceThePicturesForAModelWithoutVision)
{
    VisionChat chat;
    log::Capture capture(log::Level::info);
    chat.fake.push(FakeAnswer::completion(" 一只猫 "));
    chat.fake.push(text_answer("a cat indeed"));
    Json args = chat.look({png});
    // The history carries a picture of its own. It is neither described nor passed on: two
    // requests are made in all, one for the new picture and one for the chat.
    args["history"] = Json::parse(R"([{"role":"user","content":"before","images":[")" + jpeg + R"("]}])");
    ASSERT_TRUE(chat.send(args).ok);

    ASSERT_EQ(chat.fake.request_count(), 2u);
    const auto vision = chat.fake.requests()[0];
    // The chat's llm_api_key must not travel to the vision server, whose table here names no key.
    EXPECT_EQ(vision.header("authorization"), "");
    // Compares the whole body as text, so a changed token limit, key order or stream flag fails
    // here.
    EXPECT_EQ(vision.body, R"({"max_tokens":300,"messages":[{"content":[{"text":")" +
                               std::string(llm::texts::vision_prompt) + R"(","type":"text"},{"image_url":{"url":")" +
                               png + R"("},"type":"image_url"}],"role":"user"}],"model":"vl-test","stream":false})");
    EXPECT_EQ(chat.sent_to_model(1), std::make_pair(std::string("[图片描述：一只猫]\n\nlook"), std::size_t{0}));
    EXPECT_EQ(chat.fake.requests()[1].body.find("image_url"), std::string::npos); // the history's picture too
    // The vision request leaves no event of its own; these three come from the chat answer.
    EXPECT_EQ(chat.types(), (std::vector<std::string>{"usage", "token", "done"}));
    // The length is in UTF-8 bytes after trimming: three characters of three bytes make 9, where
    // the untrimmed answer would give 11.
    EXPECT_TRUE(capture.contains("local vision described image desc_len=9"));
}

TEST(VisionTurn, FailedDescriptionsGiveOneNoticeAndTheTurnGoesOn)
{
    struct Case {
        const char* name;
        std::string vision;
        // Bounds the describing of the turn's pictures together, unlike timeout_secs; nullopt sets
        // no value for the case.
        std::optional<std::chrono::milliseconds> budget;
        std::vector<FakeAnswer> answers; // of the vision server
        std::size_t pictures;
        std::string text;
        std::string reason;
    };
    FakeAnswer slow = FakeAnswer::completion("late");
    // Longer than both the 300ms budget and the one-second timeout below, so either limit runs out
    // before the answer comes.
    slow.head_delay = 1500ms;
    const std::string status_500 = std::string(llm::texts::vision_status) + "500";
    const std::vector<Case> cases = {
        {"the second picture's server error",
         "",
         std::nullopt,
         {FakeAnswer::completion("D"), FakeAnswer::plain(500, "boom")},
         2,
         "[图片描述 1：D]\n[图片描述 2：[图片]]\n\nlook",
         status_500},
        {"a slow server uses up the budget on the first picture",
         "",
         300ms,
         {slow},
         3,
         "[图片描述 1：[图片]]\n[图片描述 2：[图片]]\n[图片描述 3：[图片]]\n\nlook",
         std::string(llm::texts::vision_timeout)},
        {"timeout_secs 0 is one second",
         "timeout_secs = 0\n",
         std::nullopt,
         {slow},
         2,
         "[图片描述 1：[图片]]\n[图片描述 2：[图片]]\n\nlook",
         std::string(llm::texts::vision_timeout)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VisionChat chat(c.vision);
        chat.app.context->chat_bounds.vision_budget = c.budget;
        for (const auto& answer : c.answers)
            chat.fake.push(answer);
        chat.fake.push(text_answer("fine"));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(chat.send(chat.look(std::vector<std::string>(c.pictures, png))).ok);
        if (c.vision == "timeout_secs = 0\n") {
            // A zero taken literally would fail at once. The bound leaves 100ms of slack under the
            // one second expected.
            EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
        }

        // One request for each queued vision answer plus the chat's. In the budget case three
        // pictures make 1 + 1 = 2 requests, so after a timeout the remaining pictures are not
        // tried.
        ASSERT_EQ(chat.fake.request_count(), c.answers.size() + 1);
        EXPECT_EQ(chat.sent_to_model(c.answers.size()), std::make_pair(c.text, std::size_t{0}));
        const auto payloads = chat.payloads();
        // The notice comes before any token of the answer and carries the reason of the failure.
        EXPECT_EQ(dump_json(payloads.front()),
                  R"({"message":"本地视觉描述失败，已降级发送：)" + c.reason + R"(","type":"notice"})");
        const auto types = chat.types();
        EXPECT_EQ(types.back(), "done");
        EXPECT_EQ(std::count(types.begin(), types.end(), "notice"), 1);
    }
}

TEST(VisionTurn, NoVisionRequestWhenItIsNotNeededOrTheMessageIsRefused)
{
    struct Case {
        const char* name;
        std::optional<std::string> model;
        std::vector<std::string> images;
        bool ok;
        std::size_t image_parts;
    };
    // The refused rows must fail before anything is described: the two good pictures ahead of the
    // malformed one may not reach the vision server. In the last row the deepseek part of the name
    // outweighs the gpt-4o in it.
    const std::vector<Case> cases = {
        {"ten pictures", std::nullopt, std::vector<std::string>(10, png), false, 0},
        {"a malformed picture after good ones", std::nullopt, {png, png, "data:text/plain,hello"}, false, 0},
        {"no pictures", std::nullopt, {}, true, 0},
        {"a model that sees", "gpt-4o", {png, jpeg}, true, 2},
        {"a deepseek name never sees", "deepseek-vl-gpt-4o", {png}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VisionChat chat;
        // Queued just where a description is expected; in the other rows the chat request would
        // receive this answer instead of its own.
        if (c.image_parts == 0 && !c.images.empty() && c.ok)
            chat.fake.push(FakeAnswer::completion("seen by the local model"));
        chat.fake.push(text_answer("answered"));
        Json args = chat.look(c.images);
        if (c.model)
            args["model"] = *c.model;
        auto answer = chat.send(args);
        EXPECT_EQ(answer.ok, c.ok) << answer.value;
        if (!c.ok) {
            EXPECT_EQ(chat.fake.request_count(), 0u);
            continue;
        }
        // The chat request is the last one, so its index equals the number of vision requests
        // before it: 1 for the described picture, 0 otherwise.
        const std::size_t chat_request = chat.fake.request_count() - 1;
        EXPECT_EQ(chat_request, !c.images.empty() && c.image_parts == 0 ? 1u : 0u);
        EXPECT_EQ(chat.sent_to_model(chat_request).second, c.image_parts);
        const auto types = chat.types();
        EXPECT_EQ(std::count(types.begin(), types.end(), "notice"), 0);
    }
}

TEST(VisionTurn, AFailedDescribedTurnLeavesNoTraceOfItsMessage)
{
    VisionChat chat;
    chat.fake.push(text_answer("first answer"));
    ASSERT_TRUE(chat.send(msg("first")).ok);
    // Both copies are taken between the good turn and the failing one, as the state the failure
    // has to return to.
    const auto journal = chat.journal("chat-1");
    const auto session = chat.in_memory("chat-1");

    chat.fake.push(FakeAnswer::completion("a chart"));
    chat.fake.push(FakeAnswer::plain(401, R"({"error":{"message":"bad key"}})", "application/json"));
    // The command itself succeeds even though the model refuses: the failure is reported by the
    // "error" event.
    ASSERT_TRUE(chat.send(chat.look({png}, "what is it?")).ok);
    EXPECT_EQ(chat.types().back(), "error");
    EXPECT_EQ(chat.journal("chat-1"), journal);
    EXPECT_EQ(chat.in_memory("chat-1"), session);

    // The retry is described again and sent once.
    chat.fake.push(FakeAnswer::completion("a chart"));
    chat.fake.push(text_answer("a chart of sales"));
    ASSERT_TRUE(chat.send(chat.look({png}, "what is it?")).ok);
    // Requests so far are 1 for the first turn, 2 for the failed one and 2 for the retry, so this
    // is index 4. A leftover of the failed turn would show as a second "what is it?" message.
    const std::size_t last = chat.fake.request_count() - 1;
    EXPECT_EQ(chat.request_shape(last), (std::vector<std::string>{"system:", "user:first", "assistant:first answer",
                                                                  "user:[图片描述：a chart]\n\nwhat is it?"}));
}

} // namespace
