// The GIF decoder on its own: screen size, then the indices of the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/gifread.h"
#include "fuzz_support.h"

namespace {
// Larger screens are decoded without a raster: the decoder then only checks.
constexpr long long kMaxRasterCells = 1LL << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::QuietLog();
  fuzzsupport::WriteInput("image.gif", data, size);
  try {
    GifReader gif("image.gif");
    int width = 0, height = 0;
    gif.ReadSize(width, height);
    std::vector<double> cells;
    std::vector<double*> rows;
    if (static_cast<long long>(width) * height <= kMaxRasterCells) {
      cells.assign(static_cast<std::size_t>(width) * height, 0.0);
      rows.assign(static_cast<std::size_t>(height) + 1, nullptr);
      // 1-based rows and columns.
      for (int r = 1; r <= height; ++r) rows[r] = cells.data() + static_cast<std::size_t>(r - 1) * width - 1;
    }
    gif.Decode(rows.empty() ? nullptr : rows.data());
  } catch (const GifDecodeError&) {
    // The grid reader turns these into its FATAL line with code 22.
  }
  return 0;
}
