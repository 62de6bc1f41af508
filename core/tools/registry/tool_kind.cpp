/*
 * Converts built-in kinds to names and back, using an enumerator's value as its index in both the
 * name list and the row table, so these must share one order.
 */
#include "tools/registry/tool_kind.hpp"

#include "tools/registry/tool_table.hpp"

namespace tavrin::tools {

namespace {

constexpr std::array<ToolKind, tool_kind_count> make_kinds()
{
    std::array<ToolKind, tool_kind_count> out{};
    for (size_t i = 0; i < tool_kind_count; ++i)
        out[i] = static_cast<ToolKind>(i);
    return out;
}

constexpr auto kinds = make_kinds();

} // namespace

const std::array<ToolKind, tool_kind_count>& all_tool_kinds()
{
    return kinds;
}

std::string_view tool_kind_name(ToolKind kind)
{
    auto index = static_cast<size_t>(kind);
    // A value outside the enumeration gives an empty name instead of reading past the array.
    return index < tool_kind_count ? tool_kind_names[index] : std::string_view{};
}

std::optional<ToolKind> tool_kind_from_name(std::string_view name)
{
    for (auto kind : kinds)
        if (tool_kind_names[static_cast<size_t>(kind)] == name)
            return kind;
    return std::nullopt;
}

bool kind_uses_work_dir(ToolKind kind)
{
    return tool_record(kind).work_dir == WorkDir::carried;
}

} // namespace tavrin::tools
