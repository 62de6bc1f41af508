#pragma once
// Hides the values of secret-looking keys in one line of a TOML document, so that a
// parse error quoting the line never shows a key or a token.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::config {

// `line` with every character of each value whose key names a secret replaced by '*'
// (quotes, of any string form, and the brackets of arrays and inline tables kept), so
// columns into the line still point where they did. A dotted key names a secret when
// any of its parts holds "key", "token", "secret" or "password", or is
// "authorization", "env" or "headers" (any letter case; the last two hold a server's
// environment and headers). In an `args` array the value of a secret flag is masked
// (see mask_secret_args), and in any URL its password and secret query values
// (mask_url_secrets).
std::string mask_secret_values(std::string_view line);

// Whether a key names a secret by the rule of mask_secret_values.
bool is_secret_name(std::string_view name);

// Whether a header's or a command-line flag's name holds "auth", "cookie", "token",
// "key", "secret" or "password" (any letter case).
bool names_secret(std::string_view name);

// `args` with the value of each flag that names a secret through `mask`: the argument
// after "--token" (or "-api-key", ...), the part after '=' of "--token=…".
std::vector<std::string> mask_secret_args(const std::vector<std::string>& args,
                                          const std::function<std::string(std::string_view)>& mask);

// `text` with the password of every URL's user information ("https://user:pw@host"),
// and the value of each query parameter whose name holds a secret word (names_secret:
// "?api_key=…"), written as one '*' per character.
std::string mask_url_secrets(std::string_view text);

// Line `line` (1-based) of the TOML document `text`, masked for an error frame with
// what comes before it in mind: a line inside a multi-line string, inside a multi-line
// array of a secret key, or under a table header with a secret part ([x.env],
// [x.headers]) has every character but spaces replaced by '*'; a line inside a
// multi-line `args` array has its secret flags' values masked; any other line goes
// through mask_secret_values. Empty past the text's end.
std::string mask_document_line(std::string_view text, std::uint32_t line);

} // namespace tavrin::config
