// Brace blocks cut off a text one after another and their "key = value;"
// entries, as the object descriptions are read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/keyread.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::QuietLog();
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    while (!text.empty()) {
      const std::string block = ExtractBraceBlock(text);
      int id = 0;
      double value = 0;
      std::string name;
      std::vector<double> values;
      std::vector<std::int32_t> codes;
      // Each read fails on its own when its key is missing.
      try { ReadKeyInt(block, "ID", id); } catch (const std::out_of_range&) {}
      try { ReadKeyDouble(block, "value", value); } catch (const std::out_of_range&) {}
      try { ReadKeyString(block, "name", name); } catch (const std::out_of_range&) {}
      ReadKeyDoubleList(block, "list", values);
      ReadKeyIntList(block, "codes", codes);
    }
  } catch (const std::out_of_range&) {
    // A text without a further "{".
  }
  return 0;
}
