/*
 * Turns the JSON result of a tool call into the text the model reads and the data of the tool_done
 * event. shape_result edits the object in place, result_content serialises it, and done_summary
 * and done_success parse or search that text, so shaping must come before serialising for the
 * hints to reach them.
 */
#include "agent/loop/agent_result.hpp"

#include <fmt/format.h>

#include "agent/agent_texts.hpp"
#include "agent/events.hpp"
#include "agent/loop/hints.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin::agent {
namespace {

std::string string_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

bool true_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

Json tool_error_object(const Error& error)
{
    return Json{{"error", error.message}};
}

// The first match decides: a non-empty error string wins even over success, while an empty or
// non-string one counts as absent. Shape a result only once, since a second pass would append
// another hint to its error.
void shape_result(Json& result, std::string_view name)
{
    if (!result.is_object() || true_member(result, "cancelled"))
        return;
    const std::string error = string_member(result, "error");
    const bool success = true_member(result, "success");
    const std::string output = string_member(result, "output");

    if (!error.empty()) {
        result["error"] = error + std::string(hint_prefix) + tool_failure_hint(name, error);
        return;
    }
    if (success) {
        std::string t(trim_ascii_space(output));
        // Output of blanks only becomes texts::no_output plus the hint; "No Output" keeps its own
        // spelling in front of it.
        if (t.empty() || t == texts::no_output || iequals_ascii(t, "no output"))
            result["output"] = (t.empty() ? std::string(texts::no_output) : t) + std::string(texts::no_output_hint);
        return;
    }
    const std::string basis = output.empty() ? std::string(empty_failure_text) : output;
    const std::string hint = tool_failure_hint(name, basis);
    // Here the output stays as it is, even when empty; the substitute failure text only steers
    // which hint is chosen.
    if (name == "run_command")
        result["output"] = output + std::string(texts::command_failure_hint) + std::string(hint_prefix) + hint;
    else
        result["output"] = basis + std::string(hint_prefix) + hint;
}

std::string result_content(const Json& result)
{
    return dump_json(sorted_keys(result));
}

std::string done_summary(std::string_view content)
{
    auto parsed = parse_json(content);
    if (!parsed || !parsed->is_object())
        return std::string(texts::summary_done);
    auto output = parsed->find("output");
    if (output != parsed->end() && output->is_string()) {
        const auto& text = output->get_ref<const std::string&>();
        if (text.size() <= summary_output_bytes)
            return text;
        std::size_t cut = text.size() - summary_output_bytes;
        // For 20,005 bytes cut starts at 5; if bytes 5 and 6 continue a UTF-8 character it moves
        // to 7, so the tail begins with a whole character and the marker gets 7.
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            ++cut;
        return fmt::format(fmt::runtime(texts::summary_cut_marker), cut) + text.substr(cut);
    }
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string()) {
        const auto& text = error->get_ref<const std::string&>();
        return std::string(texts::summary_error_prefix) + std::string(utf8::cut_bytes(text, summary_error_bytes));
    }
    return std::string(texts::summary_done);
}

std::optional<std::map<std::string, double>> done_metrics(const Json& result)
{
    if (!result.is_object())
        return std::nullopt;
    auto it = result.find("metrics");
    if (it == result.end() || !it->is_object())
        return std::nullopt;
    std::map<std::string, double> out;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        // One entry that is not a number discards the whole map, whereas an empty object yields an
        // empty map.
        if (!entry.value().is_number())
            return std::nullopt;
        out[entry.key()] = entry.value().get<double>();
    }
    return out;
}

bool done_success(std::string_view content)
{
    // Relies on the compact form without a space after the colon. Quotes inside JSON strings are
    // escaped, so output that merely quotes this text does not match.
    return content.find("\"success\":true") != std::string_view::npos ||
           content.find("\"cancelled\":true") != std::string_view::npos;
}

} // namespace tavrin::agent
