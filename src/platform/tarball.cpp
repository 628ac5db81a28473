/*
 * Unpacks a gzip-compressed ustar archive into a directory it creates itself, and removes that
 * directory again if unpacking fails. The archive is one forward stream: headers, contents and
 * padding must be consumed in exact order, or the next header would be read from the wrong place.
 * Each entry's header, type, size and path are checked before anything is created for it. Errors
 * travel upward as text, and the outermost function does the cleaning up.
 */
#include "platform/tarball.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/fsutil.hpp"
#include "lib/result.hpp"

namespace ov::tarball {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 512;
constexpr std::uint64_t kMaxTotalBytes = 4ull << 30;  // more than any install tree of ours
constexpr size_t kMaxEntries = 100000;

// The archive's bytes, inflated from a gzip file as they are asked for.
class Gunzip {
 public:
  // The descriptor is borrowed: extract opens and closes it, and this object owns only the inflate
  // state.
  explicit Gunzip(int fd) : fd_(fd), in_(1 << 16) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;  // gzip only, no zlib or raw streams
  }
  ~Gunzip() {
    if (ok_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Fills out with exactly n bytes: nullopt, or what went wrong.
  std::optional<std::string> read(unsigned char* out, size_t n) {
    if (!ok_) return std::string("the package cannot be decompressed");
    z_.next_out = out;
    // Callers ask for at most 64 KiB at a time, so the narrowing loses nothing.
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      // The stream may end together with the last byte asked for. It is an error only when more
      // bytes are still wanted.
      if (ended_) return std::string("the package is cut short");
      if (z_.avail_in == 0) {
        ssize_t got = ::read(fd_, in_.data(), in_.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "cannot read the package: " + os_error_text(errno);
        if (got == 0) return std::string("the package is cut short");
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK) return std::string("the package is not a valid gzip file");
    }
    return std::nullopt;
  }

 private:
  int fd_;
  std::vector<unsigned char> in_;
  z_stream z_;
  bool ok_ = false;
  bool ended_ = false;
};

// A field that fills its whole width has no closing NUL, so the scan is bounded by the length as
// well.
std::string field(const unsigned char* h, size_t at, size_t len) {
  const char* p = reinterpret_cast<const char*>(h + at);
  size_t n = 0;
  while (n < len && p[n] != '\0') ++n;
  return std::string(p, n);
}

// An octal number field: optional leading blanks, digits, then NUL or blanks.
std::optional<std::uint64_t> octal(const unsigned char* h, size_t at, size_t len) {
  size_t i = at, end = at + len;
  while (i < end && h[i] == ' ') ++i;
  // At least one digit is needed, so a blank field is not read as zero. "0000644" followed by NUL
  // gives 6*64 + 4*8 + 4 = 420. The widest field read has 12 digits, or 36 bits, so the value
  // cannot overflow.
  if (i == end || h[i] < '0' || h[i] > '7') return std::nullopt;
  std::uint64_t v = 0;
  for (; i < end && h[i] >= '0' && h[i] <= '7'; ++i) v = v * 8 + (h[i] - '0');
  for (; i < end; ++i)
    if (h[i] != ' ' && h[i] != '\0') return std::nullopt;
  return v;
}

bool checksum_ok(const unsigned char* h) {
  auto stated = octal(h, 148, 8);
  if (!stated) return false;
  std::uint64_t sum = 0;
  // The sum is taken as if the checksum field itself held eight blanks, which adds 8 * 32 = 256 in
  // place of its real bytes.
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == *stated;
}

bool all_zero(const unsigned char* h) {
  for (size_t i = 0; i < kBlock; ++i)
    if (h[i]) return false;
  return true;
}

// The entry's path inside the tree ("" for the tree itself), or why it is refused.
Result<std::string> entry_path(const std::string& raw, bool is_dir) {
  if (raw.empty()) return Error{"the package holds an entry without a name"};
  if (raw[0] == '/') return Error{"the package holds an absolute path: " + raw};
  std::string_view p = raw;
  while (p.starts_with("./")) p.remove_prefix(2);
  // Only directories lose their trailing slashes. A file named "a/" keeps its slash and is refused
  // below for its empty last part.
  if (is_dir)
    while (p.ends_with("/")) p.remove_suffix(1);
  // "./" and "." name the tree itself, which makes sense for a directory but not for a file.
  if (p.empty() || p == ".") {
    if (is_dir) return std::string();
    return Error{"the package holds an entry without a name"};
  }
  std::string_view rest = p;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // Parts are compared whole, so "a..b" is an ordinary name while "a/../b" is refused. "a//b"
    // fails the next test for its empty part.
    if (part == "..") return Error{"the package holds a path that leaves its tree: " + raw};
    if (part.empty() || part == ".") return Error{"the package holds a malformed path: " + raw};
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(p);
}

// Creates the missing parent directories of rel under dir.
std::optional<std::string> make_parents(const fs::path& dir, const std::string& rel) {
  // Stops at each slash, so "a/b/c.txt" creates "a" and then "a/b", and the last part is left to
  // the caller.
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    fs::path parent = dir / rel.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) == 0) continue;
    struct stat st{};
    // An existing parent is accepted only if it is a real directory. lstat does not follow links,
    // so a symbolic link to a directory does not count.
    if (errno == EEXIST && ::lstat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return "cannot unpack " + rel + ": " + os_error_text(errno == EEXIST ? ENOTDIR : errno);
  }
  return std::nullopt;
}

