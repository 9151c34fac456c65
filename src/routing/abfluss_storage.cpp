// The routing's section of the storage state file: the water on its way in
// every channel, the sub-channel outflows, the river records and the
// reservoirs' contents. Values are written with 17 significant digits so a
// chained run continues exactly where the last one stopped.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "routing/abfluss.h"
#include "routing/abfluss_element.h"

namespace {

// The first two are thrown as plain ints: 64 when the state file cannot be opened, 71 when its
// text does not fit the running model. 72 is only handed on to storagefile::ThrowMismatch.
constexpr int kOpenError = 64;
constexpr int kContentError = 71;
constexpr int kMismatch = 72;

// What the routing's section may hold. Flows keep their sign: a river the
// soil draws from is booked as it came.
constexpr double kNoBound = HUGE_VAL;
constexpr InputRange<double> kChannelValue{"channel water", -kNoBound, kNoBound};
constexpr InputRange<double> kRiverValue{"river flow", -kNoBound, kNoBound};
// The lower bound of zero applies to a reservoir's entry 0, its content; entries 1 and up, the
// tracers, are checked against the concentration range.
constexpr InputRange<double> kReservoirContent{"reservoir content", 0.0, kNoBound};
constexpr InputRange<double> kReservoirConcentration{"reservoir concentration", 0.0, kNoBound};
constexpr InputRange<double> kRunningAverage{"running-average window", -kNoBound, kNoBound};

}  // namespace

void abflussmodellklasse::StorageValueMismatch(const std::string& label, double control, double stored) {
  storagefile::ThrowMismatch(log_, label, control, stored, kMismatch);
}

// Process 0 writes the time step and then one block per element. Whether a file name was given
// decides how failures end: with a name they throw, without one the file goes to storage.ftz and a
// failure only leaves a warning.
void abflussmodellklasse::WriteRoutingStorage() {
  if (processNumber_ != 0) return;
  const bool named = !storageFileName_.empty();
  std::string path = named ? storageFileName_ : std::string("storage.ftz");
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::Open(path, false, stateFiles_);
  if (out == nullptr) {
    // Without a name no run reads the file back: a warning is enough.
    if (named)
      log_ << "FATAL: couldn't open file \"" << path
           << "\" \n(model version doesn't support this feature or write access error)" << "[end-entry]";
    else
      log_ << "WARNING: couldn't open file " << path
           << " \n(no filename was given or model version \ndoesn't support this feature or the current user has no "
              "write access)"
           << "[end-entry]";
    if (named) throw storagefile::kWriteError;
    return;
  }
  // The step is kept with three decimals and is what ReadRoutingStorage later uses to scale
  // converted channels. From here on a failed write stops further output through the flag, and the
  // file is still closed below.
  bool written = std::fprintf(out, "[routing_model_v2]\n%.3lf (timestep in minutes)\n", timeStep_) >= 0;
  // Elements count from 1. Their order here is the order in which ReadRoutingStorage expects them,
  // since the blocks are read one after another without searching.
  for (std::size_t k = 1; k < elements_.size() && written; ++k) written = elements_[k]->WriteStorageBlock(out);
  written = written && std::fputs("\n", out) >= 0;
  if (!named) {
    if (!storagefile::Finish(path, out, written, stateFiles_))
      log_ << "WARNING: error writing storage content file " << path << "[end-entry]";
    return;
  }
  if (const int code = storagefile::Close(log_, path, out, written, stateFiles_); code != 0) throw code;
}

