// ovgen: writes a seeded parts library for tests, the benchmark and demos.
//
//   ovgen --out FILE [--parts N] [--seed S] [--variant NAME] [--schema-version TEXT] [--bare] [--progress]
//
// The same options always write the same catalog. FILE is replaced whole
// (written beside it first, then renamed). Variants write the older layouts:
// legacy-no-source, no-ranges, no-meta, no-facets, schema-0004, rollback-journal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gencatalog.hpp"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: ovgen --out FILE [--parts N] [--seed S] [--variant NAME] [--schema-version TEXT] [--bare] "
               "[--progress]\nvariants:");
  for (const auto& v : ovgen::variants()) std::fprintf(stderr, " %s", v.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

bool parse_int(const char* s, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(s, &end, 10);
  return errno == 0 && end && *end == '\0' && end != s;
}
}  // namespace

int main(int argc, char** argv) {
  ovgen::Options o;
  o.quiet = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long long n = 0;
    if (a == "--out") {
      const char* v = value();
      if (!v) return usage();
      o.out = v;
    } else if (a == "--parts") {
      const char* v = value();
      if (!v || !parse_int(v, n) || n < 0) return usage();
      o.parts = n;
    } else if (a == "--seed") {
      const char* v = value();
      if (!v || !parse_int(v, n)) return usage();
      o.seed = static_cast<std::uint64_t>(n);
    } else if (a == "--variant") {
      const char* v = value();
      if (!v) return usage();
      o.variant = v;
    } else if (a == "--schema-version") {
      const char* v = value();
      if (!v) return usage();
      o.schema_version = v;
    } else if (a == "--bare") {
      o.bare = true;
    } else if (a == "--progress") {
      o.quiet = false;
    } else {
      return usage();
    }
  }
  if (o.out.empty()) return usage();
  if (auto err = ovgen::generate(o)) {
    std::fprintf(stderr, "ovgen: %s\n", err->c_str());
    return 1;
  }
  return 0;
}
