#pragma once
// The names of keys the desktop tools accept, and the virtual-key codes they stand for.
// Names match exactly, byte for byte: only the lower-case forms are keys ("f1", not
// "F1"); callers that accept other spellings fold them first.
//
// Threads: any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::platform {

namespace vk {
inline constexpr std::uint16_t back = 0x08;
inline constexpr std::uint16_t tab = 0x09;
inline constexpr std::uint16_t enter = 0x0D;
inline constexpr std::uint16_t shift = 0x10;
inline constexpr std::uint16_t control = 0x11;
inline constexpr std::uint16_t alt = 0x12;
inline constexpr std::uint16_t escape = 0x1B;
inline constexpr std::uint16_t space = 0x20;
inline constexpr std::uint16_t page_up = 0x21;
inline constexpr std::uint16_t page_down = 0x22;
inline constexpr std::uint16_t end = 0x23;
inline constexpr std::uint16_t home = 0x24;
inline constexpr std::uint16_t left = 0x25;
inline constexpr std::uint16_t up = 0x26;
inline constexpr std::uint16_t right = 0x27;
inline constexpr std::uint16_t down = 0x28;
inline constexpr std::uint16_t print_screen = 0x2C;
inline constexpr std::uint16_t insert = 0x2D;
inline constexpr std::uint16_t del = 0x2E;
inline constexpr std::uint16_t digit_0 = 0x30;  // "0" .. "9": 0x30 .. 0x39
inline constexpr std::uint16_t letter_a = 0x41; // "a" .. "z": 0x41 .. 0x5A
inline constexpr std::uint16_t left_win = 0x5B;
inline constexpr std::uint16_t right_win = 0x5C;
inline constexpr std::uint16_t f1 = 0x70; // "f1" .. "f12": 0x70 .. 0x7B
} // namespace vk

// The code of a key name; nothing for any other name (the empty one included).
std::optional<std::uint16_t> key_name_to_vk(std::string_view name);

} // namespace tavrin::platform
