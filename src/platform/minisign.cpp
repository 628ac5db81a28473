/*
 * Decodes minisign keys and signatures from text and decides whether a package file was signed by
 * a given key for a given trusted comment. Both parsers start libsodium before any decoding and
 * share the strict line and Base64 helpers. Verification then runs in a fixed order: parse,
 * compare key ids, build the signed message, check the file's signature, check the global
 * signature, compare the comment. The comment is compared last because it proves nothing until the
 * global signature has vouched for it. Refusals come back as text, while a failed library start
 * throws.
 */
#include "platform/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/fsutil.hpp"

namespace ov::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init must succeed before the library is used, and call_once keeps concurrent first
// callers from racing. It returns 1 when the library is already initialised, so only a negative
// result is a failure. If the lambda throws, the flag stays unset and the next call tries again.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("the signature library cannot start");
  });
}

// Strict Base64 (the standard alphabet with padding, nothing else) of exactly `size` bytes.
bool decode_exact(std::string_view text, unsigned char* out, size_t size) {
  if (text.empty()) return false;
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Because an end pointer is passed, the decoder reports success even when it stops at a foreign
  // character, so the end must be compared here. The length test catches text that decodes to too
  // few bytes.
  return len == size && end == text.data() + text.size();
}

// The text split into lines at "\n"; a final line break is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Without a line break nl is npos, and substr then takes the rest. "a\nb\n" gives two lines,
    // "a\n\nb" gives three with an empty middle one. A "\r" stays in its line, so a key or
    // signature line that ends in one fails the strict decoding.
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The test comes before the decrement, so the unsigned index stops at 0 without wrapping. Bytes
  // 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

Result<PublicKey> parse_public_key(std::string_view file_base64) {
  init_sodium();
  constexpr const char* kBad = "the update public key is not a minisign public key";
  // Decoded data is never longer than its Base64 text, so the input's size is enough. The line
  // views below point into this buffer, which must outlive them.
  std::vector<unsigned char> raw(file_base64.size());
  size_t len = 0;
  const char* end = nullptr;
  if (file_base64.empty() ||
      sodium_base642bin(raw.data(), raw.size(), file_base64.data(), file_base64.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != file_base64.data() + file_base64.size())
    return Error{kBad};
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(raw.data()), len));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return Error{kBad};
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. Only "Ed" is
  // accepted here, even though a signature by the same key may say "ED".
  unsigned char bytes[42];
  if (!decode_exact(lines[1], bytes, sizeof bytes) || std::memcmp(bytes, "Ed", 2) != 0) return Error{kBad};
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes + 2, 8);
  std::memcpy(key.key.data(), bytes + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  init_sodium();
  auto lines = lines_of(text);
  // The count is exact: one final line break is fine, but an extra blank line makes five and is
  // refused.
  if (lines.size() != 4) return Error{"the signature is not a minisign signature: it must have four lines"};
  if (!lines[0].starts_with(kUntrusted))
    return Error{"the signature is not a minisign signature: the first line is not an untrusted comment"};
  if (!lines[2].starts_with(kTrusted))
    return Error{"the signature is not a minisign signature: the third line is not a trusted comment"};
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  unsigned char sig[74];
  if (!decode_exact(lines[1], sig, sizeof sig))
    return Error{"the signature is not a minisign signature: its signature line is not valid Base64"};
  Signature s;
  if (std::memcmp(sig, "ED", 2) == 0) s.prehashed = true;
  else if (std::memcmp(sig, "Ed", 2) == 0) s.prehashed = false;
  else return Error{"the signature uses an unsupported algorithm"};
  std::memcpy(s.key_id.data(), sig + 2, 8);
  std::memcpy(s.signature.data(), sig + 10, 64);
  // Copied, so the result does not depend on the caller's text. At this point the comment is only
  // parsed, and verify_file is what checks it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact(lines[3], s.global_signature.data(), s.global_signature.size()))
    return Error{"the signature is not a minisign signature: its global signature is not valid Base64"};
  return s;
}

namespace {

// The file's BLAKE2b-512 hash, made as it is read piece by piece.
std::optional<std::string> hash_file(const std::filesystem::path& file, std::string& out) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read the update package: " + os_error_text(errno);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buf(1 << 16);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return "cannot read the update package: " + os_error_text(err);
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  // The hash is 64 raw bytes, not hex, and may contain zero bytes, so the length is given
  // explicitly.
  out.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_file(const PublicKey& key, const std::filesystem::path& file,
                                       std::string_view signature_text, std::string_view trusted_comment,
                                       std::uint64_t max_legacy_bytes) {
  auto parsed = parse_signature(signature_text);
  if (!parsed) return parsed.error();
  const Signature& sig = parsed.value();
  // The id is only a label and proves nothing by itself. Comparing it early gives a clear message
  // and spares reading the package.
  if (sig.key_id != key.key_id)
    return "the package is signed with another key (" + key_id_text(sig.key_id) + ", expected " +
           key_id_text(key.key_id) + ")";
  // "ED" signs the file's BLAKE2b-512 hash, made as the file is read; the
  // legacy "Ed" signs the file itself, which is read whole, and so only up to
  // the bound (a bigger file is refused before any of it is read).
  std::string message;
  if (sig.prehashed) {
    if (auto err = hash_file(file, message)) return err;
  } else {
    // The clamp keeps the cast from wrapping where size_t is narrower than 64 bits.
    const std::size_t max = static_cast<std::size_t>(std::min<std::uint64_t>(max_legacy_bytes, SIZE_MAX));
    if (int err = fsutil::read_regular_file(file, max, message); err == EFBIG) {
      return "its legacy signature covers the whole file, which is larger than " + fsutil::size_text(max_legacy_bytes) +
             ", the most that is read whole";
    } else if (err != 0) {
      return "cannot read the update package: " + os_error_text(err);
    }
  }
  // For a prehashed signature the message is the 64-byte hash, signed with plain Ed25519, so one
  // call serves both kinds.
  if (crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.key.data()) != 0)
    return std::string("the signature does not match the package");
  // The global signature covers the 64 signature bytes followed directly by the comment without
  // its "trusted comment: " prefix.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return std::string("the signature's trusted comment has been altered");
  // A genuine signature by the right key is still refused here when it was made for another
  // comment.
  if (sig.trusted_comment != trusted_comment)
    return "the package is signed for \"" + sig.trusted_comment + "\", not for \"" + std::string(trusted_comment) +
           "\"";
  return std::nullopt;
}

}  // namespace ov::minisign
