// The soil table: block entries with horizons and legacy one-line entries.
#include "fuzz_tables.h"
#include "tables/soiltable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::ReadTableSection("[soil_table]", data, size, [](modelobject& object, std::FILE* file, DiagnosticsLog&) {
    ReadSoilTable(object, file, kSoilModelRichards);
  });
  return 0;
}
