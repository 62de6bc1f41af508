/*
 * Turns the DevTools target list from JSON into TargetInfo records and writes such records as one
 * line of text for messages. Reading goes from the text to a Json value to the records, and a
 * failure at either step gets the same prefix. Writing passes each field through quoted_text, so
 * control characters or quotes in a page's title cannot break up the line.
 */
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/utf8.hpp"
#include "cdp/cdp_session.hpp"
#include "cdp/cdp_texts.hpp"

namespace tavrin {

// read_json uses this for each element of the vector, so it has to stand before parse_target_list,
// which instantiates it.
template<>
struct JsonRead<tools::TargetInfo> {
    static Result<tools::TargetInfo> read(const Json& v)
    {
        // Each TRY leaves at the first member that cannot be read, so no half-filled record is
        // returned.
        auto r = TRY(Record::open(v, "TargetInfo", {"webSocketDebuggerUrl", "title", "url", "type"}));
        tools::TargetInfo t;
        t.ws_url = TRY(r.req<std::string>("webSocketDebuggerUrl"));
        t.title = TRY(r.req<std::string>("title"));
        t.url = TRY(r.req<std::string>("url"));
        t.target_type = TRY(r.req<std::string>("type"));
        return t;
    }
};

} // namespace tavrin

namespace tavrin::tools {

namespace {

// Characters the text form writes as \u{…}: controls, format characters, separators
// other than the plain blank, surrogates, private-use and unassigned code points, and
// combining (grapheme-extending) marks.
bool needs_code_escape(UChar32 c)
{
    // Asked before the category, since the switch lets combining marks through: U+0301 is escaped
    // only because of this test.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))
        return true;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    case U_SPACE_SEPARATOR:
        return c != U' ';
    default:
        return false;
    }
}

} // namespace

std::string quoted_text(std::string_view input)
{
    std::string text = utf8::is_valid(input) ? std::string(input) : utf8::lossy(input);
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        // U8_NEXT moves i past the whole character, so start is kept to copy its bytes unchanged:
        // an é at 0 has start 0 and i 2.
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Each continue goes on with the while loop and so skips the general handling after the
        // switch. The input a"b comes out as "a\"b", outer quotes included.
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case 0:
            out += "\\0";
            continue;
        default:
            break;
        }
        if (c < 0 || needs_code_escape(c))
            out += fmt::format("\\u{{{:x}}}", c < 0 ? 0xfffd : c);
        else
            out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    out += "\"";
    return out;
}

std::string targets_text(const std::vector<TargetInfo>& targets)
{
    // An empty list gives "[]"; two targets are parted by a comma and a blank.
    std::string out = "[";
    for (size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        if (i > 0)
            out += ", ";
        out += fmt::format("TargetInfo {{ ws_url: {}, title: {}, url: {}, target_type: {} }}", quoted_text(t.ws_url),
                           quoted_text(t.title), quoted_text(t.url), quoted_text(t.target_type));
    }
    out += "]";
    return out;
}

Result<std::vector<TargetInfo>> parse_target_list(std::string_view body)
{
    // The cause's text is kept behind the prefix, so the message tells bad JSON from a bad entry.
    auto wrap = [](const Error& cause) { return Error(fmt::format("{}: {}", cdp_texts::parse_failed, cause.message)); };
    auto doc = parse_json(body);
    if (!doc)
        return fail(wrap(doc.error()));
    auto list = read_json<std::vector<TargetInfo>>(*doc);
    if (!list)
        return fail(wrap(list.error()));
    return std::move(*list);
}

} // namespace tavrin::tools