// Finds the section, takes the stored time step and lets each element read its own block. A
// failure throws after the file is closed, but elements read before it keep the values they have
// already taken.
void abflussmodellklasse::ReadRoutingStorage(const std::string& storageFileName, std::int32_t startFromState) {
  if (moduleOn_ == 0) return;
  // The name is kept even when the start state below says not to read, because WriteRoutingStorage
  // uses it to choose the output file and how strict to be.
  storageFileName_ = storageFileName.substr(0, storagefile::kLineLength);
  if (storageFileName_.empty() || startFromState == 0 || startFromState == 2 || startFromState == 4) return;
  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  std::FILE* in = std::fopen(path.c_str(), "rt");
  if (in == nullptr) {
    log_ << "FATAL: error opening storage content file " << path << "[end-entry]";
    throw kOpenError;
  }
  try {
    // Used as it stands only for the older section, which has no step line. Nothing is scaled
    // there, since a channel is converted only when a mode 2 header shows another structure.
    double storedStep = static_cast<double>(static_cast<std::int64_t>(timeStep_));
    int mode = 2;
    if (storagefile::FindLineWith(in, "[routing_model_v2]")) {
      // A step that is not positive cannot scale a converted channel.
      if (std::fscanf(in, "%lf", &storedStep) != 1 || !(storedStep > 0.0) || !std::isfinite(storedStep)) {
        log_ << "FATAL: error reading the time step of the section [routing_model_v2] in " << path << "[end-entry]";
        throw kContentError;
      }
      storagefile::SkipLine(in);
    } else {
      log_ << "INFORMATION: couldn't find section [routing_model_v2], looking now for [routing_model] in " << path
           << "[end-entry]";
      // The first search has read through the file, so the second must start from the top. The
      // closing bracket in the search text keeps the two section names apart.
      std::rewind(in);
      if (!storagefile::FindLineWith(in, "[routing_model]")) {
        log_ << "FATAL: error locking for the section [routing_model_v2] or [routing_model] in " << path
             << "[end-entry]";
        throw kContentError;
      }
      mode = 1;
    }
    for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->ReadStorageBlock(in, path, mode, storedStep);
  } catch (...) {
    std::fclose(in);
    throw;
  }
  std::fclose(in);
  // Runs only once every element holds its stored state; the early returns above skip it together
  // with the reading.
  OfferRiverWater();
}

// Uses the same start states as ReadRoutingStorage: 0, 2 and 4 leave the lakes alone. It also
// needs the lake switch on and routing modelled, and it respreads the lakes before scattering
// their cells.
void abflussmodellklasse::SpreadStoredLakes(const std::string& storageFileName, std::int32_t startFromState) {
  if (storageFileName.empty() || startFromState == 0 || startFromState == 2 || startFromState == 4) return;
  if (lakeSwitch_ == 0 || routingModelled_ < 1) return;
  RespreadLakes();
  ScatterLakeCells();
}

namespace {

// The numbers of the rest of the line up to the first text that is none;
// the line may be of any length (a long running-average window).
std::deque<double> ReadValuesOfLine(std::FILE* in) {
  std::deque<double> values;
  for (;;) {
    // Blanks are stepped over by hand because %lf also skips line ends and would run on into the
    // next reservoir's numbers. When the line end is met here it is already consumed, so the
    // function returns without SkipLine, which would lose the following line.
    int c = std::fgetc(in);
    while (c == ' ' || c == '\t' || c == '\r') c = std::fgetc(in);
    if (c == '\n' || c == EOF) return values;
    std::ungetc(c, in);
    double value = 0.0;
    if (std::fscanf(in, "%lf", &value) != 1) break;
    values.push_back(value);
  }
  storagefile::SkipLine(in);
  return values;
}

// Prints a value that reads back unchanged.
bool PutValue(std::FILE* out, double value, char separator) {
  return std::fprintf(out, "%.17g%c", value, separator) >= 0;
}

}  // namespace

