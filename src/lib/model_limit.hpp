#pragma once
// The one bound on the size of a part's 3D model (its STEP bytes), shared by
// the app, which fetches the model and hands it to the import tool, and by
// the import tool, which reads it. A model over it is left out of an import
// with a note saying so; it never makes the import of the symbol and the
// footprint fail. This header depends on nothing: the import tool, which
// links nothing of the app, includes it too.
#include <cstddef>

namespace ov {

inline constexpr std::size_t kMaxModelBytes = std::size_t{512} << 20;  // 512 MiB
inline constexpr const char* kMaxModelText = "512 MiB";

}  // namespace ov
