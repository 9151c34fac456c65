#pragma once
// Reader of the control file's "[soil_table]": block entries (key = values;
// inside braces, one value per horizon) and legacy one-line entries.
// Failures are logged once as FATAL and thrown as int: 17 missing section,
// 29 block entry, 30 legacy entry or differing layer counts.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tables/soilrecord.h"

class DiagnosticsLog;
class modelobject;

// Soil-model kinds: how much of a legacy entry is read.
inline constexpr int kSoilModelTopmodel = 1;
inline constexpr int kSoilModelRichards = 2;

// The soil table: slots 1..N hold the entries in section order, slot 0 holds
// no entry and its code holds N.
using SoilTable = std::vector<SoilRecord>;

// Reads "[soil_table]": seeks the section with the reader (required, 17),
// reads the entry count and the entries from its control-file stream. The
// control-file object passes itself and its open stream.
SoilTable ReadSoilTable(modelobject& reader, std::FILE* controlFile, int soilModelKind);

// Fills one record from the text of a block entry (code and name included).
// Also used for the snow types of "[LayeredSnowProperties]", whose horizons
// may be empty (emptyHorizons: a thickness of 0 is taken).
// Values outside their physical range end the entry (29 for a block, 30 for
// a legacy line); source names the file and section in that message.
void ParseSoilBlock(SoilRecord& record, DiagnosticsLog& log, const std::string& blockText,
                    std::string_view source = "[soil_table]", bool emptyHorizons = false);

// Fills one record from a legacy one-line entry.
void ParseLegacySoilLine(SoilRecord& record, DiagnosticsLog& log, const std::string& line,
                         int soilModelKind, std::string_view source = "[soil_table]");

// Reads "GrainSizeDist" (sand, silt, clay, stones1..4); false when absent.
bool ParseGrainSizeDist(SoilRecord& record, const std::string& blockText);

// Reads one single-value key at its first occurrence; false when absent
// (target unchanged). A value that is not a number reads as 0.
bool ReadSoilKeyValues(SoilRecord& record, const std::string& blockText, const std::string& key,
                       double& target);

// Reads one per-horizon key at its last occurrence into layers 1..layers and
// mirrors layer 1 into element 0; returns the number of layers filled, 0 when
// the key is absent. With horizonCount < 1 it reads "layers" instead, sets
// horizons, layersPerHorizon and layers, and returns layers (0 when the list
// is empty, holds a count below 1 or the sum does not fit).
int ReadSoilLayerValues(SoilRecord& record, const std::string& blockText, const std::string& key,
                        std::vector<double>& target, int horizonCount);