// Writes the element's block in the fixed order that ReadStorageBlock follows: code, single and
// joined channels with their river records, external inflows, reservoirs. Each part is guarded by
// ok, so the first failed write suppresses the rest and false is returned.
bool routingclass::WriteStorageBlock(std::FILE* out) {
  const int S = splitCount_;
  const int T = tracerCount_;
  bool ok = std::fprintf(out, "%d (routing subbasin with tributaries", code_) >= 0;
  for (int i = 1; i <= counts_.singles; ++i) ok = ok && std::fprintf(out, " %d", channels_[static_cast<std::size_t>(i)].code) >= 0;
  ok = ok && std::fputs(")\n", out) >= 0;

  // Delay values of index z, then the sub-channel tables of channel i.
  const auto channelBlocks = [&](int i, std::int32_t z, char separator, const char* kind, const char* label,
                                 int labelNumber) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    const int X = static_cast<int>(channel.table.subChannels);
    // Each sub-channel owns storageElements / X delay values, of which S count as subint and the
    // rest as maxDelta. With S = 4, X = 3 and 18 elements that is 6 per sub-channel, so maxDelta
    // is 2.
    const int maxDelta = channel.table.storageElements / X - S;
    for (int t = 0; t <= T && ok; ++t) {
      ok = std::fprintf(out, "\n%d %d %d %d %.0lf (tracer/flow index and %s, subint, maxdelta, num-subchannels)\n", t,
                        z, S, maxDelta, channel.table.subChannels, kind) >= 0;
      const double* line = delayLines_[t][z];
      for (int v = 1; v <= S + channel.table.storageElements && ok; ++v) {
        ok = PutValue(out, line[v], separator);
        // Breaks the row after the S leading values and then after each sub-channel. With S = 4
        // and 6 values per sub-channel the breaks fall at v = 4, 10, 16 and 22, giving 1 + X rows.
        // A converting reader depends on this, as it takes the first value of each row.
        if (ok && (v == S || (v > S && (v - S) % (S + maxDelta) == 0))) ok = std::fputs("\n", out) >= 0;
      }
      ok = ok && std::fputs("\n", out) >= 0;
    }
    for (int k = 1; k <= X && ok; ++k) {
      for (int s = 1; s <= S && ok; ++s) ok = PutValue(out, channel.states[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)], ' ');
      ok = ok && std::fprintf(out, " (wqtab[%s %d].Qaus[subchannel %d][1..%d])\n", label, labelNumber, k, S) >= 0;
      ok = ok && std::fprintf(out, "%.17g (wqtab[%s %d].qvzuq[subchannel %d])\n",
                              channel.floodPlainShare[static_cast<std::size_t>(k)], label, labelNumber, k) >= 0;
    }
  };
  const auto riverBlock = [&](std::int32_t z) {
    // Nothing in the file tells whether river records were written, so the reading run must have
    // the table exactly when the writing run had it.
    if (riverflowTable_ == nullptr || !ok) return;
    const riverflow_table& record = riverflowTable_[z];
    for (int t = 0; t <= T && ok; ++t) ok = std::fprintf(out, "%.17g ", record.flow_mm[t]) >= 0;
    ok = ok && std::fprintf(out, "(riverflow_table[%d].flow_mm[%d])\n", z, T + 1) >= 0;
    ok = ok && std::fprintf(out, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", record.flowm3s, record.speed, z) >= 0;
  };
  for (int i = 1; i <= counts_.singles + counts_.joined && ok; ++i) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    // The extra codes have delay lines of their own but share the channel's outflow tables, which
    // are therefore written again with each code. On reading, the copy that comes with the
    // channel's own code is last and stays.
    for (std::int32_t code : channel.extraCodes) {
      channelBlocks(i, ZoneIndex(code), ' ', "tributary subbasin", "local tributary", i);
      riverBlock(ZoneIndex(code));
    }
    channelBlocks(i, ZoneIndex(channel.code), '\t', "tributary subbasin", "local tributary", i);
    riverBlock(ZoneIndex(channel.code));
  }
  for (int k = 1; k <= counts_.inflows && ok; ++k) {
    // Inflow channels follow the single and joined ones: with 2 singles and 1 joined, inflow 1 is
    // channel 4. Their delay lines lie behind those of the zones, hence zoneCount plus the code,
    // and they have no river record.
    const int i = counts_.singles + counts_.joined + k;
    channelBlocks(i, zones_.zoneCount + channels_[static_cast<std::size_t>(i)].code, ' ', "external inflow", "inflow", k);
  }
  ok = ok && std::fprintf(out, "%d (number of reservoirs)\n", counts_.reservoirs) >= 0;
  for (int r = 1; r <= counts_.reservoirs && ok; ++r) {
    const SP_class& reservoir = *reservoirs_[static_cast<std::size_t>(r)];
    for (int t = 0; t <= T && ok; ++t) ok = std::fprintf(out, "%.17g ", reservoir.Content()[static_cast<std::size_t>(t)]) >= 0;
    const int flag = reservoir.RunningAverageHours();
    ok = ok && std::fprintf(out, " (reservoir %d)\n%d (useRunningAvg reservoir %d)\n", r, flag, r) >= 0;
    // The window line exists only for a positive flag, and is then written even if the window is
    // empty, so the reader can rely on it.
    if (flag > 0 && ok) {
      for (double value : reservoir.RunningAverageWindow()) ok = ok && std::fprintf(out, "%.17g ", value) >= 0;
      ok = ok && std::fputs("\n", out) >= 0;
    }
  }
  return ok && std::fputs("\n\n", out) >= 0;
}

