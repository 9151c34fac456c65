// Inflows into a routing element and the hand-over of its abstraction and
// reservoir entries.
#include <new>

#include "framework/diaglog.h"
#include "routing/abfluss_element.h"

namespace {

constexpr std::uint64_t kInflowBufferBytes = 100000;
// Under this modus an inflow takes its values from a file; under another it keeps the constant
// given at set-up.
constexpr std::int32_t kModusExtern = 4;
// Values at or below this are gaps of the series: no water, no tracer.
constexpr double kInflowGap = -9998.0;

// The limit itself counts as a gap: -9998 and -9999 become 0, while -5 passes unchanged.
double WithoutGap(double value) { return value <= kInflowGap ? 0.0 : value; }

// Years below 1000 are read as years of the 1900s ("98" is 1998).
int FullYear(int year) { return year < 1000 ? year + 1900 : year; }

// The two-digit year is widened here so that SameDate can compare the row with a model date in
// full years.
ModelDate RowDateOf(const TimeSeriesReader& reader) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  reader.RowDate(year, month, day, hour, minute);
  return {minute, hour, day, month, FullYear(year)};
}

bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

}  // namespace

// Stores an inflow's modus and, for a file, brings its reader to the start date and takes the
// first values. A file that cannot be opened throws 37, and a row or date that is not reached
// throws 38.
void routingclass::SetZuflussModus(std::int32_t i, std::int32_t number, std::int32_t modus,
                                   const std::string& fileName, std::int32_t row, double constant,
                                   std::int32_t column, const ModelDate& start) {
  // Entry i counts on through singles and joined channels before the inflows: with 2 singles and 3
  // joined, i = 6 is inflow 1.
  const std::size_t k = static_cast<std::size_t>(i - counts_.singles - counts_.joined);
  inflowNumbers_[k] = number;
  inflowModi_[k] = modus;
  // A constant sets the water slot alone; no file is opened and the tracer slots are left as they
  // are.
  if (modus != kModusExtern) {
    inflowValues_[0][k] = constant;
    return;
  }
  TimeSeriesReader& reader = *inflowReaders_[k];
  int passed = 0;  // lines of the file passed: the header, then rows
  try {
    passed = reader.ReadHeader(fileName, 0, kInflowBufferBytes);
  } catch (int) {
    // A thrown header read is not reported here; the reader's state, checked next, selects the
    // message and exit code.
    reader.FreeBuffers();
  }
  if (reader.State() == TimeSeriesReader::kCannotOpen) {
    log_ << "FATAL: error opening " << fileName << " for inflow " << static_cast<std::int64_t>(k) << "[end-entry]";
    throw 37;
  }
  // A block without rows counts as the end too, since there would be no row to take a date or
  // values from.
  auto atEnd = [&] {
    return reader.State() == TimeSeriesReader::kEndOfData || reader.State() == TimeSeriesReader::kReadError ||
           reader.RowsInBlock() == 0;
  };
  if (atEnd()) {
    log_ << "FATAL: error searching in " << fileName << " for row " << row << "\nactual reached row: " << passed - 1
         << "[end-entry]";
    throw 38;
  }
  // Skips ahead to the row where the date search begins. With row = 10 and 5 lines passed by the
  // header, it steps 4 times, until 9 are passed. If the header already reaches that far, nothing
  // is skipped.
  while (passed < row - 1) {
    reader.Next();
    if (atEnd()) {
      log_ << "FATAL: error searching in " << fileName << " for row " << row << "\nactual reached row: "
           << passed - 1 << "[end-entry]";
      throw 38;
    }
    ++passed;
  }
  // The search below calls Next() before it looks at a date, so one step back keeps the current
  // row from being missed.
  reader.MoveCursor(-1);
  // An all-zero date matches no real start date, so the loop runs at least once.
  lastInflowDate_ = ModelDate{0, 0, 0, 0, 0};
  // Only an exact match to the minute ends the search; running out of rows throws.
  while (!SameDate(lastInflowDate_, start)) {
    reader.Next();
    if (atEnd()) {
      log_ << "FATAL: starting date " << start.day << "." << start.month << "." << start.year << ", " << start.hour
           << ":" << start.minute << " h in " << fileName << " not found (" << "search started at row " << row
           << ")" << "[end-entry]";
      throw 38;
    }
    lastInflowDate_ = RowDateOf(reader);
  }
  if (reader.Columns() < column + tracerCount_ - 4) {
    log_ << "FATAL: there is not the required number of columns in " << fileName << " for reading ZL["
         << static_cast<std::int64_t>(k) << "] and the follwoing " << tracerCount_
         << " tracer values starting from column " << column << "[end-entry]";
    throw 38;
  }
  // The reader is not moved on after this, so a first ReadInflows call for the start date finds
  // the same row again.
  for (int t = 0; t <= tracerCount_; ++t) inflowValues_[static_cast<std::size_t>(t)][k] = WithoutGap(reader.Value(t));
}

