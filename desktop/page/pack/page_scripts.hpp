#pragma once
// The inline scripts of an HTML page and the Content-Security-Policy hash sources that
// allow them. The hash covers the exact text between a script's tags, with line
// breaks normalised the way the browser's parser does (CR LF and lone CR become LF).
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

// The placeholder the page carries where the style nonce goes; replaced per response.
inline constexpr std::string_view style_nonce_placeholder = "__TAVRIN_STYLE_NONCE__";

// The texts of the page's script elements that have no src attribute, in document
// order. Tag and attribute names match in any letter case; comments are skipped;
// attribute values may hold ">" inside quotes.
std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-" + Base64 of the SHA-256 of the normalised text + "'" (53 characters).
std::string script_hash_source(std::string_view script);

} // namespace tavrin::shell