std::optional<std::string> unpack(Gunzip& in, const fs::path& dir) {
  unsigned char h[kBlock];
  std::vector<unsigned char> buf(1 << 16);
  std::uint64_t total = 0;
  for (size_t entries = 0;; ++entries) {
    if (auto err = in.read(h, kBlock)) return err;
    // Tested before the checksum, because an all-zero block has no valid checksum field. Two such
    // blocks end the archive, and nothing after the second is unpacked.
    if (all_zero(h)) {
      if (auto err = in.read(h, kBlock)) return err;
      if (!all_zero(h)) return std::string("the package is not a valid tar archive: a lone end block");
      return std::nullopt;
    }
    // Placed after the end test, so an archive with exactly 100000 entries still passes.
    if (entries >= kMaxEntries) return std::string("the package holds too many entries");
    if (!checksum_ok(h)) return std::string("the package is not a valid tar archive: a header checksum is wrong");
    // The literal is split so that "\0" is not read together with the following zeros as one octal
    // escape. The eight bytes are "ustar", a NUL and "00".
    if (std::memcmp(h + 257, "ustar\0" "00", 8) != 0)
      return std::string("the package is not a POSIX ustar archive");
    std::string name = field(h, 0, 100);
    std::string prefix = field(h, 345, 155);
    // Long paths are stored in two fields: prefix "a/b" and name "c" give "a/b/c".
    std::string raw = prefix.empty() ? name : prefix + "/" + name;
    char type = static_cast<char>(h[156]);
    if (type == '1') return "the package holds a hard link: " + raw;
    if (type == '2') return "the package holds a symbolic link: " + raw;
    // Both '0' and NUL mean a regular file. Extended headers, such as type 'x', are refused too.
    if (type != '0' && type != '\0' && type != '5')
      return "the package holds an entry that is neither a file nor a directory: " + raw;
    bool is_dir = type == '5';
    auto mode = octal(h, 100, 8);
    auto size = octal(h, 124, 12);
    if (!mode || !size) return "the package is not a valid tar archive: a damaged header for " + raw;
    if (is_dir && *size != 0) return "the package is not a valid tar archive: a directory with content: " + raw;
    auto rel = entry_path(raw, is_dir);
    if (!rel) return rel.error();
    // Added before the content is read, so an oversized entry is refused before it is written. A
    // size is below 2^36 and the total is tested every time, so the sum cannot wrap.
    total += *size;
    if (total > kMaxTotalBytes) return std::string("the package unpacks to more than 4 GiB");
    const std::string& path = rel.value();
    if (is_dir) {
      // extract has already created the tree's own directory.
      if (path.empty()) continue;
      if (auto err = make_parents(dir, path)) return err;
      fs::path target = dir / path;
      struct stat st{};
      if (::mkdir(target.c_str(), 0755) != 0 && !(errno == EEXIST && ::lstat(target.c_str(), &st) == 0 &&
                                                 S_ISDIR(st.st_mode)))
        return "cannot unpack " + path + ": " + os_error_text(errno == EEXIST ? EEXIST : errno);
      continue;
    }
    if (auto err = make_parents(dir, path)) return err;
    fs::path target = dir / path;
    // O_EXCL makes a repeated path fail instead of overwriting the first file. The file stays
    // private to its owner until its content is complete and the archive's mode is applied.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) return "the package holds " + path + " twice";
      return "cannot unpack " + path + ": " + os_error_text(errno);
    }
    std::uint64_t left = *size;
    std::optional<std::string> failure;
    // A failure ends the loop without returning, so the descriptor is still closed below.
    while (left > 0 && !failure) {
      size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
      if (auto err = in.read(buf.data(), n)) failure = err;
      else if (!fsutil::write_all(fd, std::string_view(reinterpret_cast<const char*>(buf.data()), n)))
        failure = "cannot unpack " + path + ": " + os_error_text(errno);
      left -= n;
    }
    // Only the permission bits: no set-user-id, set-group-id or sticky bit.
    if (!failure && ::fchmod(fd, static_cast<mode_t>(*mode & 0777)) != 0)
      failure = "cannot unpack " + path + ": " + os_error_text(errno);
    // close can report a late write error, but it must not replace an earlier failure.
    if (::close(fd) != 0 && !failure) failure = "cannot unpack " + path + ": " + os_error_text(errno);
    if (failure) return failure;
    // Content is padded to whole blocks: 1000 bytes leave 488 in the last block and need 24 more.
    // For 1024 bytes the outer remainder turns 512 into 0.
    size_t pad = static_cast<size_t>((kBlock - *size % kBlock) % kBlock);
    if (pad)
      if (auto err = in.read(buf.data(), pad)) return err;
  }
}

}  // namespace

std::optional<std::string> extract(const fs::path& archive, const fs::path& dir) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read the package: " + os_error_text(errno);
  // The directory must not exist yet. That is what lets a later failure remove it whole without
  // deleting anything that was there before.
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    ::close(fd);
    return "cannot unpack the package into " + dir.string() + ": " + os_error_text(err);
  }
  std::optional<std::string> failure;
  {
    // The inner scope ends the inflate state before the descriptor it reads from is closed.
    Gunzip in(fd);
    failure = unpack(in, dir);
  }
  ::close(fd);
  if (failure) {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, so the caller still gets the
    // reason unpacking failed.
    fs::remove_all(dir, ec);
    return failure;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::syncfs(dfd);  // the new tree is on disk before it takes the old one's place
    ::close(dfd);
  }
  return std::nullopt;
}

}  // namespace ov::tarball
