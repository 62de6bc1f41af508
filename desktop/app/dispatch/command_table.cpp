#include "app/dispatch/command_table.hpp"

#include <cstdio>
#include <cstdlib>

namespace tavrin::app {

namespace {

[[noreturn]] void binding_fault(std::string_view what, std::string_view name)
{
    std::fprintf(stderr, "command table: %.*s `%.*s`\n", int(what.size()), what.data(), int(name.size()), name.data());
    std::abort();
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
    if (!m_area.empty() && it->second.decl->area != m_area) {
        std::fprintf(stderr, "command table: `%.*s` is declared in area `%.*s` but bound by area `%.*s`\n",
                     int(name.size()), name.data(), int(it->second.decl->area.size()), it->second.decl->area.data(),
                     int(m_area.size()), m_area.data());
        std::abort();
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
    for (const auto& decl : command_decls())
        if (!find(decl.name)->body)
            out.push_back(decl.name);
    return out;
}

} // namespace tavrin::app
