/*
 * Decodes minisign keys and signature texts, then checks an open file and the trusted comment
 * against them with OpenSSL's Ed25519. Base64 text passes through decode_base64 and decode_exact,
 * so the parsers copy fields out of arrays whose length is already settled. verify_file compares
 * the key ids first, then the signature over the file or its hash, and last the global signature
 * that ties the trusted comment to that signature. A wrong signature and a library failure inside
 * ed25519_verify both come out as false, and so as a mismatch.
 */
#include "update/minisign.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "update/texts.hpp"

namespace tavrin::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// The prehashed form reads the file in pieces of 65536 bytes, so memory use does not grow with the
// package.
constexpr size_t hash_block = 1 << 16;

// Returns the 6-bit value, or -1 outside the alphabet. '=' gives -1 too, which is how
// decode_base64 refuses padding in a wrong place.
int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Ed25519 over `message`; false for a bad signature and for any library failure.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* message, size_t length)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx)
        return false;
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // verify_whole passes a null message for an empty file. This byte gives OpenSSL a valid
    // pointer, and the length of 0 keeps it from being read.
    static const std::uint8_t empty = 0;
    // Only 1 means a valid signature. Errors may be reported as negative values, so a plain
    // non-zero test would accept them.
    return EVP_DigestVerify(ctx.get(), sig, 64, length ? message : &empty, length) == 1;
}

Result<std::array<std::uint8_t, 64>> blake2b512_of(int fd, off_t size)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return fail(std::string(texts::hash_unavailable));
    std::vector<std::uint8_t> block(hash_block);
    off_t at = 0;
    while (at < size) {
        ssize_t n = ::pread(fd, block.data(), block.size(), at);
        // `at` has not moved, so an interrupted read is repeated at the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(fmt::format("{}: {}", texts::package_unreadable, os_error_text(errno)));
        // The file ended before `size`, as when it shrank after fstat. The digest then covers just
        // the bytes read so far.
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1)
            return fail(std::string(texts::hash_unavailable));
        // A read may return less than a block; advancing by n keeps the next one contiguous.
        at += n;
    }
    std::array<std::uint8_t, 64> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size())
        return fail(std::string(texts::hash_unavailable));
    return out;
}

// The legacy form signs the whole file, which Ed25519 takes in one piece: map it.
Result<bool> verify_whole(int fd, off_t size, const Signature& signature, const PublicKey& key)
{
    // mmap refuses a length of 0, so an empty file is verified without a mapping.
    if (size == 0)
        return ed25519_verify(key, signature.signature.data(), nullptr, 0);
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return fail(fmt::format("{}: {}", texts::package_unreadable, os_error_text(errno)));
    // The result is held in a variable so that the mapping is released on both outcomes.
    bool ok = ed25519_verify(key, signature.signature.data(), static_cast<const std::uint8_t*>(map),
                             static_cast<size_t>(size));
    ::munmap(map, static_cast<size_t>(size));
    return ok;
}

template<size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view text, std::string_view what)
{
    auto bytes = decode_base64(text);
    if (!bytes)
        return fail(fmt::format("{}: {}", what, bytes.error().message));
    // The exact size is what makes the memcpy below and the fixed offsets in the parsers valid.
    // For N = 42 the text must have 56 characters.
    if (bytes->size() != N)
        return fail(fmt::format("{}: {} bytes where {} were expected", what, bytes->size(), N));
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

} // namespace

