/*
 * Turns a key name into its code by lookup over constant data, with no state to share. A
 * one-character name is computed from the base of the letters or digits. Anything else is searched
 * for in the alias table, and what the table lacks is parsed as a function key, whose refusal is
 * then the final answer.
 */
#include "platform/key_names.hpp"

#include <utility>

namespace tavrin::platform {

namespace {

// Single letters, digits and f1..f12 follow their ranges; the rest is this table.
constexpr std::pair<std::string_view, std::uint16_t> named_keys[] = {
    {"ctrl", vk::control},
    {"control", vk::control},
    {"alt", vk::alt},
    {"menu", vk::alt},
    {"shift", vk::shift},
    {"win", vk::left_win},
    {"lwin", vk::left_win},
    {"windows", vk::left_win},
    {"rwin", vk::right_win},
    {"enter", vk::enter},
    {"return", vk::enter},
    {"tab", vk::tab},
    {"esc", vk::escape},
    {"escape", vk::escape},
    {"space", vk::space},
    {"back", vk::back},
    {"backspace", vk::back},
    {"del", vk::del},
    {"delete", vk::del},
    {"ins", vk::insert},
    {"insert", vk::insert},
    {"home", vk::home},
    {"end", vk::end},
    {"pgup", vk::page_up},
    {"pageup", vk::page_up},
    {"pgdn", vk::page_down},
    {"pagedown", vk::page_down},
    {"left", vk::left},
    {"up", vk::up},
    {"right", vk::right},
    {"down", vk::down},
    {"prtsc", vk::print_screen},
    {"printscreen", vk::print_screen},
};

std::optional<std::uint16_t> function_key(std::string_view name)
{
    // Checked before the rest so that name[1] exists below; with two digits at most, the number
    // cannot overflow.
    if (name.size() < 2 || name.size() > 3 || name[0] != 'f')
        return std::nullopt;
    int number = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    // "f01" is not a name: a leading zero is refused.
    if (name[1] == '0' || number < 1 || number > 12)
        return std::nullopt;
    // Counting starts at f1, hence the minus one: "f12" gives 0x70 + 12 - 1 = 0x7B.
    return static_cast<std::uint16_t>(vk::f1 + number - 1);
}

} // namespace

std::optional<std::uint16_t> key_name_to_vk(std::string_view name)
{
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z')
            return static_cast<std::uint16_t>(vk::letter_a + (c - 'a'));
        if (c >= '0' && c <= '9')
            return static_cast<std::uint16_t>(vk::digit_0 + (c - '0'));
    }
    for (const auto& [key, code] : named_keys)
        if (key == name)
            return code;
    // The empty name and single characters outside both ranges, such as "F", also get here, and
    // the length check refuses them.
    return function_key(name);
}

} // namespace tavrin::platform
