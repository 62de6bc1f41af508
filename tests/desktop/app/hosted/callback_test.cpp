// The callback requests the sign-in listener reads, and the answers it writes.
#include <gtest/gtest.h>

#include "app/hosted/connect_callback.hpp"
#include "app/hosted/platform_texts.hpp"

using namespace tavrin;
using namespace tavrin::app;

namespace {

// Contains letters, so that its upper-case form really differs, which one of the cases below
// relies on.
constexpr std::string_view state = "0f1e2d3c4b5a49788796a5b4c3d2e1f0";
const std::string token = "ow_0123456789abcdef";

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

} // namespace

// Passes whole requests to judge_callback as text, with no socket, and compares the status, the
// page and the token taken from each.
TEST(CallbackRequest, EachRequestGetsItsAnswer)
{
    struct Case {
        std::string name;
        std::string request;
        std::uint16_t status;
        std::string_view body;
        std::optional<std::string> token;
    };
    const std::string ok_query = "state=" + std::string(state) + "&token=" + token;
    // The cases follow the order of the checks: method and path first (404), then the state (400),
    // then the token (400). So "state=x&token=short", wrong in both, is answered as a state
    // mismatch. "GET" must be in upper case, and the path needs only to begin with "/callback".
    // The state must match exactly, including its case. A token needs the prefix "ow_" and at
    // least 11 bytes: "ow_1234567" has 10 and fails, "ow_12345678" has 11 and passes.
    const std::vector<Case> cases{
        {"state then token", get("/callback?" + ok_query), 200, texts::page_success, token},
        {"token then state", get("/callback?token=" + token + "&state=" + std::string(state)), 200, texts::page_success,
         token},
        {"only the start of the path counts", get("/callbackX?" + ok_query), 200, texts::page_success, token},
        {"bare line feeds", "GET /callback?" + ok_query + " HTTP/1.1\nHost: x\n\n", 200, texts::page_success, token},
        {"no line feed at all", "GET /callback?" + ok_query, 200, texts::page_success, token},
        {"blanks before the target", "GET  \t/callback?" + ok_query + " HTTP/1.1\r\n", 200, texts::page_success, token},
        {"an encoded token", get("/callback?" + std::string("state=") + std::string(state) + "&token=ow%5F0123456789"),
         200, texts::page_success, "ow_0123456789"},
        {"the last of a repeated key counts",
         get("/callback?token=bad&state=nope&token=" + token + "&state=" + std::string(state)), 200,
         texts::page_success, token},
        {"a piece without = is skipped", get("/callback?token&" + ok_query + "&state"), 200, texts::page_success,
         token},

        {"favicon", get("/favicon.ico"), 404, texts::page_not_found, std::nullopt},
        {"lower-case method", "get /callback?" + ok_query + " HTTP/1.1\r\n\r\n", 404, texts::page_not_found,
         std::nullopt},
        {"another method", "POST /callback?" + ok_query + " HTTP/1.1\r\n\r\n", 404, texts::page_not_found,
         std::nullopt},
        {"no target", "GET \r\n\r\n", 404, texts::page_not_found, std::nullopt},
        {"a shorter path", get("/callbac?" + ok_query), 404, texts::page_not_found, std::nullopt},
        {"a path under another one", get("/x/callback?" + ok_query), 404, texts::page_not_found, std::nullopt},
        {"nothing read", "", 404, texts::page_not_found, std::nullopt},
        {"a request line cut short by the one read", "GET /call", 404, texts::page_not_found, std::nullopt},

        {"no state", get("/callback?token=" + token), 400, texts::page_state_mismatch, std::nullopt},
        {"no query", get("/callback"), 400, texts::page_state_mismatch, std::nullopt},
        {"another state", get("/callback?state=" + std::string(state.substr(1)) + "0&token=" + token), 400,
         texts::page_state_mismatch, std::nullopt},
        {"the state in upper case", get("/callback?state=0F1E2D3C4B5A49788796A5B4C3D2E1F0&token=" + token), 400,
         texts::page_state_mismatch, std::nullopt},
        {"the state checked before the token", get("/callback?state=x&token=short"), 400, texts::page_state_mismatch,
         std::nullopt},

        {"no token", get("/callback?state=" + std::string(state)), 400, texts::page_no_token, std::nullopt},
        {"an empty token", get("/callback?token=&state=" + std::string(state)), 400, texts::page_no_token,
         std::nullopt},
        {"a token of 10 bytes", get("/callback?token=ow_1234567&state=" + std::string(state)), 400,
         texts::page_no_token, std::nullopt},
        {"a token of 11 bytes", get("/callback?token=ow_12345678&state=" + std::string(state)), 200,
         texts::page_success, "ow_12345678"},
        {"a token without the prefix", get("/callback?token=xx_0123456789abcdef&state=" + std::string(state)), 400,
         texts::page_no_token, std::nullopt},
        {"the prefix in upper case", get("/callback?token=OW_0123456789abcdef&state=" + std::string(state)), 400,
         texts::page_no_token, std::nullopt},
    };
    for (const auto& c : cases) {
        CallbackVerdict got = judge_callback(c.request, state);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.body, c.body) << c.name;
        // The refused cases expect no token at all, even where the request carried a well-formed
        // one, so a caller cannot store it by mistake.
        EXPECT_EQ(got.token, c.token) << c.name;
    }
}

