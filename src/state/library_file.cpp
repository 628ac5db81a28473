#include "state/library_file.hpp"

#include "lib/json.hpp"
#include "state/data_dir.hpp"

namespace ov {

std::optional<std::string> library_key_error(const std::string& key) {
  bool bad = key.find('/') != std::string::npos || key.find('\\') != std::string::npos ||
             key.find("..") != std::string::npos;
  for (unsigned char ch : key) bad = bad || ch < 0x20 || ch == 0x7f;
  // The key is shown as a JSON string, so a control character in it is
  // visible in the text (and a NUL cannot cut the text short).
  if (bad) return "Invalid library key: " + dump_json(json(key));
  return std::nullopt;
}

std::filesystem::path library_file_path(const std::string& key) { return app_data_dir() / (key + ".sqlite3"); }

}  // namespace ov
