#pragma once
// minisign signatures, checked with libsodium: Ed25519 over the file's
// BLAKE2b-512 hash (algorithm "ED", minisign's default) or over the file
// itself (the legacy "Ed"), plus the global signature over the signature and
// the trusted comment, which binds that comment to the file.
#include <array>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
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

// Ed25519 verification of a message handed over in pieces, so that a
// signature over a whole file (the legacy "Ed") is checked without holding
// the file. It accepts exactly what crypto_sign_verify_detached accepts over
// the whole message, for keys of the curve's prime-order group, as every
// minisign key is (a key outside it is refused).
class Ed25519Verifier {
 public:
  Ed25519Verifier(const std::array<unsigned char, 64>& signature, const std::array<unsigned char, 32>& key);
  ~Ed25519Verifier();
  Ed25519Verifier(const Ed25519Verifier&) = delete;
  Ed25519Verifier& operator=(const Ed25519Verifier&) = delete;
  void update(const unsigned char* data, std::size_t size);
  // Call once, after the last piece.
  bool verify();

 private:
  struct Hash;
  std::array<unsigned char, 64> signature_;
  std::array<unsigned char, 32> key_;
  std::unique_ptr<Hash> hash_;
};

// Checks that `file` carries a valid signature by `key` whose trusted comment
// is exactly `trusted_comment`. nullopt when it does, else why not. The file
// is read piece by piece, whichever the algorithm.
std::optional<std::string> verify_file(const PublicKey& key, const std::filesystem::path& file,
                                       std::string_view signature_text, std::string_view trusted_comment);

}  // namespace ov::minisign