// Decoding is all or nothing with regard to UTF-8: if the decoded bytes are not valid text, the
// value stays exactly as it was sent.
TEST(CallbackRequest, QueryValuesArePercentDecodedOnlyWhenTheResultIsText)
{
    struct Case {
        std::string_view sent;
        std::string_view taken;
    };
    // In "%%41" the first "%" is followed by "%4", which is no pair of hex digits, so it stays;
    // reading goes on at the second one, where "%41" gives "A", and the result is "%A". In
    // "ok%20%ff" the blank alone would decode well, but the byte ff spoils the whole, so "%20"
    // stays too.
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"a+b", "a+b"},         // "+" is no blank here
        {"a%2Bb%20c", "a+b c"}, // either case of hex digit
        {"%e4%bd%a0%E5%A5%BD", "你好"},
        {"100%", "100%"},   // "%" at the end
        {"%zz%4", "%zz%4"}, // not followed by two hex digits
        {"%%41", "%A"},
        {"%ff%fe", "%ff%fe"},     // decodes to bytes that are no UTF-8: kept as sent
        {"ok%20%ff", "ok%20%ff"}, // one bad byte keeps the whole value undecoded
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_query_value(c.sent), c.taken) << c.sent;

    // Both values are decoded, "s%31" to "s1", and the unknown key is ignored. In the lines below,
    // a key that is missing gives no value, while "state=" gives an empty one; the two are not the
    // same.
    EXPECT_EQ(parse_callback_query("token=a%2Fb&state=s%31&other=1"), (CallbackParams{"a/b", "s1"}));
    EXPECT_EQ(parse_callback_query("Token=a&STATE=b"), (CallbackParams{}));                  // keys compared exactly
    EXPECT_EQ(parse_callback_query("tok%65n=a&state="), (CallbackParams{std::nullopt, ""})); // keys not decoded
    EXPECT_EQ(parse_callback_query("token=a=b"), (CallbackParams{"a=b", std::nullopt}));     // split at the first "="
}

// Compares the answer byte for byte, since the browser relies on Content-Length and on the blank
// line between head and body.
TEST(CallbackResponse, HeadLengthAndReasonForEveryAnswer)
{
    struct Case {
        std::uint16_t status;
        std::string_view body;
        std::string_view reason;
        std::size_t bytes;
    };
    // The lengths are counts of UTF-8 bytes, not of characters, because that is what
    // Content-Length means. The fixed numbers also pin the page texts: a changed text fails here
    // until its number is changed as well.
    const std::vector<Case> cases{
        {200, texts::page_success, "OK", 230},
        {400, texts::page_bad_request, "Bad Request", 22},
        {400, texts::page_state_mismatch, "Bad Request", 69},
        {400, texts::page_no_token, "Bad Request", 72},
        {404, texts::page_not_found, "Not Found", 16},
        {408, texts::page_timeout, "Request Timeout", 22},
        {500, texts::page_store_failed, "Error", texts::page_store_failed.size()},
    };
    for (const auto& c : cases) {
        // Checked first, so that a changed page text shows up as a wrong length and not as a long
        // mismatch of whole answers.
        ASSERT_EQ(c.body.size(), c.bytes) << c.body;
        std::string expected =
            "HTTP/1.1 " + std::to_string(c.status) + " " + std::string(c.reason) +
            "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(c.bytes) +
            "\r\nConnection: close\r\n\r\n" + std::string(c.body);
        EXPECT_EQ(callback_response(c.status, c.body), expected);
    }
    // A status without a phrase of its own gets "Error", as 500 does in the table above.
    EXPECT_EQ(reason_phrase(302), "Error");
    // An empty body still gets a Content-Length of 0, and the answer ends with the blank line
    // after the head.
    EXPECT_EQ(callback_response(204, ""), "HTTP/1.1 204 Error\r\nContent-Type: text/html; charset=utf-8\r\n"
                                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
}
