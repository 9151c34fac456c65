#pragma once
// Reader of the control file's "[landuse_table]": block entries (key = value;
// pairs inside braces, method "VariableDayCount" or "DynamicPhenology_1".."_4")
// and legacy one-line entries. Failures are logged once as FATAL and thrown
// as int: 17 missing section or unreadable entry count, 29 any entry.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tables/landuse.h"

class DiagnosticsLog;
class modelobject;

// The land-use table: slots 1..N hold the entries in section order; slot 0
// holds no entry, its code holds N and its balance days are the table-wide
// reset and write days of the vegetation balance.
using LanduseTable = std::vector<LanduseRecord>;

// Reads "[landuse_table]": seeks the section with the reader (required, 17),
// reads the entry count and the entries from its control-file stream and
// leaves the stream after the last entry. The control-file object passes
// itself and its open stream. The soil-model kind (2 Richards, 1 TOPMODEL)
// decides whether legacy entries carry the root distribution.
LanduseTable ReadLanduseTable(modelobject& reader, std::FILE* controlFile, int soilModelKind);

// Fills one record from a block text (header line to the line with "}");
// the method word is one of the five block methods.
// A value outside its physical range (nan and inf included) ends the entry
// with a FATAL line naming source (file and section), the entry, the key and
// the value, then the read failure (29).
void ParseLanduseBlock(LanduseRecord& record, DiagnosticsLog& log, const std::string& blockText,
                       const std::string& methodWord, std::string_view source = "[landuse_table]");

// Fills one record from a legacy one-line entry.
void ParseLegacyLanduseLine(LanduseRecord& record, DiagnosticsLog& log, const std::string& line,
                            int soilModelKind, std::string_view source = "[landuse_table]");

// The block readers below throw 29 without a message of their own when a
// required value is missing or short; ParseLanduseBlock then logs the read
// failure naming the block.

// Reads count reals of the key's first occurrence into elements 1..count of
// values (resized to count + 1) and copies element count to element 0.
// Returns false when the key is absent; throws 29 for fewer than count values.
bool ReadKeyValues(const LanduseRecord& record, const std::string& text, const std::string& key,
                   std::vector<double>& values, int count);

// "JulDays": sets the fix points (and their count) of the record; method 5
// needs the first day 1 and the last 366 (message, then 29). Absent or empty:
// 29.
void ParseJulDays(LanduseRecord& record, DiagnosticsLog& log, const std::string& text);

// "SoilTillage": any number of days; absent or empty gives no tillage day.
void ParseSoilTillage(LanduseRecord& record, DiagnosticsLog& log, const std::string& text);
