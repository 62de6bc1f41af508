#pragma once
// SHA-256 and Base64 over OpenSSL, for the asset packer and the page handler. Pure
// functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::shell {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

// Lower-case hex of the digest.
std::string hex(const Sha256& digest);

// Standard alphabet with "=" padding, no line breaks.
std::string base64(std::string_view bytes);

} // namespace tavrin::shell
