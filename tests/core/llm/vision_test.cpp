// The local vision client against the fake chat-completions server on loopback.
#include <gtest/gtest.h>

#include "fake_llm.hpp"
#include "llm/texts.hpp"
#include "llm/vision.hpp"
#include "testing/loopback.hpp"

using namespace tavrin;
using namespace tavrin::llm;
using namespace std::chrono_literals;
using tavrin::testing::FakeAnswer;
using tavrin::testing::FakeLlm;

namespace {

const std::string png = "data:image/png;base64,iVBORw0KGgo=";

// GoogleTest builds a new fixture for each test, so every test starts with its own server, answer
// script and request log.
class Vision : public ::testing::Test {
protected:
    FakeLlm fake;
    VisionSettings settings(std::chrono::milliseconds budget = 5s) const
    {
        // The extra slashes are deliberate: the request must still arrive at /v1/chat/completions,
        // so the client has to strip them before it adds its path.
        return {fake.base_url() + "//", "qwen3-vl:8b", budget};
    }
};

FakeAnswer slow(std::chrono::milliseconds delay)
{
    FakeAnswer answer = FakeAnswer::completion("late");
    answer.head_delay = delay;
    return answer;
}

TEST_F(Vision, TheRequestIsOnePlainPostWithoutCredentials)
{
    // The white space around the answer must be gone from the description.
    fake.push(FakeAnswer::completion("  一只猫  \n"));
    auto described = describe_image(settings(), png, 5s);
    ASSERT_TRUE(described) << described.error().message;
    EXPECT_EQ(*described, "一只猫");

    ASSERT_EQ(fake.request_count(), 1u);
    const auto seen = fake.requests()[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/chat/completions");
    EXPECT_EQ(seen.header("authorization"), "");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    // Compared as raw bytes, with the keys of each object in alphabetical order. The prompt is
    // spliced in unescaped, so this holds only while vision_prompt has no character that JSON must
    // escape.
    EXPECT_EQ(seen.body, R"({"max_tokens":300,"messages":[{"content":[{"text":")" + std::string(texts::vision_prompt) +
                             R"(","type":"text"},{"image_url":{"url":")" + png +
                             R"("},"type":"image_url"}],"role":"user"}],"model":"qwen3-vl:8b","stream":false})");
}

TEST_F(Vision, EveryOutcomeHasItsReason)
{
    const std::string bad = std::string(texts::vision_bad_reply);
    // Sends the start of a valid completion and then resets the connection. The cut-off body must
    // count as a bad reply, not as a timeout or a server that is not running.
    FakeAnswer broken = FakeAnswer::completion("a description that never ends");
    broken.chunked = true;
    broken.steps = {{R"({"choices":[{"message":{"content":"a desc)", 0ms}};
    broken.reset = true;
    struct Case {
        const char* name;
        FakeAnswer answer;
        std::string reason;
    };
    // The 404 row carries a well-formed completion on purpose: the status decides before the body
    // is looked at.
    const std::vector<Case> cases = {
        {"server error", FakeAnswer::plain(500, "boom"), std::string(texts::vision_status) + "500"},
        {"not found", FakeAnswer::plain(404, R"({"choices":[{"message":{"content":"x"}}]})", "application/json"),
         std::string(texts::vision_status) + "404"},
        {"not JSON", FakeAnswer::plain(200, "a cat"), bad},
        {"no choices", FakeAnswer::plain(200, R"({"choices":[]})", "application/json"), bad},
        {"content not a string", FakeAnswer::plain(200, R"({"choices":[{"message":{"content":42}}]})"), bad},
        {"blank content", FakeAnswer::completion(" \n\t "), bad},
        {"an array", FakeAnswer::plain(200, "[1]"), bad},
        {"a body that breaks off", broken, bad},
    };
    // A bound that every answer above meets even under a sanitizer on a busy machine.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One answer is pushed for each call, which keeps the rows in step with the script.
        fake.push(c.answer);
        auto described = describe_image(settings(), png, 20s);
        ASSERT_FALSE(described);
        EXPECT_EQ(described.error().message, c.reason);
    }
    // An answer that never comes (the fake lets go of it when it stops): the bound alone decides.
    fake.push(slow(10min));
    // The settings still allow 5s, so it is the bound passed as the last argument that ends this
    // call.
    auto late = describe_image(settings(), png, 400ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, texts::vision_timeout);

    // Nothing listens on this port, so the connection is refused; that has its own reason, apart
    // from the timeout.
    const VisionSettings nobody{fmt::format("http://127.0.0.1:{}/v1", tavrin::testing::unused_loopback_port()), "m",
                                5s};
    auto refused = describe_image(nobody, png, 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, texts::vision_not_running);
}

TEST_F(Vision, ARedirectIsFollowed)
{
    // A 307 requires the same method and body to be sent again, which the last check confirms. The
    // base url already ends in /v1, hence the path expected below.
    fake.push(FakeAnswer::plain(307, "").header("Location", fake.base_url() + "/moved/chat/completions"));
    fake.push(FakeAnswer::completion("moved here"));
    auto described = describe_image(settings(), png, 5s);
    ASSERT_TRUE(described) << described.error().message;
    EXPECT_EQ(*described, "moved here");
    // Stops the test before requests()[1] is read if the redirect was not followed.
    ASSERT_EQ(fake.request_count(), 2u);
    EXPECT_EQ(fake.requests()[1].path, "/v1/moved/chat/completions");
    EXPECT_EQ(fake.requests()[1].body, fake.requests()[0].body);
}

TEST_F(Vision, OneDeadlineForAllPictures)
{
    // Each in order; the first failure's reason is the one kept.
    fake.push(FakeAnswer::completion("first"));
    fake.push(FakeAnswer::plain(503, "busy"));
    fake.push(FakeAnswer::completion("third"));
    auto mixed = describe_images(settings(), {png, png, png});
    // A failure leaves an empty slot at its own index and does not stop the run: the third picture
    // is still asked for.
    EXPECT_EQ(mixed.results, (std::vector<std::optional<std::string>>{"first", std::nullopt, "third"}));
    EXPECT_EQ(mixed.first_failure, std::string(texts::vision_status) + "503");

    // A slow server uses the whole budget on the first picture: the others are not sent.
    fake.set_script({{slow(1500ms), FakeAnswer::completion("never asked")}, false});
    // The log still holds the three earlier requests, so the check below is made against this
    // count.
    const std::size_t before = fake.request_count();
    const auto start = std::chrono::steady_clock::now();
    auto late = describe_images(settings(300ms), {png, png, png});
    // The limit lies between the 300ms budget and the 1500ms delay, so passing it proves the call
    // did not wait for the slow answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
    EXPECT_EQ(late.results, (std::vector<std::optional<std::string>>(3, std::nullopt)));
    EXPECT_EQ(late.first_failure, texts::vision_timeout);
    EXPECT_EQ(fake.request_count(), before + 1);

    // An earlier failure's reason stays when the deadline passes later.
    fake.set_script({{FakeAnswer::plain(500, "x"), slow(1500ms)}, false});
    // The 500 comes back at once, then the second picture uses up the rest of the budget. All
    // three slots are empty, but the reason reported is the 500 and not the timeout.
    auto both = describe_images(settings(300ms), {png, png, png});
    EXPECT_EQ(both.results, (std::vector<std::optional<std::string>>(3, std::nullopt)));
    EXPECT_EQ(both.first_failure, std::string(texts::vision_status) + "500");
}

} // namespace
