/*
 * Turns the text of one HTTP request into a verdict on the sign-in, and a verdict's status and
 * page into response text. judge_callback leads: callback_query takes the query out of the request
 * line, parse_callback_query picks the two values from it and decodes them, and the checks then
 * run in a fixed order, state before token. Headers and anything else after the first line are not
 * looked at. Nothing is kept between calls.
 */
#include "app/hosted/connect_callback.hpp"

#include <fmt/format.h>

#include "app/hosted/platform_texts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "config/site.hpp"

namespace tavrin::app {

namespace {

// The shortest token the platform issues: its prefix and at least eight more bytes.
constexpr std::size_t min_token_bytes = 11;

// The character at the front of `text` and its length in bytes; an ill-formed byte
// counts as one character that is no white space.
std::pair<char32_t, std::size_t> front_char(std::string_view text)
{
    // `text` must not be empty; both loops in first_word make sure of that. The lead byte's high
    // bits give the length: 0xe3 >> 4 is 0xe, so 3 bytes.
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
    if (len > text.size() || !utf8::is_valid(text.substr(0, len)))
        return {0xfffd, 1};
    // Keeps the lead byte's payload bits, then adds six per following byte. For e3 80 80 the mask
    // is 0x0f, which leaves 3, and two shifts give 0x3000, the ideographic space.
    char32_t c = len == 1 ? lead : lead & (0x7f >> len);
    for (std::size_t i = 1; i < len; ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
    return {c, len};
}

// The first run of non-white-space characters of `text`.
std::string_view first_word(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto [c, len] = front_char(text.substr(start));
        if (!utf8::is_white_space(c))
            break;
        start += len;
    }
    std::size_t end = start;
    while (end < text.size()) {
        auto [c, len] = front_char(text.substr(end));
        if (utf8::is_white_space(c))
            break;
        end += len;
    }
    // A view into `text`, empty when there is nothing but white space.
    return text.substr(start, end - start);
}

} // namespace

std::string decode_query_value(std::string_view value)
{
    if (value.find('%') == std::string_view::npos)
        return std::string(value);
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Needs two more bytes after the "%", so a cut-off "%4" at the end is copied as it stands.
        if (value[i] == '%' && i + 2 < value.size()) {
            int hi = hex_digit_value(value[i + 1]);
            int lo = hex_digit_value(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skipping both digits keeps decoding to a single pass: "%2541" becomes "%41", not
                // "A".
                i += 2;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    if (!utf8::is_valid(out))
        return std::string(value);
    return out;
}

CallbackParams parse_callback_query(std::string_view query)
{
    CallbackParams params;
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // Splits at the first "=", so a value may hold more of them. "token=" gives an empty
        // token, which is not the same as an absent one.
        if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view key = piece.substr(0, eq);
            std::string_view value = piece.substr(eq + 1);
            if (key == "token")
                params.token = decode_query_value(value);
            else if (key == "state")
                params.state = decode_query_value(value);
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

std::optional<std::string> callback_query(std::string_view request_text)
{
    if (request_text.empty())
        return std::nullopt;
    // Without a line break find gives npos and the whole text is the line, so a request cut short
    // by the single read can still be judged.
    std::string_view line = request_text.substr(0, request_text.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (!line.starts_with("GET "))
        return std::nullopt;
    std::string_view target = first_word(line.substr(4));
    if (!target.starts_with(texts::callback_path))
        return std::nullopt;
    std::size_t question = target.find('?');
    // Empty rather than nothing: the path was right, so judge_callback goes on and answers 400 for
    // the missing state instead of 404.
    if (question == std::string_view::npos)
        return std::string();
    return std::string(target.substr(question + 1));
}

CallbackVerdict judge_callback(std::string_view request_text, std::string_view state)
{
    auto query = callback_query(request_text);
    if (!query)
        return {404, texts::page_not_found, std::nullopt};
    CallbackParams params = parse_callback_query(*query);
    // A missing state is refused even if the expected one were empty. Until it matches, the token
    // is not examined.
    if (!params.state || *params.state != state)
        return {400, texts::page_state_mismatch, std::nullopt};
    if (!params.token || params.token->size() < min_token_bytes ||
        !params.token->starts_with(config::PLATFORM_TOKEN_PREFIX))
        return {400, texts::page_no_token, std::nullopt};
    return {200, texts::page_success, std::move(params.token)};
}

std::string_view reason_phrase(std::uint16_t status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    default:
        return "Error";
    }
}

std::string callback_response(std::uint16_t status, std::string_view body)
{
    // The body is appended, not formatted in, so braces in a page need no escaping.
    return fmt::format(fmt::runtime(texts::response_head), status, reason_phrase(status), body.size()) +
           std::string(body);
}

} // namespace tavrin::app
