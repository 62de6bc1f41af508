/*
 * Asks a chat-completions server to put pictures into words and turns each outcome into either a
 * text or a reason. describe_images takes the pictures in order and hands them to describe_image,
 * which builds the body, sends it and then checks transport, status, body and JSON in that order.
 * The deadline is fixed once before the first picture, and a request that times out also marks it
 * as passed, so later pictures are not sent.
 */
#include "llm/vision.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "llm/chat_request.hpp"
#include "llm/message.hpp"
#include "llm/texts.hpp"
#include "net/http_client.hpp"

namespace tavrin::llm {

namespace {

// As the usual client defaults: a local server behind a redirect still answers.
constexpr int max_redirects = 10;

// No error code is passed here; describe_images stops sending only on error_code::timed_out, which
// describe_image sets itself.
std::unexpected<Error> reason(std::string_view text)
{
    return fail(std::string(text));
}

// The string at /choices/0/message/content, or null.
const std::string* reply_content(const Json& reply)
{
    // Presence and type are checked at each level before going deeper, so a reply of another
    // shape, such as {"choices": []}, gives null.
    if (!reply.is_object())
        return nullptr;
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty())
        return nullptr;
    const Json& first = (*choices)[0];
    if (!first.is_object())
        return nullptr;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        return nullptr;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return nullptr;
    // Points into `reply`, which must outlive the use of the string.
    return &content->get_ref<const std::string&>();
}

} // namespace

std::string vision_request_body(std::string_view model, const std::string& data_url)
{
    Json message = Json::object();
    message["content"] = content_json(user_content_with_images(texts::vision_prompt, {data_url}));
    message["role"] = "user";
    Json body = Json::object();
    body["max_tokens"] = texts::vision_max_tokens;
    body["messages"] = Json::array({std::move(message)});
    body["model"] = std::string(model);
    body["stream"] = false;
    // sorted_keys fixes the key order, so the order of the assignments above does not matter.
    return dump_json(sorted_keys(body));
}

Result<std::string> describe_image(const VisionSettings& settings, const std::string& data_url,
                                   std::chrono::milliseconds timeout)
{
    auto client = net::HttpClient::create();
    if (!client)
        return reason(texts::vision_not_running);
    net::HttpRequest request;
    request.method = "POST";
    request.url = chat_completions_url(settings.api_base);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = vision_request_body(settings.model, data_url);
    request.timeout = timeout;
    request.max_redirects = max_redirects;

    auto response = (*client)->fetch(request);
    // Only a time-out keeps a code of its own; other transport failures read as a server that is
    // not running.
    if (!response)
        return response.error().code == net::failure::timeout
                   ? fail(std::string(texts::vision_timeout), error_code::timed_out)
                   : reason(texts::vision_not_running);
    const int status = response->head.status;
    if (status < 200 || status > 299)
        return fail(std::string(texts::vision_status) + std::to_string(status));
    if (response->body_error)
        return reason(texts::vision_bad_reply); // a body that broke off reads as empty
    auto parsed = parse_json(response->body);
    if (!parsed)
        return reason(texts::vision_bad_reply);
    const std::string* content = reply_content(*parsed);
    if (!content)
        return reason(texts::vision_bad_reply);
    // A view into `parsed`, hence the copy on return. A reply of nothing but white space counts as
    // a bad one.
    const std::string_view text = utf8::trim_white_space(*content);
    if (text.empty())
        return reason(texts::vision_bad_reply);
    return std::string(text);
}

ImageDescriptions describe_images(const VisionSettings& settings, const std::vector<std::string>& images)
{
    ImageDescriptions out;
    // Each request gets the whole budget, not what is left of it. With 30 s, a first picture that
    // takes 29 s still lets a second one run until about 59 s; a third is then not sent.
    const auto deadline = std::chrono::steady_clock::now() + settings.budget;
    auto failed = [&out](std::string why) {
        // The empty entry keeps results[i] matched to images[i].
        out.results.emplace_back(std::nullopt);
        if (out.first_failure.empty())
            out.first_failure = std::move(why);
    };
    // A request that timed out ran for the whole budget, so the deadline is behind it,
    // even when the HTTP library's timer fired a millisecond before ours.
    bool past_deadline = false;
    for (const auto& image : images) {
        if (past_deadline || std::chrono::steady_clock::now() >= deadline) {
            past_deadline = true;
            failed(std::string(texts::vision_timeout));
            continue;
        }
        auto described = describe_image(settings, image, settings.budget);
        if (described) {
            out.results.emplace_back(std::move(*described));
        } else {
            // Other failures leave this false: after a status 500 the next picture is still tried.
            past_deadline = described.error().code == error_code::timed_out;
            failed(std::move(described.error().message));
        }
    }
    return out;
}

} // namespace tavrin::llm
