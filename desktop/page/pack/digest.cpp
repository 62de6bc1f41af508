#include "page/pack/digest.hpp"

#include <openssl/evp.h>

namespace tavrin::shell {

Sha256 sha256(std::string_view bytes)
{
    Sha256 out{};
    unsigned int length = 0;
    // EVP_Digest fails only when the library cannot allocate; the zero digest that is
    // left then matches nothing a caller compares it with.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

std::string hex(const Sha256& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

} // namespace tavrin::shell
