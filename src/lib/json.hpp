#pragma once
// One JSON type for the whole native side: keys keep the order in which they
// are written, so records reach the page with their fields in declared order.
#include <nlohmann/json.hpp>

namespace ov {
using json = nlohmann::ordered_json;

// Serialises a value for the page or a file. Invalid UTF-8 never throws here:
// anything that reaches this point has been validated where it was read, and a
// stray byte is replaced rather than losing the whole answer.
inline std::string dump_json(const json& v, int indent = -1) {
  return v.dump(indent, ' ', false, json::error_handler_t::replace);
}
}  // namespace ov
