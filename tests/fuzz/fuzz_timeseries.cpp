// Dated text tables read forward block by block, every value of every row
// taken as the models take them.
#include <cstddef>
#include <cstdint>

#include "framework/timeseries.h"
#include "fuzz_support.h"

namespace {
// Small blocks, so that refills are met too.
constexpr std::uint64_t kBlockBytes = 4096;
constexpr int kMaxRows = 100000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::QuietLog();
  fuzzsupport::WriteInput("series.txt", data, size);
  try {
    TimeSeriesReader reader("series.txt", 0, kBlockBytes);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double sum = 0;
    for (int row = 0; row < kMaxRows && (reader.State() == TimeSeriesReader::kMoreRows ||
                                         reader.State() == TimeSeriesReader::kLastBlock);
         ++row) {
      reader.RowDate(year, month, day, hour, minute);
      for (int column = 0; column < reader.Columns(); ++column) sum += reader.Value(column);
      reader.Next();
    }
    reader.SetCursor(-1);
    reader.MoveCursor(1);
    static_cast<void>(sum);
  } catch (int) {
    // First row unreadable or position unavailable.
  }
  return 0;
}
