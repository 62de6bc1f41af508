/*
 * Pins the messages a user sees when a request to the model fails, the rule for which send
 * failures are tried again, and the reading of a retry-after value. The inputs are plain values
 * passed straight to the functions, so no server is involved. The last test asks for the shared
 * HTTP client from several threads at once and expects all of them to get the same object.
 */
#include <gtest/gtest.h>

#include <thread>

#include "llm/http.hpp"
#include "llm/stream.hpp"
#include "llm/texts.hpp"

using namespace tavrin;
using namespace tavrin::llm;

TEST(HttpTexts, StatusMessagePicksTemplateAndExcerpt)
{
    // One hundred characters of three bytes each. The expected excerpt is 180 bytes, that is 60
    // characters, so the limit counts characters and never cuts one in half.
    std::string hundred_chinese;
    for (int i = 0; i < 100; ++i)
        hundred_chinese += "错";
    // The spaces at both ends are trimmed before the excerpt is taken, so all 60 characters come
    // from the JSON itself, which breaks off inside "type".
    const std::string json_error =
        R"(  {"error":{"message":"Incorrect API key provided: sk-abc","type":"invalid_request_error"}}  )";
    struct Case {
        // Every status from 500 to 599 shares one template, while 600, 302 and 402 fall to the
        // general one.
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {401, json_error,
         "模型密钥无效或已过期（401）。请在设置 → 模型中检查密钥是否正确。" +
             std::string(R"({"error":{"message":"Incorrect API key provided: sk-abc","ty)")},
        {403, "no", "模型密钥无效或已过期（403）。请在设置 → 模型中检查密钥是否正确。no"},
        {400, "bad", "模型服务拒绝了请求（400）。bad"},
        {404, "", "模型不存在或服务不支持该模型名（404）。请在设置 → 模型中更新模型名称。"},
        {429, "x", "模型服务限流（429，请求过多），已自动重试仍失败。请稍等片刻再试。x"},
        {500, " \n\t ", "模型服务暂时不可用（500），已自动重试仍失败。请稍后再试。"},
        {599, "x", "模型服务暂时不可用（599），已自动重试仍失败。请稍后再试。x"},
        {402, "x", "模型服务返回异常（402）。x"},
        {600, "x", "模型服务返回异常（600）。x"},
        {302, "x", "模型服务返回异常（302）。x"},
        {418, hundred_chinese, "模型服务返回异常（418）。" + hundred_chinese.substr(0, 180)},
        {418, "\xff\xfe", "模型服务返回异常（418）。\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_status_message(static_cast<std::uint16_t>(c.status), c.body), c.expected) << c.status;

    // A failure that came from a single request never says it was retried.
    const std::pair<int, std::string> once[] = {
        {429, "模型服务限流（429，请求过多）。请稍等片刻再试。x"},
        {503, "模型服务暂时不可用（503）。请稍后再试。x"},
        {401, "模型密钥无效或已过期（401）。请在设置 → 模型中检查密钥是否正确。x"},
    };
    // Without the third argument the 429 and 5xx texts say that retries were made. The 401 text is
    // the same either way, because it never mentions them.
    for (const auto& [status, expected] : once)
        EXPECT_EQ(http_status_message(static_cast<std::uint16_t>(status), "x", Retried::no), expected) << status;
}

TEST(HttpTexts, SendErrorMessageByKind)
{
    struct Case {
        // Timeout and connect have fixed texts that leave out the error's own words; the other
        // kinds append them. Code 0, an error without a kind, is treated like "other" and is not
        // retried.
        int code;
        std::string expected;
        bool retried;
    } cases[] = {
        {net::failure::timeout, "连接模型服务超时，请检查网络或服务地址。", true},
        {net::failure::connect, "无法连接模型服务，请检查网络或服务地址。", true},
        {net::failure::send, "发送请求失败：boom", true},
        {net::failure::other, "请求异常：boom", false},
        {0, "请求异常：boom", false},
    };
    for (const auto& c : cases) {
        Error e("boom", c.code);
        EXPECT_EQ(send_error_message(e), c.expected);
        EXPECT_EQ(is_retryable_send_failure(e), c.retried) << c.code;
    }
}

TEST(HttpTexts, RetryAfterParsing)
{
    struct Case {
        // Blanks around the number and one plus sign are accepted. A number too large for 64 bits
        // gives no value instead of the largest one, so the caller falls back as it does for a
        // date.
        std::string_view value;
        std::optional<std::uint64_t> seconds;
    } cases[] = {
        {"7", 7},
        {" 7\t", 7},
        {"+3", 3},
        {"0", 0},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"7\x01", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(HttpTexts, SharedClientIsBuiltOnce)
{
    // Sized before the threads start and never resized, and each thread writes its own slot, so
    // the writes need no lock.
    std::vector<std::shared_ptr<net::HttpClient>> seen(8);
    {
        // A jthread joins when it is destroyed, so at the end of this block all slots are written
        // and can be read.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] {
                // A failed call leaves its slot null, and the main thread reports that below.
                auto c = llm_http_client();
                if (c)
                    seen[i] = *c;
            });
    }
    for (const auto& c : seen) {
        ASSERT_TRUE(c);
        EXPECT_EQ(c.get(), seen[0].get());
    }
}