// Takes one row per step from each inflow file and then moves that reader on, so calls must follow
// the files' time steps without leaving one out.
void routingclass::ReadInflows(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                               std::int64_t year) {
  const ModelDate step{minute, hour, day, month, year};
  const int firstInflow = counts_.singles + counts_.joined;
  for (int k = 1; k <= counts_.inflows; ++k) {
    // Other inflows keep the value that SetZuflussModus stored.
    if (inflowModi_[static_cast<std::size_t>(k)] != kModusExtern) continue;
    TimeSeriesReader& reader = *inflowReaders_[static_cast<std::size_t>(k)];
    const std::int32_t number = inflowNumbers_[static_cast<std::size_t>(k)];
    // The Next() of the previous call may have met the end of the file. That becomes an error only
    // now, when a further step really needs a row.
    if (reader.State() == TimeSeriesReader::kEndOfData || reader.State() == TimeSeriesReader::kReadError) {
      log_ << "FATAL: error reading from " << reader.FileName() << " (or from its buffer) for inflow " << number
           << "\nreached end of file!" << "[end-entry]";
      throw 39;
    }
    lastInflowDate_ = RowDateOf(reader);
    const ModelDate& read = lastInflowDate_;
    // A missing row or another time step in the file would shift all later inflows unnoticed, so
    // any difference in the date stops the run with code 36.
    if (!SameDate(read, step)) {
      log_ << "FATAL: error comparing dates in " << reader.FileName() << ":\n     read: " << read.year << "."
           << read.month << "." << read.day << ", " << read.hour << ":" << read.minute << " h,\nshould be: " << year
           << "." << month << "." << day << ", " << hour << ":" << minute << " h.\n" << "[end-entry]";
      throw 36;
    }
    // Inflows lie behind the subbasins in the routed array: with 12 zones, inflow number 2 has
    // index 14.
    const std::size_t z = static_cast<std::size_t>(zones_.zoneCount + number);
    for (int t = 0; t <= tracerCount_; ++t) inflowValues_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] = WithoutGap(reader.Value(t));
    // Without a routed array the values are only kept in inflowValues_.
    if (routed_ != nullptr) {
      for (int t = 1; t <= tracerCount_; ++t) routed_[t][z] = inflowValues_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
      // Channels are stored as singles, joined, then inflows: with 2 singles and 3 joined, inflow
      // 1 has channel 6.
      const RoutingChannel& channel = channels_[static_cast<std::size_t>(firstInflow + k)];
      // Only the water is converted, with the channel's area and the time step; tracer values are
      // passed on as read.
      routed_[0][z] = ConvertM3sToMM(inflowValues_[0][static_cast<std::size_t>(k)], channel.values.area, dt_);
    }
    reader.Next();
  }
}

// Gives an element without channels its own input and series arrays. Elements with channels are
// left alone, and so is a second call, so the first splitCount fixes the array size: 4 gives 5
// slots for each tracer and the water.
void routingclass::CreateOwnInput(std::int32_t splitCount, const char* operation) {
  if (ChannelCount() > 0 || !ownInput_.empty()) return;
  splitCount_ = splitCount;
  try {
    const std::size_t tracerSlots = static_cast<std::size_t>(tracerCount_) + 1;
    const std::size_t subSteps = static_cast<std::size_t>(splitCount_) + 1;
    ownInput_.assign(tracerSlots, std::vector<double>(subSteps, 0.0));
    series_.assign(tracerSlots, std::vector<double>(subSteps, 0.0));
  } catch (const std::bad_alloc&) {
    log_ << "FATAL: memory allocation error in " << operation << "[end-entry]";
    throw 1;
  }
}

// Entry i counts on after the channels, so with 3 channels i = 4 is abstraction 1. The missing
// file argument is unnamed because the text comes from the description alone.
void routingclass::SetAblaufModus(std::FILE*, std::int32_t i, DescriptionStream& description,
                                  std::int32_t splitCount, const ModelDate& start) {
  std::int32_t number = 0;
  if (!description.SkipPast("AL") || !description.ReadInt(number)) {
    // The lines of a description are joined without a separator: a word at
    // the end of one line runs into an "AL" that starts the next.
    log_ << "FATAL: subbasin " << code_ << ": no abstraction number after \"AL\" in \"" << description.Text()
         << "\"\n(a word at the end of a line runs into the next line's \"AL\" unless a blank follows it)"
         << "[end-entry]";
    throw 17;
  }
  const std::size_t a = static_cast<std::size_t>(i - ChannelCount());
  abstractionNumbers_[a] = number;
  splitCount_ = splitCount;
  // The arrays may already exist from an earlier abstraction or reservoir of this element; then
  // this changes nothing.
  CreateOwnInput(splitCount, "SetAblaufModus()");
  abstractions_[a]->ReadAblaufModus(number, description, splitCount, start);
}

