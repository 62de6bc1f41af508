#pragma once
// Plain text helpers: lines, joining, and the ASCII folding and trimming of names
// whose case and spacing are defined over ASCII only (schemes, header names, settings
// keys, program names). Unicode white space is in utf8.hpp.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// ASCII letters folded to lower case; every other byte kept.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Without " \t\r\n\v\f" at either end.
std::string_view trim_ascii_space(std::string_view text);

// The lines of a text: split at "\n", a "\r" before it belongs to the break, a final
// "\n" starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Text bound for a log line: control characters (C0, DEL, C1) written as \n, \r, \t
// or \u{hex}, so a value cannot start a forged line or reach the terminal as an escape
// sequence; everything else unchanged.
std::string escape_control_characters(std::string_view text);

// Whether the text holds a control character (C0, DEL, C1) that escape_control_characters
// would write escaped.
bool has_control_characters(std::string_view text);

} // namespace tavrin
