/*
 * Turns a tool-call id and a message position into a file name, builds the short text that stands
 * for a long output, and reads the file name back out of such a text. Writer and reader share one
 * character test, so a name made by output_file_name is accepted by parse_external_stub. No state
 * is kept; the caller makes the name first and hands it to external_stub, which does not check it.
 */
#include "store/output_stub.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "store/texts.hpp"

namespace tavrin::store {

namespace {

bool is_stem_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool ends_with_txt(std::string_view name)
{
    return name.size() >= output_suffix.size() && name.ends_with(output_suffix);
}

} // namespace

std::string output_file_name(const std::optional<std::string>& tool_call_id, std::size_t position)
{
    std::string stem;
    // An empty id counts as no id: at position 4 both give "tool-4.txt".
    if (!tool_call_id || tool_call_id->empty()) {
        stem = output_stem_without_id;
    } else {
        // One '_' per character outside the alphabet, whatever its length in bytes.
        std::string_view id = *tool_call_id;
        for (size_t i = 0; i < id.size();) {
            auto b = static_cast<unsigned char>(id[i]);
            if (b < 0x80) {
                stem.push_back(is_stem_char(id[i]) ? id[i] : '_');
                ++i;
                continue;
            }
            stem.push_back('_');
            size_t next = i + 1;
            // Takes at most three continuation bytes after the lead byte, the longest UTF-8
            // sequence. The id "é/x" at position 7 gives "__x-7.txt".
            while (next < id.size() && (static_cast<unsigned char>(id[next]) & 0xC0) == 0x80 && next - i < 4)
                ++next;
            i = next;
        }
        // Cut before the position is added, so a long id cannot push the position out of the name.
        // The stem is plain ASCII here, so a byte cut splits no character.
        if (stem.size() > output_stem_max_bytes)
            stem.resize(output_stem_max_bytes);
    }
    // The position makes names unique: the suffix after the last '-' is all digits, so
    // two messages never map to the same name even when their ids do.
    return fmt::format("{}-{}{}", stem, position, output_suffix);
}

std::string external_stub(std::string_view file_name, std::string_view full_text)
{
    std::string stub;
    // Four bytes is the longest UTF-8 character; the 8 covers the bracket, both line ends and the
    // three-byte ellipsis.
    stub.reserve(stub_prefix.size() + file_name.size() + stub_preview_chars * 4 + 8);
    stub.append(stub_prefix).append(file_name).append("]\n");
    stub.append(utf8::cut_chars(full_text, stub_preview_chars));
    stub.append("\n").append(stub_ellipsis);
    return stub;
}

std::optional<std::string_view> parse_external_stub(std::string_view text)
{
    if (!text.starts_with(stub_prefix))
        return std::nullopt;
    std::string_view rest = text.substr(stub_prefix.size());
    auto close = rest.find(']');
    if (close == std::string_view::npos || close == 0)
        return std::nullopt;
    std::string_view name = rest.substr(0, close);
    if (!ends_with_txt(name))
        return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - output_suffix.size());
    // The alphabet has neither '/' nor '.', so "../x.txt" is refused.
    if (!std::all_of(stem.begin(), stem.end(), is_stem_char))
        return std::nullopt;
    return name;
}

} // namespace tavrin::store
