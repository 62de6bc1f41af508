#pragma once
// minisign public keys and signatures, and the check of a file against them.
//
// A public key line is the base64 of "Ed" + key id (8 bytes) + Ed25519 key (32 bytes).
// A signature file has four lines:
//   untrusted comment: <anything>
//   base64 of "Ed" or "ED" + key id + Ed25519 signature (64 bytes)
//   trusted comment: <text>
//   base64 of the Ed25519 signature of (signature bytes + trusted comment text)
// "Ed" signs the file itself (the legacy form), "ED" its BLAKE2b-512 hash (prehashed).
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Strict base64 (standard alphabet, "=" padding required, no white space).
Result<std::string> decode_base64(std::string_view text);

// The key id the way minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

// One key line; white space around it is ignored. Messages name "pubkey".
Result<PublicKey> parse_public_key(std::string_view line);

// The text of a signature file ("\r\n" line ends accepted).
Result<Signature> parse_signature(std::string_view text);

// Whether the signature was made by `key` at all (the key ids are equal); a signature
// by another key can never verify, so a release signed by it is not installable.
Result<void> check_key_id(const Signature& signature, const PublicKey& key);

// Checks the content of the open file `fd` (read from its start with pread, so the
// offset is untouched) against the signature made by `key`: the key ids must be equal,
// the signature must cover the file (or its hash) and the global signature the
// trusted comment. What is checked is what is on disk, not a copy the caller holds.
Result<void> verify_file(int fd, const Signature& signature, const PublicKey& key);

// Whether the trusted comment is the signer's: the key ids are equal and the global
// signature covers the signature bytes and the comment. Needs no file.
Result<void> verify_trusted_comment(const Signature& signature, const PublicKey& key);

} // namespace tavrin::update