// Reads back what WriteStorageBlock wrote, checking codes, indices and counts on the way. Channels
// of the same structure are taken value by value; others are converted to the present
// sub-channels. Values go straight into the channels and river records, so a failure leaves the
// element partly read.
void routingclass::ReadStorageBlock(std::FILE* in, const std::string& path, std::int32_t mode, double storedStep) {
  const int S = splitCount_;
  const int T = tracerCount_;
  // Counts lines within this element's block for the error messages; it starts again at 1 for each
  // element and is not a line number of the file.
  int position = 1;
  const auto fail = [&](const std::string& text) {
    log_ << text << path << " (position " << position << ")" << "[end-entry]";
    throw kContentError;
  };
  const auto next = [&]() {
    storagefile::SkipLine(in);
    ++position;
  };
  const storagefile::StateSource source{log_, path, mode == 2 ? "[routing_model_v2]" : "[routing_model]"};
  const auto number = [&](double& value, const InputRange<double>& range = kChannelValue) {
    if (std::fscanf(in, "%lf", &value) != 1) fail("FATAL: error reading a stored value in file ");
    storagefile::RequireStateValue(source, range, value);
  };
  // The first value of the next line; the rest of that line is skipped.
  const auto firstOfLine = [&](std::int32_t, double& value) {
    const bool read = std::fscanf(in, "%lf", &value) == 1;
    if (read) storagefile::RequireStateValue(source, kChannelValue, value);
    if (read) next();
    return read;
  };
  // Rescales amounts per step to the present step length: a stored step of 60 and a dt_ of 30 give
  // 0.5. Only converted blocks use it.
  const double ratio = std::floor(dt_) / storedStep;
  // Once a channel of the element was stored with another structure, every
  // following block of the element is converted.
  bool converting = false;
  int code = 0;
  if (std::fscanf(in, "%d", &code) != 1 || code != code_) fail("FATAL: error reading subbasin code in file ");
  next();

  const auto channelBlocks = [&](int i, std::int32_t z) {
    RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    const int X = static_cast<int>(channel.table.subChannels);
    const int L = channel.table.storageElements / X;  // subint + maxdelta
    const int maxDelta = L - S;
    int storedX = X;
    for (int t = 0; t <= T; ++t) {
      int tracer = -1, zone = -1;
      // The blank line before the header.
      int c = 0;
      while ((c = std::fgetc(in)) == '\n') ++position;
      if (c != EOF) std::ungetc(c, in);
      if (std::fscanf(in, "%d%d", &tracer, &zone) != 2 || tracer != t)
        fail("FATAL: error reading tracer code (expected " + std::to_string(t) + ", read " + std::to_string(tracer) +
             ") in file ");
      if (zone != z)
        fail("FATAL: error reading tributary index (expected " + std::to_string(z) + ", read " + std::to_string(zone) +
             ") in file ");
      if (mode == 2) {
        int storedS = 0, storedDelta = 0;
        if (std::fscanf(in, "%d%d%d", &storedS, &storedDelta, &storedX) != 3 || storedS < 1 || storedDelta < 0 ||
            storedX < 1)
          fail("FATAL: error reading routing_model_v2 extensions src_subint, src_maxdelta and src_numchannels for "
               "routing channel " + std::to_string(z) + " in file ");
        // The three sizes stand only in mode 2 headers. An older section is read as if it had the
        // present structure, with storedX left at X.
        converting = converting || storedS != S || storedDelta != maxDelta || storedX != X;
      }
      next();
      double* line = delayLines_[t][z];
      if (converting) {
        // The stored leading sub-step values are not taken: the first
        // shift of the next step overwrites them.
        next();
        // Concentrations do not depend on the step length.
        const double scale = t == 0 ? ratio : 1.0;
        if (!ResampleStorageBlock(storedX, X, scale, firstOfLine, [&](std::int32_t k, double value) {
              // Sub-channel k covers elements S + (k - 1) * L + 1 to S + k * L, all set to one
              // value. With S = 4 and L = 6, k = 2 fills 11 to 16.
              std::fill(line + S + (k - 1) * L + 1, line + S + k * L + 1, value);
            }))
          fail("FATAL: error reading a stored value in file ");
        continue;
      }
      // Row breaks do not matter here, since %lf skips them. The rows are added to the position
      // afterwards, and SkipLine takes the end of the last one.
      for (int v = 1; v <= S + channel.table.storageElements; ++v) number(line[v]);
      position += 1 + X;
      storagefile::SkipLine(in);
    }
    if (converting) {
      // Per stored sub-channel its first outflow value and the flood-plain
      // share, which the current sub-channels do not take.
      const auto outflow = [&](std::int32_t, double& value) {
        // Each stored sub-channel has two lines, so the share must be read, though it is dropped,
        // to reach the next sub-channel. The channel keeps the flood-plain share it already has.
        double share = 0.0;
        return firstOfLine(0, value) && firstOfLine(0, share);
      };
      if (!ResampleStorageBlock(storedX, X, ratio, outflow, [&](std::int32_t k, double value) {
            auto& state = channel.states[static_cast<std::size_t>(k)];
            std::fill(state.begin() + 1, state.begin() + S + 1, value);
          }))
        fail("FATAL: error reading a stored value in file ");
      return;
    }
    for (int k = 1; k <= X; ++k) {
      for (int s = 1; s <= S; ++s) number(channel.states[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)]);
      next();
      number(channel.floodPlainShare[static_cast<std::size_t>(k)]);
      next();
    }
  };
  const auto riverBlock = [&](std::int32_t z) {
    if (riverflowTable_ == nullptr) return;
    riverflow_table& record = riverflowTable_[z];
    for (int t = 0; t <= T; ++t) number(record.flow_mm[t], kRiverValue);
    next();
    number(record.flowm3s, kRiverValue);
    number(record.speed, kRiverValue);
    next();
  };
  for (int i = 1; i <= counts_.singles + counts_.joined; ++i) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    for (std::int32_t extra : channel.extraCodes) {
      channelBlocks(i, ZoneIndex(extra));
      riverBlock(ZoneIndex(extra));
    }
    channelBlocks(i, ZoneIndex(channel.code));
    riverBlock(ZoneIndex(channel.code));
  }
  for (int k = 1; k <= counts_.inflows; ++k) {
    const int i = counts_.singles + counts_.joined + k;
    channelBlocks(i, zones_.zoneCount + channels_[static_cast<std::size_t>(i)].code);
  }
  int reservoirs = -1;
  if (std::fscanf(in, "%d", &reservoirs) != 1 || reservoirs != counts_.reservoirs)
    fail("FATAL: error reading reservoir code in file ");
  next();
  for (int r = 1; r <= counts_.reservoirs; ++r) {
    SP_class& reservoir = *reservoirs_[static_cast<std::size_t>(r)];
    // The values are gathered first and passed on together with the window, so a bad value leaves
    // this reservoir as it was.
    std::vector<double> content(static_cast<std::size_t>(T) + 1, 0.0);
    for (std::size_t t = 0; t < content.size(); ++t)
      number(content[t], t == 0 ? kReservoirContent : kReservoirConcentration);
    next();
    // Older files have no running-average line.
    std::deque<double> window = reservoir.RunningAverageWindow();
    const long start = std::ftell(in);
    std::array<char, storagefile::kLineLength + 1> text{};
    int flag = 0;
    if (std::fgets(text.data(), static_cast<int>(text.size()), in) != nullptr &&
        std::strstr(text.data(), "useRunningAvg") != nullptr && std::sscanf(text.data(), "%d", &flag) == 1) {
      // The buffer holds at most kLineLength characters, so the rest of a longer line has to be
      // skipped before the window is read.
      if (std::strchr(text.data(), '\n') == nullptr) storagefile::SkipLine(in);
      ++position;
      if (flag > 0) {
        ++position;
        window = ReadValuesOfLine(in);
        for (const double value : window) storagefile::RequireStateValue(source, kRunningAverage, value);
      }
    } else {
      // The line belongs to whatever follows, such as the next reservoir's content, so the file
      // goes back to its start.
      std::fseek(in, start, SEEK_SET);
    }
    reservoir.RestoreState(content, window);
  }
}

