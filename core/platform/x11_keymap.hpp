#pragma once
// Key symbols for the input backend: which key code gives a symbol without any
// modifier, and, for a symbol the layout lacks there, a spare key code (one without
// any symbol) bound to it for as long as the backend lives.
//
// Clients read the new mapping lazily, after the event that announces it: a binding is
// only ever added while typing, and spares are bound anew (or put back) only once the
// focused client has handled the keys already sent with the old mapping (the settle
// callback waits for that; a loaded client can lag far behind any fixed pause). Every
// change makes every client reread the keyboard mapping, so a text changes as few
// keys as it can: each missing symbol once, each borrowed spare put back once.
//
// Included by platform .cpp files only (Xlib macros). Threads: one thread per Keymap;
// spares are claimed process-wide, so keymaps on other threads never share one.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tavrin::platform::x11 {

// The symbol of a virtual-key code of key_names.hpp (NoSymbol for other codes).
KeySym keysym_of_vk(std::uint16_t vk);
// The symbol that types one Unicode character.
KeySym keysym_of_char(char32_t c);

class Keymap {
public:
    // `settle` returns once the focused client has handled everything sent so far
    // (bounded), and not before `at_least` has passed.
    using Settle = std::function<void(std::chrono::milliseconds at_least)>;
    Keymap(Display* display, Settle settle) : m_display(display), m_settle(std::move(settle)) {}
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    // Puts the spares back as they were.
    ~Keymap() { restore(); }

    // The key code to press for the symbol; nothing when the layout lacks it and no
    // spare can be had. Codes in `held` (keys now down) are never rebound.
    std::optional<KeyCode> keycode_for(KeySym symbol, const std::set<KeyCode>& held);

    void restore();

private:
    bool load();
    std::optional<KeyCode> bind(KeySym symbol, const std::set<KeyCode>& held);

    Display* m_display;
    Settle m_settle;
    bool m_loaded = false;
    int m_min = 0;
    int m_max = 0;
    int m_per_code = 0;
    std::vector<KeySym> m_map;   // the core mapping, m_per_code symbols per key code
    std::vector<KeyCode> m_free; // codes without symbols, not yet claimed by us
    std::vector<KeyCode> m_idle; // claimed by us, free for the next binding
    struct Binding {
        KeyCode code;
        KeySym symbol;
    };
    std::vector<Binding> m_bound; // our spares, in the order they were bound
};

} // namespace tavrin::platform::x11
