// Grid files (ASCII, single, double, GIF) read onto a 4 x 3 domain, resampled
// when their header differs. NetCDF files are left to the netCDF library.
#include <cstddef>
#include <cstdint>

#include "framework/gridfile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DiagnosticsLog& log = fuzzsupport::QuietLog();
  unsigned char magic[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 4 && i < size; ++i) magic[i] = data[i];
  GridFormat format = GridFormat::kSingle;
  if (RecogniseByMagic(magic, static_cast<int>(size < 4 ? size : 4), format) && format == GridFormat::kNetcdf)
    return 0;
  fuzzsupport::WriteInput("grid.in", data, size);
  fuzzsupport::FuzzObject object(log);
  double** grid = nullptr;
  try {
    object.ReadGrid("grid.in", &grid, 0, true, false, 0.0, false, false, false, false);
  } catch (int) {
    // Logged by the reader; the grid it allocated is freed again.
  }
  if (grid != nullptr) object.FreeMatrix(grid, 1, object.kRows, 1, object.kColumns);
  return 0;
}
