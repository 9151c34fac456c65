// The multilayer land-use table.
#include "fuzz_tables.h"
#include "tables/multilayer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only an int thrown by the reader is caught in ReadTableSection; an exception of another type
  // escapes and ends the run as a failure.
  fuzzsupport::ReadTableSection("[multilayer_landuse]", data, size,
                                [](modelobject& object, std::FILE* file, DiagnosticsLog&) {
                                  ReadMultilayerLanduse(object, file);
                                });
  return 0;
}
