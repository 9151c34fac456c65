// The land-use table: block entries of every method and legacy entries.
#include "fuzz_tables.h"
#include "tables/landusetab.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::ReadTableSection("[landuse_table]", data, size, [](modelobject& object, std::FILE* file, DiagnosticsLog&) {
    ReadLanduseTable(object, file, 2);
  });
  return 0;
}
