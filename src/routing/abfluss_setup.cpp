// Construction of the routing model: the settings of "[routing_model]", the
// two passes over the routing descriptions and the elements they build.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/gridpool.h"
#include "routing/abfluss.h"
#include "routing/abfluss_describe.h"
#include "routing/abfluss_element.h"

namespace {

// Longest description line, newline included, and longest description.
constexpr std::size_t kDescriptionLineLimit = 2400;
constexpr std::size_t kDescriptionLimit = 24000;
// These keys are looked for as plain, case-sensitive substrings anywhere in a line. The first pass
// treats a line that holds none of them as the end of the descriptions.
constexpr const char* kDescriptionKeys[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

bool Contains(const std::string& text, const char* key) { return text.find(key) != std::string::npos; }

bool HoldsKeyWord(const std::string& line) {
  return std::any_of(std::begin(kDescriptionKeys), std::end(kDescriptionKeys),
                     [&](const char* key) { return Contains(line, key); });
}

// One line without its newline; false at the end of the file with nothing
// read. newline tells whether the line ended with one.
bool ReadTextLine(std::FILE* file, std::string& line, bool& newline) {
  line.clear();
  newline = false;
  // fgetc's result stays an int until the EOF test; narrowed to char first, a byte of 255 could
  // pass for the end of the file.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') {
      newline = true;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  // Reached only at the end of the file: a last line without a newline still counts as read, with
  // newline left false. An empty line inside the file returns true above, with an empty text.
  return !line.empty();
}

constexpr InputRange<double> kSmallestSpecificDischarge{"min specific discharge", 0.0, HUGE_VAL, true};
constexpr InputRange<double> kTableRows{"discharge rows of the channel tables", 1.0, 10000.0};

}  // namespace

// Expects the file to stand at the section's first value and reads the settings in the order they
// are written there. Zone arrays get zoneCount_ + 1 entries so that zone indices can start at 1.
// Each refused value throws 17.
void abflussmodellklasse::ReadSectionSettings() {
  std::FILE* const file = controlFile_.get();
  const std::size_t n = static_cast<std::size_t>(zoneCount_);
  relativeAreas_.assign(n + 1, 0.0);
  for (std::size_t z = 0; z <= n; ++z) relativeAreas_[z] = zoneTable_[z].relativeArea;
  shareFactors_.assign(n + 1, 1.0);
  // Holds bare pointers into the two vectors, so neither may be resized or reassigned after this
  // line without setting abfrel_ again.
  abfrel_ = {relativeAreas_.data(), shareFactors_.data()};
  tributaries_.assign(2 * n + 1, 0);
  downstream_.assign(n + 1, 0);
  // 0 stands for a zone without a routing element; CubicMetresPerMillimetre then falls back to a
  // share factor of 1.
  elementOfZone_.assign(n + 1, 0);
  observedColumns_.assign(n + 1, 0);

  // The conversions skip white space, newlines included, so read falls below 4 only when the file
  // ends or something that is no number stands in the way.
  const int read = std::fscanf(file, "%lf%lf%lf%d", &smallestSpecificDischarge_, &largestSpecificDischarge_,
                               &tableRows_, &splitCount_);
  if (read != 4) {
    log_ << "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \n"
            "not found in control file"
         << "[end-entry]";
    throw 17;
  }
  if (splitCount_ < 1) {
    log_ << "FATAL: a routing time step must be split into at least 1 part (" << splitCount_
         << " on the first line of [" << moduleName_ << "])" << "[end-entry]";
    throw 17;
  }
  // The discharge range spans the rows of every channel's table on a
  // logarithmic scale; the row count sizes those tables, the split count
  // the sub-steps of every step (no more than its seconds).
  const std::string section = "[" + moduleName_ + "]";
  RequireInRange(log_, controlFileName_, section, kSmallestSpecificDischarge, smallestSpecificDischarge_, 17);
  // The lower bound is the smallest discharge just read, so that value has to pass its own check
  // first.
  const InputRange<double> largest{"max specific discharge", smallestSpecificDischarge_, HUGE_VAL, true};
  RequireInRange(log_, controlFileName_, section, largest, largestSpecificDischarge_, 17);
  RequireInRange(log_, controlFileName_, section, kTableRows, tableRows_, 17);
  // timeStep_ is in minutes: a step of 60 allows up to 3600 parts. The inner maximum keeps the
  // range from turning empty when the step is shorter than a second.
  const InputRange<std::int64_t> split{"discharge and time interval splitting", 1,
                                       std::max<std::int64_t>(1, static_cast<std::int64_t>(timeStep_ * 60.0))};
  RequireInRange(log_, controlFileName_, section, split, std::int64_t{splitCount_}, 17);
  // The scan stops right behind the fourth number; whatever else stands on that line must go
  // before the next value is read.
  SkipRestOfLine(file);
  ReadControlValuePair(file, "%s%d", statisticsFileName_, statisticsWriteCode_, "name of the Qstatfiles for ",
                       controlLine_);
  ReadControlValue(file, "%s", observedFileName_, "name of spec.discharge files for ", controlLine_);
  ReadControlValue(file, "%d", columnDescriptorCount_, "number column descriptors for", controlLine_);
  if (columnDescriptorCount_ < 0) ControlFileKeyMissing("number column descriptors for", moduleName_);
  ReadColumnDescriptors();
  ReadControlValue(file, "%d", rSquareOffset_, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ",
                   controlLine_);
}

// Through the newline, however long the line.
void abflussmodellklasse::SkipRestOfLine(std::FILE* file) {
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
  }
}

