#include "state/data_dir.hpp"

#include "lib/dirs.hpp"
#include "lib/fsutil.hpp"

namespace ov {

std::filesystem::path app_data_dir() {
  std::filesystem::path base = data_base_dir().value_or(".");
  auto dir = base / "orvanta-parts";
  // Errors show up later, when files are read. Folders made in another
  // user's folder (run as root with that user's HOME) are that user's.
  (void)fsutil::make_dirs(dir);
  return dir;
}

}  // namespace ov
