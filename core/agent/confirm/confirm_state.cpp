#include "agent/confirm/confirm_state.hpp"

#include "tools/files/paths.hpp"

namespace tavrin::agent {

Result<std::uint64_t> PendingConfirmations::insert(const std::string& id, runtime::OneShotSender<bool> answer,
                                                   std::optional<allow::AllowRule> candidate)
{
    const std::uint64_t serial = ++m_next_serial;
    // The replaced sender is released outside the lock, when `replaced` goes.
    std::optional<Entry> replaced;
    TRY(m_entries.with([&](auto& map) {
        auto it = map.find(id);
        if (it != map.end()) {
            replaced.emplace(std::move(it->second));
            map.erase(it);
        }
        map.emplace(id, Entry{std::move(answer), std::move(candidate), serial});
    }));
    return serial;
}

Result<std::optional<AnsweredConfirmation>> PendingConfirmations::answer(const std::string& id, bool approved)
{
    return m_entries.with([&](auto& map) -> std::optional<AnsweredConfirmation> {
        auto it = map.find(id);
        if (it == map.end())
            return std::nullopt;
        Entry entry = std::move(it->second);
        map.erase(it);
        (void)entry.answer.send(approved);
        return AnsweredConfirmation{std::move(entry.candidate)};
    });
}

Result<bool> PendingConfirmations::remove(const std::string& id, std::uint64_t serial)
{
    return m_entries.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end() || it->second.serial != serial)
            return false;
        map.erase(it);
        return true;
    });
}

Result<bool> PendingConfirmations::contains(const std::string& id)
{
    return m_entries.with([&](auto& map) { return map.contains(id); });
}

Result<std::size_t> PendingConfirmations::size()
{
    return m_entries.with([](auto& map) { return map.size(); });
}

std::optional<allow::AllowRule> remembered_rule(const std::optional<AnsweredConfirmation>& answered,
                                                const allow::AllowRule& remember)
{
    if (!answered || !answered->candidate)
        return std::nullopt;
    const auto& candidate = *answered->candidate;
    if (remember.tool != candidate.tool || remember.scope != candidate.scope)
        return std::nullopt;
    if (tools::trim_text(remember.value) != tools::trim_text(candidate.value))
        return std::nullopt;
    return allow::normalize_allow_rule(candidate);
}

} // namespace tavrin::agent
