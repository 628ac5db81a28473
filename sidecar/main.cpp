// orvanta-import: writes one part's symbol, footprint and 3D model into a
// KiCad library and registers the library in KiCad's library tables.
//
//   orvanta-import --from-files --symbol-file F --symbol-name N --footprint-file F
//     --footprint-name N [--model-file F] --output-dir D --lib-name L --scope project|global
//     (--project-dir D | --kicad-config-dir D)
//
// On success it prints one JSON object (symbol, footprint, restart_hint,
// warnings) and exits 0; otherwise it prints the reason on standard error and
// exits 1 (2 for a bad command line).
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "import.hpp"

int main(int argc, char** argv) {
  std::string reason;
  int code = 1;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    const ovimport::Options options = ovimport::parse_options(args);
    const ovimport::Report report = ovimport::run_import(options);
    const std::string json = ovimport::report_json(report) + "\n";
    if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
      std::fputs("the library was written, but the report could not be printed\n", stderr);
      return 1;
    }
    return 0;
  } catch (const ovimport::Failure& f) {
    reason = f.what();
    code = f.exit_code();
  } catch (const std::bad_alloc&) {
    reason = "out of memory; nothing was written";
  } catch (const std::exception& e) {
    reason = std::string("unexpected error: ") + e.what();
  }
  reason = ovimport::printable_reason(reason) + "\n";
  std::fwrite(reason.data(), 1, reason.size(), stderr);
  return code;
}
