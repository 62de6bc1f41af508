/*
 * Sorts a finished model stream into one of four replies: failed, tool calls, empty or plain
 * answer. Reasoning blocks are cut first, and calls that came through the API are passed on before
 * the text is searched for written ones. For the search, parameter_order gives each tool its
 * argument names, since a written call carries values by position only. Each match that can be
 * bound becomes a JSON argument object and is erased from a second copy of the text.
 */
#include "agent/loop/text_tool_calls.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/json_object.hpp"
#include "base/utf8.hpp"

namespace tavrin::agent {
namespace {

// The patterns mean Unicode \w and \s; RE2's own classes are ASCII-only, so they are
// spelled out.
#define TAVRIN_UNICODE_WORD "[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}]"
#define TAVRIN_UNICODE_SPACE                                                                                           \
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"

// The lazy .*? ends a block at its first closing tag, and (?s) lets it span lines. A block that is
// never closed does not match and stays in the text.
constexpr const char* reasoning_pattern = "(?s)<think>.*?</think>|<\\|begin_of_thought\\|>.*?<\\|end_of_thought\\|>";
// Group 1 is the name, group 2 the first argument and group 3 the optional second. A backslash
// takes the next character with it, so \" does not end an argument. A call with no argument, an
// unquoted one or a third one does not match.
constexpr const char* call_pattern =
    "(" TAVRIN_UNICODE_WORD "+)" TAVRIN_UNICODE_SPACE "*\\(" TAVRIN_UNICODE_SPACE "*\"((?:[^\"\\\\]|\\\\.)*)\""
    "(?:" TAVRIN_UNICODE_SPACE "*," TAVRIN_UNICODE_SPACE "*\"((?:[^\"\\\\]|\\\\.)*)\")?" TAVRIN_UNICODE_SPACE "*\\)";
constexpr const char* blank_run_pattern = "\n{3,}";

#undef TAVRIN_UNICODE_WORD
#undef TAVRIN_UNICODE_SPACE

// Compiled once, on first use, and shared by every thread for the life of the process.
const RE2& reasoning_re()
{
    // Never deleted, so no static destructor can take the pattern from a thread still running at
    // exit.
    static const auto* re = new RE2(reasoning_pattern);
    return *re;
}
const RE2& call_re()
{
    static const auto* re = new RE2(call_pattern);
    return *re;
}
const RE2& blank_run_re()
{
    static const auto* re = new RE2(blank_run_pattern);
    return *re;
}

// Works left to right without rescanning what it inserted: replacing "aa" by "b" in "aaa" gives
// "ba".
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // An empty pattern would match without moving start, and the loop would not end.
    if (from.empty())
        return;
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(from, start);
        if (at == std::string::npos)
            break;
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    // A match moves start past at least one character, so zero means nothing was found and text
    // can stay as it is.
    if (start == 0)
        return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

std::string call_id(std::size_t n)
{
    // Pads to four digits: 0 gives call_text_0000. Numbering starts again with each reply.
    return fmt::format("call_text_{:04}", n);
}

} // namespace

std::string unescape_call_text(std::string_view raw)
{
    std::string text(raw);
    replace_all(text, "\\\"", "\"");
    replace_all(text, "\\n", "\n");
    replace_all(text, "\\t", "\t");
    replace_all(text, "\\r", "\r");
    replace_all(text, "\\\\", "\\");
    return text;
}

std::vector<std::string> parameter_order(const Json& schema)
{
    std::vector<std::string> order;
    // An empty order makes the caller leave written calls to this tool in the text.
    if (!schema.is_object())
        return order;
    // Views into the schema's own strings, not into order, whose short strings would move when the
    // vector grows.
    std::unordered_set<std::string_view> listed;
    auto required = schema.find("required");
    if (required != schema.end() && required->is_array())
        for (const auto& item : *required)
            if (item.is_string()) {
                order.push_back(item.get<std::string>());
                listed.insert(item.get_ref<const std::string&>());
            }
    auto properties = schema.find("properties");
    if (properties != schema.end() && properties->is_object()) {
        std::vector<std::string> rest;
        for (auto it = properties->begin(); it != properties->end(); ++it)
            if (!listed.contains(it.key()))
                rest.push_back(it.key());
        // With "path" required and the properties path, mode and limit, the order becomes path,
        // limit, mode.
        std::sort(rest.begin(), rest.end());
        order.insert(order.end(), rest.begin(), rest.end());
    }
    return order;
}

ModelReply recover_text_tool_calls(StreamOutcome outcome, const std::vector<tools::ToolDefinition>& tools)
{
    if (outcome.error)
        return {ModelReply::Failed{std::move(*outcome.error)}};

    std::string text = std::move(outcome.text);
    RE2::GlobalReplace(&text, reasoning_re(), "");
    std::string clean(utf8::trim_white_space(text));

    // Tested before the empty check, so a reply with calls but no text still counts as tool calls.
    if (!outcome.tool_calls.empty())
        return {ModelReply::ToolCalls{std::move(clean), std::move(outcome.tool_calls)}};
    if (clean.empty())
        return {ModelReply::Empty{}};
    if (tools.empty())
        return {ModelReply::Answer{std::move(clean)}};

    // When two definitions share a name, the later one wins.
    std::map<std::string, std::vector<std::string>> orders;
    for (const auto& def : tools)
        orders.insert_or_assign(def.name, parameter_order(def.parameters));

    const RE2& call = call_re();
    // Calls are erased here and not in clean, because pos and the matched groups refer to
    // positions in clean.
    std::string working = clean;
    std::vector<GatheredToolCall> calls;
    re2::StringPiece input(clean);
    re2::StringPiece groups[4];
    std::size_t pos = 0;
    while (pos <= clean.size() && call.Match(input, pos, clean.size(), RE2::UNANCHORED, groups, 4)) {
        // The next search starts behind this match, also when the call is then skipped as unknown.
        pos = static_cast<std::size_t>(groups[0].data() - clean.data()) + groups[0].size();
        auto order = orders.find(std::string(groups[1].data(), groups[1].size()));
        // An unknown tool, or one without parameters to bind, stays in the text.
        if (order == orders.end() || order->second.empty())
            continue;
        const auto& names = order->second;
        // Keys are inserted in ascending byte order so the compact text is sorted.
        std::map<std::string, std::string> args;
        args.emplace(names[0], unescape_call_text(std::string_view(groups[2].data(), groups[2].size())));
        // A null group means the second argument was not written, while "" gives a non-null empty
        // one. A second value is dropped when the tool has only one parameter.
        if (groups[3].data() != nullptr && names.size() >= 2)
            args.insert_or_assign(names[1], unescape_call_text(std::string_view(groups[3].data(), groups[3].size())));
        Json object = Json::object();
        for (auto& [key, value] : args)
            append_member(object, key, std::move(value));
        calls.push_back(GatheredToolCall{call_id(calls.size()), order->first, dump_json(object)});
        // Erases every identical copy at once. A repeated call is still found in clean and gets
        // its own id; its erasure then finds nothing.
        replace_all(working, std::string_view(groups[0].data(), groups[0].size()), "");
    }

    if (calls.empty())
        return {ModelReply::Answer{std::move(clean)}};
    // Erased calls that stood on their own lines leave gaps, which shrink to one empty line.
    RE2::GlobalReplace(&working, blank_run_re(), "\n\n");
    return {ModelReply::ToolCalls{std::string(utf8::trim_white_space(working)), std::move(calls)}};
}

} // namespace tavrin::agent
