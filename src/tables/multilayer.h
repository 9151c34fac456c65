#pragma once
// The multilayer land-use table of the control file's "[multilayer_landuse]":
// per multilayer code, the land uses of its vegetation layers (top layer
// first) and the canopy's light extinction and leaf-area scale.
// Failures are logged once as FATAL and thrown as int: 17 unreadable entry
// count, 110 unreadable entry, 111 differing layer counts, 112 block without
// "Landuse_Layers".

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;
class modelobject;

// A layer code at or below this marks a position without a vegetation layer.
inline constexpr std::int32_t kNoLanduseLayerCode = -9999;

class MultilayerLanduseRecord {
 public:
  MultilayerLanduseRecord() = default;
  explicit MultilayerLanduseRecord(std::int32_t entryCode) : code(entryCode) {}

  std::string name;
  std::int32_t code = 0;
  // Element 0 = layerCount; elements 1..layerCount: land-use code of each
  // layer, replaced by the land-use entry number by the code check. An entry
  // that was not parsed has one layer without a vegetation layer, so that the
  // arrays always hold layerCount + 1 elements.
  std::vector<std::int32_t> layerCodes{1, kNoLanduseLayerCode};
  std::int32_t layerCount = 1;
  std::vector<std::int32_t> layerCodesAsRead{1, kNoLanduseLayerCode};  // never replaced
  std::int32_t codeAsRead = 0;
  double k_extinct = 0.3;
  double LAI_scale = 10;
};

// Slots 1..N hold the entries in section order; slot 0 holds no entry and its
// code holds N.
using MultilayerLanduseTable = std::vector<MultilayerLanduseRecord>;

// Reads the entries from the control-file stream positioned at the line after
// the "[multilayer_landuse]" header.
// source names the file and section in the messages of values out of range.
MultilayerLanduseTable ReadMultilayerLanduseEntries(std::FILE* controlFile, DiagnosticsLog& log,
                                                    std::string_view source = "[multilayer_landuse]");

// Seeks the optional "[multilayer_landuse]" in the control object's file,
// whose open stream is controlFile, and reads it; no section, no table.
std::optional<MultilayerLanduseTable> ReadMultilayerLanduse(modelobject& control,
                                                            std::FILE* controlFile);

// Fills one record from the text of a block entry (code and name included).
// A k_extinct below 0 or a LAI_scale not above 0 (nan, inf) ends with 110.
void ParseMultilayerBlock(MultilayerLanduseRecord& record, DiagnosticsLog& log,
                          const std::string& blockText, std::string_view source = "[multilayer_landuse]");