void routingclass::SetSpeicherParams(std::FILE*, std::int32_t i, DescriptionStream& description,
                                     std::int32_t splitCount) {
  std::int32_t number = 0;
  if (!description.SkipPast("SP") || !description.ReadInt(number)) {
    log_ << "FATAL: subbasin " << code_ << ": no reservoir number after \"SP\" in \"" << description.Text()
         << "\"\n(a word at the end of a line runs into the next line's \"SP\" unless a blank follows it)"
         << "[end-entry]";
    throw 17;
  }
  CreateOwnInput(splitCount, "SetSpeicherParams()\n");
  // Reservoirs follow the channels and abstractions: with 3 channels and 2 abstractions, i = 6 is
  // reservoir 1.
  const std::size_t r = static_cast<std::size_t>(i - ChannelCount() - counts_.abstractions);
  reservoirNumbers_[r] = number;
  SP_class& reservoir = *reservoirs_[r];
  reservoir.ReadSpeicherParams(number, description);
  // The parameters must be read before the table is built from them.
  reservoir.BuildLakeTable();
  reservoir.OpenSpeicherOutput();
  if (lakeStartSwitch_ != 0) reservoir.VolumeFromLakeGrid();
  // Comes last, so that the content spread over the lake is the one left after the optional step
  // from the grid.
  reservoir.SetLakeFromVolume(reservoir.Content()[0]);
}

// A required grid that is missing is left to RequireGrid to report; an optional one gives nullptr,
// which callers pass on as "not there". The reservoirs act on lake cells of all processes, so a
// grid that is found must be held whole on process 0.
double** routingclass::LakeGrid(const std::string& name, bool required) {
  const int slot = required ? RequireGrid(name) : FindGrid(name, true);
  if (slot == 0) return nullptr;
  RequireGridWholeOnRoot(slot, "the lakes of the routing model");
  return GridPoolArray()[slot].data;
}

// Hands every reservoir the same context and, with lakes switched on, the same set of grid
// pointers. The pointers refer to the pool's data, so changes by the reservoirs show in the grids
// themselves.
void routingclass::InitReservoirs(const SubmodelSettings& domain) {
  SpeicherContext context;
  context.log = &log_;
  context.tracers = tracers_;
  context.tracerCount = tracerCount_;
  context.subbasinCode = code_;
  context.zoneIndexByCode = zones_.zoneIndexByCode;
  context.maxZoneCode = zones_.maxZoneCode;
  context.rowColumnRange = rowColumnRange_;
  context.columns = ncols_;
  context.rows = nrows_;
  context.cellSize = cellsize_;
  context.nodata = nodata_;
  context.lakeSwitch = lakeSwitch_;
  context.inputDirectory = domain.objectSettings.inputDirectory;
  context.outputDirectory = domain.objectSettings.outputDirectory;
  context.controlFileName = controlFileName_;
  context.dtMinutes = dt_;
  // Minutes to hours: 90 becomes 1.5. The floating-point divisor keeps the fraction.
  context.minToIntEndHours = domain.minToIntEnd / 60.0;
  LakeGrids grids;
  if (lakeSwitch_ != 0) {
    grids.lakeCodes = LakeGrid("lake_codes", true);
    grids.maxPonding = LakeGrid("max_ponding_storage", true);
    // Prefers "ponding_storage"; only if it is absent is the "_top" grid asked for, and then as
    // required.
    grids.ponding = LakeGrid(FindGrid("ponding_storage", true) != 0 ? "ponding_storage" : "ponding_storage_top", true);
    grids.zones = LakeGrid("zonegrid_soilmodel", true);
    grids.elevation = LakeGrid("[elevation_model]", true);
    grids.transpiration = GridPoolArray()[RequireGrid("real_transpiration" + std::to_string(0))].data;
    // From here to the pond overflow the grids are optional, and their pointers may be null.
    grids.downExt = LakeGrid("q_downext", false);
    grids.baseflow = LakeGrid("baseflow", false);
    grids.pondTranspiration = LakeGrid("pond_transpiration", false);
    grids.pondSeepage = LakeGrid("pond_seepage", false);
    grids.pondOverflow = LakeGrid("pond_overflow", false);
    grids.precipitation = GridPoolArray()[RequireGrid("PrecOnLakes")].data;
    grids.glacierShares = lakeGlacierShares_;
    // Tracers count from 1, so element 0 stays null and the list is one longer than the number of
    // tracers.
    grids.concentrations.assign(static_cast<std::size_t>(tracerCount_) + 1, nullptr);
    for (std::int32_t k = 1; k <= tracerCount_; ++k)
      grids.concentrations[static_cast<std::size_t>(k)] =
          LakeGrid("concstor_tracer_" + std::to_string(k) + "_unsatzon_model", false);
  }
  for (std::int32_t k = 1; k <= counts_.reservoirs; ++k) {
    // The context goes in before the grids are bound; without lakes the grids are not bound at
    // all.
    reservoirs_[static_cast<std::size_t>(k)]->InitSpeicher(context);
    if (lakeSwitch_ != 0) reservoirs_[static_cast<std::size_t>(k)]->BindLakeGrids(grids);
  }
}
