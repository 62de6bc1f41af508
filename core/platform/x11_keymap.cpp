#include "platform/x11_keymap.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <mutex>

#include "platform/key_names.hpp"

namespace tavrin::platform::x11 {

namespace {

// The least pause before a spare changes its symbol, also for clients whose progress
// cannot be seen.
constexpr std::chrono::milliseconds settle_pause{100};

std::mutex g_claim_lock;
std::set<KeyCode> g_claimed; // spares some keymap of this process has bound

bool claim(KeyCode code)
{
    std::lock_guard lock(g_claim_lock);
    return g_claimed.insert(code).second;
}

void release(KeyCode code)
{
    std::lock_guard lock(g_claim_lock);
    g_claimed.erase(code);
}

struct VkSymbol {
    std::uint16_t vk;
    KeySym symbol;
};

constexpr VkSymbol named_symbols[] = {
    {vk::back, XK_BackSpace},     {vk::tab, XK_Tab},        {vk::enter, XK_Return},  {vk::shift, XK_Shift_L},
    {vk::control, XK_Control_L},  {vk::alt, XK_Alt_L},      {vk::escape, XK_Escape}, {vk::space, XK_space},
    {vk::page_up, XK_Prior},      {vk::page_down, XK_Next}, {vk::end, XK_End},       {vk::home, XK_Home},
    {vk::left, XK_Left},          {vk::up, XK_Up},          {vk::right, XK_Right},   {vk::down, XK_Down},
    {vk::print_screen, XK_Print}, {vk::insert, XK_Insert},  {vk::del, XK_Delete},    {vk::left_win, XK_Super_L},
    {vk::right_win, XK_Super_R},
};

} // namespace

KeySym keysym_of_vk(std::uint16_t code)
{
    if (code >= vk::letter_a && code < vk::letter_a + 26)
        return XK_a + (code - vk::letter_a);
    if (code >= vk::digit_0 && code < vk::digit_0 + 10)
        return XK_0 + (code - vk::digit_0);
    if (code >= vk::f1 && code < vk::f1 + 12)
        return XK_F1 + (code - vk::f1);
    for (const auto& entry : named_symbols)
        if (entry.vk == code)
            return entry.symbol;
    return NoSymbol;
}

KeySym keysym_of_char(char32_t c)
{
    switch (c) {
    // Control characters have key symbols of their own whose text is that character
    // (a line feed is the Linefeed symbol, not the Return key).
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0D:
    case 0x1B:
        return 0xFF00 | c;
    case 0x7F:
        return XK_Delete;
    default:
        break;
    }
    // Latin-1 symbols are the code points themselves; everything else has its symbol
    // in the Unicode block of key symbols.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x01000000 | c;
}

bool Keymap::load()
{
    if (m_loaded)
        return true;
    XDisplayKeycodes(m_display, &m_min, &m_max);
    int count = m_max - m_min + 1;
    if (count <= 0)
        return false;
    KeySym* symbols = XGetKeyboardMapping(m_display, static_cast<KeyCode>(m_min), count, &m_per_code);
    if (symbols == nullptr || m_per_code <= 0) {
        if (symbols != nullptr)
            XFree(symbols);
        return false;
    }
    m_map.assign(symbols, symbols + static_cast<size_t>(count) * static_cast<size_t>(m_per_code));
    XFree(symbols);
    for (int code = m_min; code <= m_max; ++code) {
        auto first = m_map.begin() + static_cast<long>(code - m_min) * m_per_code;
        if (std::all_of(first, first + m_per_code, [](KeySym s) { return s == NoSymbol; }))
            m_free.push_back(static_cast<KeyCode>(code));
    }
    m_loaded = true;
    return true;
}

std::optional<KeyCode> Keymap::keycode_for(KeySym symbol, const std::set<KeyCode>& held)
{
    if (symbol == NoSymbol || !load())
        return std::nullopt;
    for (const auto& binding : m_bound)
        if (binding.symbol == symbol)
            return binding.code;
    // Only the symbol a key gives with no modifier down: a shifted one would need a
    // modifier that is not ours to press.
    for (int code = m_min; code <= m_max; ++code)
        if (m_map[static_cast<size_t>(code - m_min) * static_cast<size_t>(m_per_code)] == symbol)
            return static_cast<KeyCode>(code);
    return bind(symbol, held);
}

std::optional<KeyCode> Keymap::bind(KeySym symbol, const std::set<KeyCode>& held)
{
    if (m_idle.empty()) {
        while (!m_free.empty() && m_idle.empty()) {
            KeyCode code = m_free.front();
            m_free.erase(m_free.begin());
            if (claim(code))
                m_idle.push_back(code);
        }
    }
    if (m_idle.empty()) {
        // Every spare is bound: after one pause, all that are not held down are bound
        // anew, so a long text pauses once per round of spares, not once per character.
        auto keep = std::stable_partition(m_bound.begin(), m_bound.end(),
                                          [&](const Binding& b) { return held.contains(b.code); });
        if (keep == m_bound.end())
            return std::nullopt;
        for (auto it = keep; it != m_bound.end(); ++it)
            m_idle.push_back(it->code);
        m_bound.erase(keep, m_bound.end());
        m_settle(settle_pause);
    }
    KeyCode code = m_idle.front();
    m_idle.erase(m_idle.begin());
    KeySym row[2] = {symbol, symbol};
    XChangeKeyboardMapping(m_display, code, 2, row, 1);
    XSync(m_display, False);
    m_bound.push_back({code, symbol});
    return code;
}

void Keymap::restore()
{
    // Idle spares still carry symbols of an earlier round, whose keys went out before
    // that round's pause: they go back at once.
    for (KeyCode code : m_idle) {
        KeySym empty[1] = {NoSymbol};
        XChangeKeyboardMapping(m_display, code, 1, empty, 1);
    }
    if (!m_idle.empty())
        XSync(m_display, False);
    for (KeyCode code : m_idle)
        release(code);
    m_idle.clear();
    if (m_bound.empty())
        return;
    m_settle(settle_pause);
    KeySym empty[1] = {NoSymbol};
    for (const auto& binding : m_bound)
        XChangeKeyboardMapping(m_display, binding.code, 1, empty, 1);
    XSync(m_display, False);
    for (const auto& binding : m_bound)
        release(binding.code);
    m_bound.clear();
}

} // namespace tavrin::platform::x11