// Maps storedCount values onto currentCount places, each filled once with ratio times a mean of
// stored values. From 2 to 4, value 1 fills places 1 and 2, value 2 fills 3 and 4. A failed read
// returns false, with earlier places already filled.
bool routingclass::ResampleStorageBlock(std::int32_t storedCount, std::int32_t currentCount, double ratio,
                                        const std::function<bool(std::int32_t, double&)>& read,
                                        const std::function<void(std::int32_t, double)>& fill) {
  double sum = 0.0;
  int summed = 0;
  for (std::int32_t i = 1; i <= storedCount; ++i) {
    double value = 0.0;
    if (!read(i, value)) return false;
    sum += value;
    ++summed;
    // Whole-number bounds: a product of the ratio of counts could fall
    // just short of a whole number and leave the last sub-channel empty.
    const std::int64_t first = static_cast<std::int64_t>(i - 1) * currentCount / storedCount + 1;
    const std::int64_t last = static_cast<std::int64_t>(i) * currentCount / storedCount;
    // No present place ends within this stored value yet, so it stays in the sum. From 3 to 2,
    // value 1 gives first 1 and last 0 and waits; value 2 gives 1 and 1, so place 1 gets the mean
    // of both; value 3 alone fills place 2.
    if (first > last) continue;
    for (std::int64_t k = first; k <= last; ++k) fill(static_cast<std::int32_t>(k), ratio * (sum / summed));
    sum = 0.0;
    summed = 0;
  }
  return true;
}
