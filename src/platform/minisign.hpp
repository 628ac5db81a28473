#pragma once
// minisign signatures, checked with libsodium: Ed25519 over the file's
// BLAKE2b-512 hash (algorithm "ED", minisign's default) or over the file
// itself (the legacy "Ed"), plus the global signature over the signature and
// the trusted comment, which binds that comment to the file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ov::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Reads a public key given as the Base64 text of a minisign public-key file
// (an untrusted comment line, then the key line).
Result<PublicKey> parse_public_key(std::string_view file_base64);

// A signature file's four lines, decoded.
struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Reads the text of a ".minisig" file.
Result<Signature> parse_signature(std::string_view text);

// Checks that `file` carries a valid signature by `key` whose trusted comment
// is exactly `trusted_comment`. nullopt when it does, else why not. A
// prehashed signature's file is read piece by piece; a legacy one's is read
// whole, and a file over max_legacy_bytes is refused before it is read.
std::optional<std::string> verify_file(const PublicKey& key, const std::filesystem::path& file,
                                       std::string_view signature_text, std::string_view trusted_comment,
                                       std::uint64_t max_legacy_bytes);

}  // namespace ov::minisign
