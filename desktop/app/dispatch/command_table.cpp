/*
 * Builds a map from command name to body out of the declaration list, which bind then fills at
 * start-up. Each entry points at its element in the vector command_decls() returns, so that vector
 * must outlive the table and keep its elements in place. Mistakes in binding panic, while lookups
 * report an unknown name through their return value.
 */
#include "app/dispatch/command_table.hpp"

#include <fmt/format.h>

#include "base/panic.hpp"

namespace tavrin::app {

namespace {

// The default argument is evaluated where the helper is called, so the panic points at the check
// in bind that failed.
[[noreturn]] void binding_fault(std::string_view what, std::string_view name,
                                std::source_location where = std::source_location::current())
{
    panic(fmt::format("command table: {} `{}`", what, name), where);
}

} // namespace

CommandTable::CommandTable()
{
    for (const auto& decl : command_decls())
        m_entries.emplace(std::string(decl.name), Entry{&decl, {}});
}

void CommandTable::bind(std::string_view name, CommandBody body)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        binding_fault("binding an unknown command", name);
    if (it->second.body)
        binding_fault("binding a second body for", name);
    // m_area is empty outside bind_area, so a direct call to bind skips this check.
    if (!m_area.empty() && it->second.decl->area != m_area) {
        panic(fmt::format("command table: `{}` is declared in area `{}` but bound by area `{}`", name,
                          it->second.decl->area, m_area));
    }
    it->second.body = std::move(body);
}

void CommandTable::bind_area(std::string_view area, void (*binder)(CommandTable& table))
{
    m_area = area;
    binder(*this);
    m_area = {};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const
{
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::unbound() const
{
    std::vector<std::string_view> out;
    // The constructor entered each declared name, so find has an entry to return here.
    for (const auto& decl : command_decls())
        if (!find(decl.name)->body)
            out.push_back(decl.name);
    return out;
}

} // namespace tavrin::app