// Reads pairs of subbasin code and column number and files the column under the zone index. Zones
// that are not listed keep column 0, which CompareObserved takes as "nothing observed"; a code
// listed twice keeps its last column.
void abflussmodellklasse::ReadColumnDescriptors() {
  std::FILE* const file = controlFile_.get();
  for (std::int32_t i = 1; i <= columnDescriptorCount_; ++i) {
    // Tested inside the loop, so with 3 zones and 5 announced descriptors three pairs are read
    // before the fourth round throws.
    if (i > zoneCount_) {
      log_ << "FATAL: too much column descriptors (" << columnDescriptorCount_
           << ") in routing model (more than sub basins: " << zoneCount_ << ")" << "[end-entry]";
      throw 17;
    }
    std::int32_t code = 0, column = 0;
    if (std::fscanf(file, "%d", &code) != 1) {
      log_ << "FATAL: error reading a subbasin index for column indexing in routing model" << "[end-entry]";
      throw 17;
    }
    if (std::fscanf(file, "%d", &column) != 1) {
      log_ << "FATAL: error reading a column number for column indexing in routing model" << "[end-entry]";
      throw 17;
    }
    const std::int32_t z = ZoneIndexOf(code);
    if (z < 1 || z > zoneCount_) {
      log_ << "FATAL: there is no subbasin with code " << code << " for column indexing in routing model"
           << "[end-entry]";
      throw 17;
    }
    observedColumns_[static_cast<std::size_t>(z)] = column;
  }
  // The last pair leaves the position in the middle of its line. Without any pair nothing was
  // read, and skipping here would swallow the next setting.
  if (columnDescriptorCount_ > 0) SkipRestOfLine(file);
}