Result<std::string> decode_base64(std::string_view text)
{
    // Empty text passes this test, skips the loop and decodes to an empty string; decode_exact
    // then refuses it by size.
    if (text.size() % 4 != 0)
        return fail(std::string(texts::base64_length));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding counts only in the last group. "TWE=" gives pad 1 and the group 0x4D6100, whose
        // low byte is zero, so the output is the two bytes 4D 61. "TWF=" gives 0x4D6140 and is
        // refused for its non-zero low byte.
        if (last && text[i + 3] == '=')
            pad = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            int v = j >= 4 - static_cast<size_t>(pad) ? 0 : base64_value(text[i + j]);
            if (v < 0)
                return fail(std::string(texts::base64_character));
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Bits under the padding must be zero, so each text has one decoding.
        if ((pad == 1 && (group & 0xff) != 0) || (pad == 2 && (group & 0xffff) != 0))
            return fail(std::string(texts::base64_character));
        out.push_back(static_cast<char>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (pad < 1)
            out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

std::string key_id_text(const KeyId& id)
{
    std::string out;
    // Bytes are printed from last to first: 01 02 03 04 05 06 07 08 becomes "0807060504030201".
    // The decrement sits in the condition because an unsigned i could never fall below 0.
    for (size_t i = id.size(); i-- > 0;)
        out += fmt::format("{:02X}", id[i]);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view line)
{
    auto bytes = decode_exact<42>(trim_ascii_space(line), texts::pubkey_invalid);
    if (!bytes)
        return fail(bytes.error());
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail(fmt::format("{}: not an Ed25519 key", texts::pubkey_invalid));
    PublicKey key;
    // After the 2 algorithm bytes the key id takes bytes 2 to 9 and the key bytes 10 to 41, which
    // fills the 42 decoded bytes.
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

Result<Signature> parse_signature(std::string_view text)
{
    auto lines = split_lines(text);
    // Trailing empty lines are dropped first, so a final line break does not count as a fifth
    // line.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4)
        return fail(fmt::format("{}: {} lines where 4 were expected", texts::signature_invalid, lines.size()));
    if (!lines[0].starts_with(untrusted_prefix))
        return fail(fmt::format("{}: the first line is not an untrusted comment", texts::signature_invalid));
    if (!lines[2].starts_with(trusted_prefix))
        return fail(fmt::format("{}: the third line is not a trusted comment", texts::signature_invalid));

    // 74 is 2 algorithm bytes, 8 of key id and 64 of signature.
    auto sig = decode_exact<74>(lines[1], texts::signature_invalid);
    if (!sig)
        return fail(sig.error());
    Signature out;
    // The case of the second letter alone selects the form, and with it the path verify_file
    // takes.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
        out.prehashed = false;
    else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
        out.prehashed = true;
    else
        return fail(fmt::format("{}: unknown signature algorithm", texts::signature_invalid));
    std::memcpy(out.key_id.data(), sig->data() + 2, out.key_id.size());
    std::memcpy(out.signature.data(), sig->data() + 10, out.signature.size());
    // The comment is kept byte for byte, since the global signature covers exactly these bytes;
    // trimming it would make a good signature fail.
    out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    out.global_signature = TRY(decode_exact<64>(lines[3], texts::signature_invalid));
    return out;
}

// Not worded with "pubkey": the check's answer would read that as a missing key.
Result<void> check_key_id(const Signature& signature, const PublicKey& key)
{
    if (signature.key_id != key.key_id)
        return failf("{} {}, the configured key is {}", texts::signed_by_other_key, key_id_text(signature.key_id),
                     key_id_text(key.key_id));
    return {};
}

namespace {

bool global_signature_holds(const Signature& signature, const PublicKey& key)
{
    // The signed message is the 64 raw signature bytes followed directly by the comment, with no
    // separator: a 20-byte comment gives 84 bytes.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return ed25519_verify(key, signature.global_signature.data(), global.data(), global.size());
}

} // namespace

Result<void> verify_trusted_comment(const Signature& signature, const PublicKey& key)
{
    // Tested first so that another key is reported as such, with both ids, and not as a mismatch.
    TRY(check_key_id(signature, key));
    if (!global_signature_holds(signature, key))
        return fail(std::string(texts::trusted_comment_mismatch));
    return {};
}

Result<void> verify_file(int fd, const Signature& signature, const PublicKey& key)
{
    TRY(check_key_id(signature, key));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(fmt::format("{}: {}", texts::package_unreadable, os_error_text(errno)));

    bool ok = false;
    if (signature.prehashed) {
        auto hash = TRY(blake2b512_of(fd, st.st_size));
        // In this form the 64-byte digest itself is the Ed25519 message.
        ok = ed25519_verify(key, signature.signature.data(), hash.data(), hash.size());
    } else {
        ok = TRY(verify_whole(fd, st.st_size, signature, key));
    }
    if (!ok)
        return fail(std::string(texts::signature_mismatch));
    // A file that matches is still refused when its trusted comment was altered, so callers may
    // rely on the comment after success.
    if (!global_signature_holds(signature, key))
        return fail(std::string(texts::trusted_comment_mismatch));
    return {};
}

} // namespace tavrin::update
