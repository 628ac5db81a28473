#include "state/data_dir.hpp"

#include <system_error>

#include "lib/dirs.hpp"

namespace ov {

std::filesystem::path app_data_dir() {
  std::filesystem::path base = data_base_dir().value_or(".");
  auto dir = base / "orvanta-parts";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // errors show up later, when files are read
  return dir;
}

}  // namespace ov