// First pass: only counts, so that AllocateNetworkArrays and the working buffers can be sized
// before an element is built. It starts at the current line and stops at the first one without a
// key word.
void abflussmodellklasse::CountDescriptions() {
  std::FILE* const file = controlFile_.get();
  // The descriptions must be followed by at least one line without a key word; if the file ends
  // right behind them, the run stops with code 38.
  auto endOfFile = [&] {
    log_ << "FATAL: error reading a routing description from control file! (eof reached)." << "[end-entry]";
    throw 38;
  };
  std::string line;
  bool newline = false;
  if (!ReadTextLine(file, line, newline)) endOfFile();
  while (HoldsKeyWord(line)) {
    // "TG" counts once per line however often it occurs, as a line can open only one description.
    // The other keys go through CountSubstring, so one line may add several.
    if (Contains(line, "TG")) ++totals_.descriptions;
    totals_.singles += CountSubstring(line, "OL");
    totals_.joins += CountSubstring(line, "&");
    totals_.joined += CountSubstring(line, "SUMTRIB");
    totals_.inflows += CountSubstring(line, "ZL");
    totals_.abstractions += CountSubstring(line, "AL");
    totals_.reservoirs += CountSubstring(line, "SP");
    if (!ReadTextLine(file, line, newline)) endOfFile();
  }
  log_ << "number inbetween areas (routings)    : " << totals_.descriptions << "[end-entry]";
  // With 3 "OL", 2 "&" and 1 "SUMTRIB" the log shows 6 tributaries, 3 of them joining at the
  // start, but only 4 channels, because the "&" entries add no channel of their own.
  log_ << "number tributaries  total      (OL)  : " << totals_.singles + totals_.joins + totals_.joined
       << "[end-entry]";
  log_ << " - flowing into another at the end   : " << totals_.singles << "[end-entry]";
  log_ << " - flowing into another at the start : " << totals_.joined + totals_.joins << "[end-entry]";
  log_ << "so the total of routingchannels is   : " << totals_.joined + totals_.singles << "[end-entry]";
  log_ << "number of inflows              (ZL)  : " << totals_.inflows << "[end-entry]";
  log_ << "number of abstractions         (AL)  : " << totals_.abstractions << "[end-entry]";
  log_ << "number reservoirs              (SP)  : " << totals_.reservoirs << "[end-entry]";
}

// Needs tracerCount_ and the totals of CountDescriptions. Row 0 of the irrigation limits is the
// one PrepareIrrigationLimits reads its reservoir amounts from; further rows follow for the
// tracers.
void abflussmodellklasse::AllocateNetworkArrays() {
  const std::size_t tracerSlots = static_cast<std::size_t>(tracerCount_) + 1;
  const std::size_t n = static_cast<std::size_t>(zoneCount_) + 1;
  maxirrig_.assign(tracerSlots, std::vector<double>(n, 0.0));
  maxirrigFromReservoirs_.assign(tracerSlots, std::vector<double>(n, 0.0));
  maxirrigRows_.clear();
  maxirrigFromReservoirsRows_.clear();
  // The row tables point into the inner vectors, so they have to be rebuilt whenever one of those
  // is resized.
  for (std::size_t t = 0; t < tracerSlots; ++t) {
    maxirrigRows_.push_back(maxirrig_[t].data());
    maxirrigFromReservoirsRows_.push_back(maxirrigFromReservoirs_[t].data());
  }
  elements_.clear();
  // One more than the descriptions: slot 0 stays empty, and the loops over the elements start at
  // 1.
  elements_.resize(static_cast<std::size_t>(totals_.descriptions) + 1);
}

void abflussmodellklasse::RegisterPrecipitationOnLakes() {
  const GridPoolEntry* const pool = GridPoolArray();
  const int slot = pool != nullptr ? FirstFreeGridSlot(pool) : kGridPoolFullSlot;
  // A missing pool is handled like a full one and ends with code 12.
  if (slot >= kGridPoolFullSlot) {
    log_ << "FATAL: no more free grids in memory, (max. " << kGridPoolFullSlot << ")!" << "[end-entry]";
    throw 12;
  }
  // Process 0 receives every process's lake cells into it.
  precipitationOnLakesRows_ = WholeOnRootRows();
  const auto [first, last] = precipitationOnLakesRows_;
  // The row range stays in precipitationOnLakesRows_ because Release must free the matrix with the
  // same bounds.
  precipitationOnLakes_ = matrix(first, last, 1, ncols_, nrows_);
  RegisterGrid(slot, "PrecOnLakes", precipitationOnLakes_, nullptr, 0, "PrecOnLakes", 0, first, last);
  precipitationOnLakesSlot_ = slot;
}

