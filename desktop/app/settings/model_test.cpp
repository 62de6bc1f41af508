/*
 * Checks that a model endpoint answers, by sending one tiny chat request and reducing the outcome
 * to success or a short message. resolve_model_test merges typed overrides with the stored
 * settings into a target, and run_model_test builds the request from that target through
 * model_test_body. The answer flows into a TestSink, whose status decides the result before the
 * transport's own verdict is looked at. A failed answer goes to model_test_failure, which picks
 * the message from the status and the body text. No state survives a call.
 */
#include "app/settings/model_test.hpp"

#include <fmt/format.h>

#include "app/settings/settings_texts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/profile_ops.hpp"
#include "config/site.hpp"
#include "net/http_client.hpp"

namespace tavrin::app {

namespace {

// Bodies of failed answers are matched, not shown whole; past this they are cut.
constexpr size_t max_error_body = 1u << 20;
// A body up to this many characters is quoted in the message.
constexpr size_t max_quoted_chars = 160;

// A blank override counts as not given, so an empty form field falls through to the stored value.
// What is returned is already trimmed.
std::optional<std::string> given(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    std::string t(utf8::trim_white_space(*value));
    if (t.empty())
        return std::nullopt;
    return t;
}

bool blank(std::string_view text)
{
    return utf8::trim_white_space(text).empty();
}

std::string without_trailing_slashes(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles)
{
    for (auto n : needles)
        if (contains(haystack, n))
            return true;
    return false;
}

// The JSON error text of a body: "/error/message", else a top-level "message".
std::optional<std::string> json_error_text(std::string_view body)
{
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // An "error" object without a string message does not end the search:
    // {"error":{"code":1},"message":"x"} still yields "x".
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_object())
        if (auto m = e->find("message"); m != e->end() && m->is_string())
            return m->get<std::string>();
    if (auto m = parsed->find("message"); m != parsed->end() && m->is_string())
        return m->get<std::string>();
    return std::nullopt;
}

// Stops at the first byte of a successful answer; collects a failed one up to the cap.
struct TestSink final : net::ResponseSink {
    int status = 0;
    std::string body;
    void on_head(const net::ResponseHead& head) override { status = head.status; }
    bool on_data(std::string_view chunk) override
    {
        // The status is enough to pass the test, so the body is refused; run_model_test therefore
        // checks the status before the result of perform.
        if (status >= 200 && status <= 299)
            return false;
        // The body never grows past the cap, so this subtraction cannot wrap. With 6 bytes of
        // room, a 10-byte chunk adds 6 and the next line ends the transfer.
        body.append(chunk.substr(0, max_error_body - body.size()));
        return body.size() < max_error_body;
    }
};

Error send_failed(std::string_view reason)
{
    return Error(fmt::format(fmt::runtime(texts::model_test_send_failed), reason));
}

} // namespace

Result<ModelTestTarget> resolve_model_test(const config::TavrinConfig& config, const ModelTestOverrides& overrides)
{
    const config::LlmProfile* profile = nullptr;
    if (auto id = given(overrides.profile_id))
        profile = config::find_llm_profile(config.llm_profiles, *id);

    ModelTestTarget t;
    // A blank profile key falls through to the top-level one. The typed and top-level keys are
    // used trimmed, the profile's exactly as stored.
    if (auto key = given(overrides.llm_api_key))
        t.api_key = *key;
    else if (profile && profile->api_key && !blank(*profile->api_key))
        t.api_key = *profile->api_key;
    else if (auto top = given(config.llm_api_key))
        t.api_key = *top;
    else
        return fail(std::string(texts::model_test_no_key));

    // Unlike the key, a found profile's base is taken even when empty; the top-level base serves
    // only when no profile was found.
    if (auto base = given(overrides.llm_api_base))
        t.api_base = *base;
    else
        t.api_base = profile ? profile->api_base : config.llm_api_base;
    t.api_base = without_trailing_slashes(std::move(t.api_base));

    if (auto model = given(overrides.llm_model))
        t.model = *model;
    else
        t.model = profile ? profile->model : config.llm_model;
    // Runs after the choice, so a retired name is replaced whether it was typed or stored.
    if (config::is_retired_deepseek_model(t.model))
        t.model = std::string(config::DEEPSEEK_DEFAULT_MODEL);

    // Either sign is enough. The base is lower-cased before the search but the model is not, so
    // "DeepSeek-x" on another host leaves thinking alone.
    t.disable_thinking = contains(ascii_lower(t.api_base), "deepseek.com") || t.model.starts_with("deepseek-");
    return t;
}

Json model_test_body(const ModelTestTarget& target)
{
    Json message = Json::object();
    message["content"] = texts::model_test_prompt;
    message["role"] = "user";
    Json body = Json::object();
    body["max_tokens"] = 5;
    body["messages"] = Json::array({std::move(message)});
    body["model"] = target.model;
    body["stream"] = false;
    if (target.disable_thinking)
        body["thinking"] = Json{{"type", "disabled"}};
    return body;
}

Error model_test_failure(int status, std::string_view raw_body)
{
    // The matching and quoting below work on text, so ill-formed bytes are replaced first.
    const std::string body = utf8::lossy(raw_body);
    const std::string lower = ascii_lower(body);
    // The key is judged before the model: a 400 saying "invalid api key" is a key problem even
    // when it also mentions a model.
    if (status == 401 ||
        contains_any(lower, {"authentication fails", "invalid api key", "incorrect api key", "unauthorized"}))
        return Error(std::string(texts::model_test_bad_key));
    // Both parts are required, so a plain "not found" page that never says "model" does not blame
    // the model name.
    if (contains(lower, "model") && contains_any(lower, {"not found", "does not exist", "invalid_model"}))
        return Error(std::string(texts::model_test_bad_model));
    // These looser words are tried only in the extracted error text, since anywhere in a whole
    // body they could match by accident.
    if (auto text = json_error_text(body)) {
        std::string t = ascii_lower(*text);
        if (contains(t, "authentication") || contains(t, "api key"))
            return Error(std::string(texts::model_test_bad_key));
    }
    // The limit counts characters before trimming: 160 are quoted, 161 fall back to the bare
    // status, as does a blank body.
    if (utf8::char_count(body) <= max_quoted_chars && !blank(body))
        return send_failed(utf8::trim_white_space(body));
    return Error(fmt::format(fmt::runtime(texts::model_test_http_status), status));
}

Result<void> run_model_test(const ModelTestTarget& target, const ModelTestOptions& options)
{
    auto client = net::HttpClient::create();
    if (!client)
        return fail(send_failed(client.error().message));

    net::HttpRequest request;
    request.method = "POST";
    // resolve_model_test has stripped the base's trailing slashes, so exactly one slash joins the
    // two parts.
    request.url = target.api_base + "/chat/completions";
    request.headers = {{"Authorization", "Bearer " + target.api_key}, {"Content-Type", "application/json"}};
    request.body = dump_json(model_test_body(target));
    request.timeout = options.timeout;
    // An HTTP client's ordinary redirect policy; the key goes to the first origin only.
    request.max_redirects = 10;

    TestSink sink;
    auto sent = (*client)->perform(request, sink);
    if (sink.status >= 200 && sink.status <= 299)
        return {};
    if (!sent) {
        // Status 0 means no head arrived, so there is no answer to interpret and the transport's
        // reason is reported.
        if (sink.status == 0)
            return fail(send_failed(sent.error().message));
        // The head came, the body broke: an unreadable body counts as empty.
        sink.body.clear();
    }
    return fail(model_test_failure(sink.status, sink.body));
}

} // namespace tavrin::app
