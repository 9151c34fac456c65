// The irrigation table with its dated events and schedule texts.
#include "fuzz_tables.h"
#include "tables/irrigtab.h"

namespace {
// Entry 0 is a filler so that a month number from 1 to 12 indexes directly: entry 2 gives February
// its 28 days.
constexpr MonthLengthTable kMonths{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fixed text puts a switch section ahead of the table header, so the input starts as the
  // table's body.
  fuzzsupport::ReadTableSection("[irrigation]\n1 on\n[irrigation_table]", data, size,
                                [](modelobject& object, std::FILE* file, DiagnosticsLog&) {
                                  std::int32_t irrigationSwitch = 0;
                                  ReadIrrigationTable(object, file, kMonths, kIrrigationSoilModelKind,
                                                      irrigationSwitch);
                                });
  return 0;
}