// Second pass: seeks the section again, builds one element per description and then checks the
// network as a whole. CountDescriptions and AllocateNetworkArrays must have run before it.
void abflussmodellklasse::ReadDescriptions() {
  SeekSection("[" + moduleName_ + "]", true);
  std::FILE* const file = controlFile_.get();
  std::string line;
  bool newline = false;
  // With 2 column descriptors 9 lines are passed over, and the next read has to deliver the first
  // "TG" line.
  for (std::int32_t skipped = 0; skipped < 7 + columnDescriptorCount_; ++skipped) {
    if (!ReadTextLine(file, line, newline)) {
      log_ << "FATAL: error searching the second time for routing descriptions\n"
              "the first run was ok., but not the second"
           << "[end-entry]";
      throw 38;
    }
  }
  // Six running sums per zone and shift, zone 0 included: with 3 zones a shift takes 24 values and
  // shift 1 starts at 24. CompareObserved and Release compute their offsets from the same layout.
  const std::size_t sums = static_cast<std::size_t>(routstatistic::kShifts) * (static_cast<std::size_t>(zoneCount_) + 1) * 6;
  linearSums_.assign(sums, 0.0);
  logarithmicSums_.assign(sums, 0.0);
  if (!ReadTextLine(file, line, newline)) {
    log_ << "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)" << "[end-entry]";
    throw 38;
  }
  std::int32_t k = 0;
  // No read is needed in the loop: GatherDescription leaves in line the first line that no longer
  // belongs to its description.
  while (Contains(line, "TG")) {
    ++k;
    // Keeps a surplus description from indexing past elements_; k is then one above the total, so
    // the comparison below throws.
    if (k > totals_.descriptions) break;
    log_ << "reading routing description " << k << "[end-entry]";
    const std::string text = GatherDescription(line, newline);
    ReadDescription(k, text);
  }
  // The second pass skips a fixed number of lines: a column descriptor that
  // shares a line with another shifts it off the descriptions.
  if (k != totals_.descriptions) {
    log_ << "FATAL: the second reading of [" << moduleName_ << "] found " << k
         << " routing description(s), the first " << totals_.descriptions
         << "\n(each column descriptor must stand on a line of its own)" << "[end-entry]";
    throw 38;
  }
  RefuseNetworkLoops();
  tributaryCount_ = static_cast<std::int32_t>(std::count_if(tributaries_.begin(), tributaries_.end(),
                                                            [](std::int32_t z) { return z > 0; }));
  routingTarget_ = {tributaries_.data(), downstream_.data(), elementOfZone_.data()};
}

// On entry line holds the "TG" line; on return it holds the line that ended the description, not
// yet used. The result is all lines of the description in one string.
std::string abflussmodellklasse::GatherDescription(std::string& line, bool& newline) {
  std::FILE* const file = controlFile_.get();
  std::string text;
  auto take = [&](const std::string& part, bool ended) {
    // The longest line accepted has 2398 characters before its newline. A line the file ends on
    // without a newline is refused here too.
    if (!ended || part.size() + 1 >= kDescriptionLineLimit) {
      log_ << "FATAL: string is too long (max. " << kDescriptionLineLimit << " chars):\n" << part << "[end-entry]";
      throw 40;
    }
    if (text.size() + part.size() > kDescriptionLimit) {
      log_ << "FATAL: string is too long (max. " << kDescriptionLimit
           << " chars for one routing description):\n" << text << part << "[end-entry]";
      throw 40;
    }
    text += part;
  };
  take(line, newline);
  for (;;) {
    if (!ReadTextLine(file, line, newline)) {
      log_ << "FATAL: unexpected end of control file reached reading routing descriptions" << "[end-entry]";
      throw 38;
    }
    // A line with "TG" opens the next description even if it also holds other keys; anything else
    // needs one of the five other keys to continue this one.
    const bool part = !Contains(line, "TG") && (Contains(line, "SUMTRIB") || Contains(line, "OL") ||
                                                 Contains(line, "AL") || Contains(line, "ZL") || Contains(line, "SP"));
    if (!part) break;
    take(line, newline);
  }
  return text;
}
