// What the groundwater model writes: the step's grids, the budget of every
// step and the time series of heads around the control cell, buffered and
// appended in blocks.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridfile.h"
#include "framework/textformat.h"
#include "groundwater/gwflow.h"

namespace {

// Marks a neighbour beyond the grid's edge in the control-point series.
constexpr double kBeyondEdge = -8888.0;
// Stride of the control-point buffers: the cell's own head, the heads of its four neighbours and
// one value shared by all layers. The record size, the recording loop and the fixed list of six
// formats in the writer all rest on this number.
constexpr int kValuesPerLayer = 6;
// The buffers keep all five fields for each line. The budget file prints the minute only for steps
// below 60 minutes, and the control-point file stops at the hour.
constexpr int kDateFields = 5;  // year, month, day, hour, minute

// Column names of the budget terms, in the order of BudgetTerm.
constexpr const char* kBudgetTermNames[gwflowclass::kSummedTermCount] = {"dS",   "edge",  "fixh",  "fixq", "leak",
                                                                         "soil", "river", "solver", "pump"};
// Goes into the head as one line between the column names and the areas, so it must stay free of
// line breaks.
constexpr const char* kBudgetLegend =
    "groundwater_budget_submodel:groundwater_flow: m3 per step gained by the layer, per subbasin and the basin; "
    "dS = edge + fixh + fixq + leak + soil + river + solver + pump; dS: storage change (layer 1: what it does not "
    "hand to the soil); edge: lateral inflow across the subbasin's edge; fixh: inflow at fixed-head cells; fixq: fixed "
    "fluxes; leak: leakage from the layers above and below; soil: from the soil, negative where handed to it; "
    "river: none, the soil exchanges water with the rivers; solver: what the heads moved beyond these flows; "
    "pump (after the columns of every layer): pumped for irrigation, negative; area line: m2";

}  // namespace

// Sizes the sums, fixes the areas and lets rank 0 write the head of the file. Every process has to
// call it, since it takes part in two reductions. Without a layer it returns before sizing
// anything, and StoreBudgetLine takes empty sums as no budget at all.
void gwflowclass::SetUpBudget() {
  const int n = LayerCount();
  if (n < 1) return;
  // Zones are counted from 1; index 0 gathers the cells of no listed zone, hence one more than
  // zoneCount_.
  const int zones = zoneCount_ + 1;
  budgetSums_.assign(static_cast<std::size_t>(n) * kSummedTermCount * static_cast<std::size_t>(zones), ExactSum{});
  std::vector<ExactSum> areas(static_cast<std::size_t>(zones));
  const StepView v = MakeStepView();
  // Each process adds only the cells it owns, so a cell that two processes hold is not counted
  // twice in the reduction that follows.
  for (int r = v.firstOwn; r <= v.lastOwn; ++r)
    for (int c = 1; c <= v.ncols; ++c)
      if (v.Own(r, c)) areas[static_cast<std::size_t>(ZoneOf(v.zone[r][c]))] += v.Dx(r, c) * v.Dy(r, c);
  exchange::ReduceExactSums(areas.data(), zones, true);
  budgetAreas_.assign(static_cast<std::size_t>(zones), 0.0);
  ExactSum listed;
  // Slot 0 of the areas does not hold the unlisted cells: it takes the sum of the listed zones and
  // serves as the basin's area in the head.
  for (int z = 1; z < zones; ++z) {
    budgetAreas_[static_cast<std::size_t>(z)] = areas[static_cast<std::size_t>(z)].Value();
    listed += areas[static_cast<std::size_t>(z)];
  }
  budgetAreas_[0] = listed.Value();
  budgetFile_ = kBudgetFileName;
  ApplyDefaultPath(outputDirectory_, budgetFile_);
  // Only rank 0 touches the file, so its result travels as a number. The maximum over all
  // processes lets each of them throw the same code instead of waiting for a rank that has already
  // left.
  std::int64_t code = 0;
  if (exchange::Rank() == 0) {
    // Columns per layer: each subbasin's terms, then the basin's; then the
    // pumping of every layer, subbasin and the basin.
    const std::int64_t values = static_cast<std::int64_t>(n) * kSummedTermCount * zones;
    // Lines that fit into the buffer, but at least one however wide a line is. With 2 layers, 9
    // terms and 3 subbasins there are 4 zones, 72 values and 8 * (72 + 5) = 616 bytes per line.
    budgetCapacity_ = std::max<std::int64_t>(1, kControlPointBufferBytes / (8 * (values + kDateFields)));
    budgetCount_ = 0;
    budgetDates_.assign(static_cast<std::size_t>(budgetCapacity_) * kDateFields, 0);
    budgetValues_.assign(static_cast<std::size_t>(budgetCapacity_ * values), 0.0);
    // AppendBudgetLines repeats this test to decide on the minute column; both must agree or the
    // values shift against their names.
    const bool minutes = timeStep_ < 60.0;
    std::string names = minutes ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
    std::string area = minutes ? "--\t--\t--\t--\t--" : "--\t--\t--\t--";
    // Appends one group of terms, running over layer, then zone, then term. Names and areas grow
    // in the same loop, so every name has an area below it. StoreBudgetLine fills its line in this
    // same order, and a change here needs the same change there.
    auto columns = [&](int first, int last) {
      for (int l = 1; l <= n; ++l)
        for (int z = 1; z <= zones; ++z) {
          const bool basin = z == zones;
          const std::string zone = basin ? "basin" : std::to_string(static_cast<long long>(zoneTable_[z].code));
          for (int term = first; term < last; ++term) {
            AppendFormat(names, "\tL%d_%s_%s[m3]", l, zone.c_str(), kBudgetTermNames[term]);
            AppendFormat(area, "\t%.10g", budgetAreas_[basin ? 0 : static_cast<std::size_t>(z)]);
          }
        }
    };
    // Two passes, so that the appended terms stand behind the columns of the last layer instead of
    // inside each layer's block.
    columns(0, kBudgetTermCount);
    columns(kBudgetTermCount, kSummedTermCount);
    const std::string head = names + "\n" + kBudgetLegend + "\n" + area + "\n";
    // Mode "w" drops the file of an earlier run; later blocks are appended behind this head.
    CFile file(std::fopen(budgetFile_.c_str(), "w"));
    bool written = file != nullptr && std::fputs(head.c_str(), file.get()) >= 0;
    // Buffered text may reach the disk only on closing, so a full disk can show up here although
    // fputs succeeded.
    if (file && std::fclose(file.release()) != 0) written = false;
    if (!written) code = 62;
  }
  exchange::ReduceToAll(&code, 1, exchange::Reduction::kMax);
  if (code != 0) {
    log_ << "FATAL: error opening file for the groundwater budget " << budgetFile_
         << "\n-> check disk space or user rights\n" << "[end-entry]";
    throw static_cast<int>(code);
  }
}

// Sets the sums to zero but keeps their size, because an empty vector would switch the budget off.
void gwflowclass::ClearBudgetSums() {
  std::fill(budgetSums_.begin(), budgetSums_.end(), ExactSum{});
}

// Hands out zeroed sums laid out by thread, then part, then zone, the order in which
// CollectBudgetSums walks them. The buffer grows but never shrinks, and only the part asked for is
// cleared. The pointer holds until a later call has to enlarge the buffer.
ExactSum* gwflowclass::BudgetThreadSums(int threads) {
  const std::size_t size = static_cast<std::size_t>(threads) * kBalancePartCount * static_cast<std::size_t>(zoneCount_ + 1);
  if (budgetThreadSums_.size() < size) budgetThreadSums_.resize(size);
  std::fill(budgetThreadSums_.begin(), budgetThreadSums_.begin() + static_cast<std::ptrdiff_t>(size), ExactSum{});
  return budgetThreadSums_.data();
}

// Adds the sums of all threads to those of layer l. The pointer simply moves on by one per zone,
// so the number of threads must be the one given to BudgetThreadSums.
void gwflowclass::CollectBudgetSums(int l, int threads, const ExactSum* sums) {
  const int zones = zoneCount_ + 1;
  for (int t = 0; t < threads; ++t)
    for (int part = 0; part < kBalancePartCount; ++part)
      for (int z = 0; z < zones; ++z, ++sums) {
        // The first parts are budget terms themselves and keep their index.
        if (part < kSummedTermCount) {
          BudgetSum(l, part, z) += *sums;
          continue;
        }
        // The remaining parts are stored water that stands for a storage change and its cause at
        // once. Booking the amount under both keeps dS equal to the sum of its terms: 3 m3 in
        // kStoredAtFree raise dS by 3 and the solver term by 3.
        const int term = part == kStoredAtFree ? kSolverInflow
                         : part == kStoredAtFixedHead ? kFixedHeadInflow
                                                      : kSoilInflow;
        BudgetSum(l, kStorageChange, z) += *sums;
        BudgetSum(l, term, z) += *sums;
      }
}

// Closes the budget of one step: joins the sums of all processes, puts them as one line into the
// buffer of rank 0 and clears them for the next step.
void gwflowclass::StoreBudgetLine() {
  if (budgetSums_.empty()) return;
  // Has to stand before the test of the rank, as every process takes part; the joined sums are
  // read on rank 0 alone.
  exchange::ReduceExactSums(budgetSums_.data(), static_cast<int>(budgetSums_.size()), false);
  if (exchange::Rank() == 0) {
    const int n = LayerCount(), zones = zoneCount_ + 1;
    std::int64_t* date = &budgetDates_[static_cast<std::size_t>(budgetCount_) * kDateFields];
    date[0] = currentDate_.year;
    date[1] = currentDate_.month;
    date[2] = currentDate_.day;
    date[3] = currentDate_.hour;
    date[4] = currentDate_.minute;
    const std::size_t values = static_cast<std::size_t>(n) * kSummedTermCount * static_cast<std::size_t>(zones);
    double* line = &budgetValues_[static_cast<std::size_t>(budgetCount_) * values];
    // The groups of terms, then the appended ones, as the head names them.
    for (const auto& [first, last] : {std::pair{0, static_cast<int>(kBudgetTermCount)},
                                     std::pair{static_cast<int>(kBudgetTermCount), static_cast<int>(kSummedTermCount)}}) {
      // Columns one zone takes in this group. With a width of 8 and 3 zones, term 3 of subbasin 2
      // lands at (2 - 1) * 8 + 3 = 11, the basin starts at 16 and the next layer at 24.
      const std::size_t width = static_cast<std::size_t>(last - first);
      for (int l = 1; l <= n; ++l) {
        // The basin column takes the cells of no listed zone too.
        double* basin = line + static_cast<std::size_t>(zones - 1) * width;
        for (int term = first; term < last; ++term) {
          const std::size_t k = static_cast<std::size_t>(term - first);
          // Starts with the unlisted cells and adds the zones before converting to double, so the
          // basin is not a sum of already rounded columns.
          ExactSum whole = BudgetSum(l, term, 0);
          for (int z = 1; z < zones; ++z) {
            line[static_cast<std::size_t>(z - 1) * width + k] = BudgetSum(l, term, z).Value() + 0.0;
            whole += BudgetSum(l, term, z);
          }
          basin[k] = whole.Value() + 0.0;  // + 0.0: no negative zero
        }
        line += static_cast<std::size_t>(zones) * width;
      }
    }
    // Emptying the buffer as soon as it is full keeps the index of the next line below the
    // capacity.
    if (++budgetCount_ >= budgetCapacity_) AppendBudgetLines();
  }
  // Runs on every rank, or the others would carry their share of this step into the next one.
  ClearBudgetSums();
}

// Lines are counted on rank 0 only, so FlushOutputs may call this on every process. The block is
// put together in memory and written with a single call.
void gwflowclass::AppendBudgetLines() {
  if (budgetCount_ < 1) return;
  const SigintIgnored quiet;  // a Ctrl-C must not cut a line in half
  const bool minutes = timeStep_ < 60.0;
  const std::size_t values =
      static_cast<std::size_t>(LayerCount()) * kSummedTermCount * static_cast<std::size_t>(zoneCount_ + 1);
  std::string text;
  for (std::int64_t k = 0; k < budgetCount_; ++k) {
    const std::int64_t* date = &budgetDates_[static_cast<std::size_t>(k) * kDateFields];
    AppendFormat(text, "%2lld\t%2lld\t%2lld\t%2lld", static_cast<long long>(date[0]), static_cast<long long>(date[1]),
                 static_cast<long long>(date[2]), static_cast<long long>(date[3]));
    if (minutes) AppendFormat(text, "\t%2lld", static_cast<long long>(date[4]));
    const double* line = &budgetValues_[static_cast<std::size_t>(k) * values];
    for (std::size_t i = 0; i < values; ++i) AppendFormat(text, "\t%.12g", line[i]);
    text += '\n';
  }
  // Reset before the file is opened: if writing fails and throws, a later flush does not append
  // the same lines again.
  budgetCount_ = 0;
  log_ << "write " << budgetFile_ << "[end-entry]";
  CFile file(std::fopen(budgetFile_.c_str(), "a"));
  if (!file) {
    log_ << "FATAL: error opening file " << budgetFile_ << "[end-entry]";
    throw 65;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  if (std::fclose(file.release()) != 0) written = false;
  if (!written) WriteError(budgetFile_, 65);
}

// Settles whether there is a control point and which process records it, then writes the head of
// its file. A row or column of 0 means that no series is wanted. Otherwise all processes must call
// it together because of the reductions.
void gwflowclass::CreateControlPointFile() {
  if (controlRow_ < 1 || controlColumn_ < 1) return;
  const int r = controlRow_, c = controlColumn_;
  // No process owns a cell outside the domain: writing it in one-process
  // runs only would make the files depend on the division.
  const int outside = r >= firstOwnRow_ && r <= lastOwnRow_ && !(domainZoneGrid_[r][c] > nodata_) ? 1 : 0;
  std::int64_t anyOutside = outside;
  exchange::ReduceToAll(&anyOutside, 1, exchange::Reduction::kMax);
  if (anyOutside != 0) {
    log_ << "WARNING: in modul " << moduleName_ << ": the control point (" << r << ", " << c
         << ") lies outside the model domain; no control point file is written" << "[end-entry]";
    // Cleared on every process, so that later calls find no control point either.
    controlRow_ = controlColumn_ = 0;
    return;
  }
  double** const regions = processRegionGrid_;
  // Exactly the owned rows decide when there is no region grid; with one, the cell must also carry
  // this process's number.
  controlPointOwner_ = r >= firstOwnRow_ && r <= lastOwnRow_ &&
                       (regions == nullptr || static_cast<int>(regions[r][c]) == processNumber_);
  const int n = LayerCount();
  std::int64_t code = 0;
  if (controlPointOwner_) {
    // Two layers give (6 * 2 + 1) * 8 + 40 = 144 bytes. A record larger than the whole buffer
    // still gets room for one.
    const std::int64_t recordBytes = (kValuesPerLayer * static_cast<std::int64_t>(n) + 1) * 8 + 40;
    controlPointCapacity_ = recordBytes > kControlPointBufferBytes ? 1 : kControlPointBufferBytes / recordBytes;
    controlPointDates_.assign(static_cast<std::size_t>(controlPointCapacity_) * kDateFields, 0);
    controlPointValues_.assign(static_cast<std::size_t>(controlPointCapacity_) * kValuesPerLayer * n, 0.0);
    controlPointCount_ = 0;
    CFile file(std::fopen(controlPointFile_.c_str(), "w"));
    bool written = file != nullptr && std::fprintf(file.get(), "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", r, c) > 0;
    for (int l = 1; written && l <= n; ++l)
      written = std::fprintf(file.get(), "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t",
                             l, l, l, l, l, l) > 0;
    written = written && std::fputs("\n", file.get()) >= 0;
    if (file && std::fclose(file.release()) != 0) written = false;
    if (!written) code = 62;
  }
  // Every process ends the set-up together when the file cannot be made.
  exchange::ReduceToAll(&code, 1, exchange::Reduction::kMax);
  if (code != 0) {
    log_ << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
         << "[end-entry]";
    throw static_cast<int>(code);
  }
}

// Stores the heads around the control cell for the current date; processes that do not own the
// cell leave at once. A neighbour row is read from the local grid even if another process owns it,
// so its heads must be up to date here.
void gwflowclass::RecordControlPointFluxes() {
  if (!controlPointOwner_ || controlPointCapacity_ < 1) return;
  const int r = controlRow_, c = controlColumn_, n = LayerCount();
  const std::size_t k = static_cast<std::size_t>(controlPointCount_);
  std::int64_t* date = &controlPointDates_[k * kDateFields];
  date[0] = currentDate_.year;
  date[1] = currentDate_.month;
  date[2] = currentDate_.day;
  date[3] = currentDate_.hour;
  date[4] = currentDate_.minute;
  double** const baseflow = Grid(baseflowSlot_);
  const double down = c == 1 ? 0.0 : baseflow[r][c - 1];
  double* values = &controlPointValues_[k * kValuesPerLayer * static_cast<std::size_t>(n)];
  for (int l = 1; l <= n; ++l, values += kValuesPerLayer) {
    double** const h = layers_[l].heads.rows;
    values[0] = h[r][c];
    // The edge is tested before the neighbour is read, which keeps the index inside the grid. The
    // order is row above, column to the right, row below, column to the left.
    values[1] = r == 1 ? kBeyondEdge : h[r - 1][c];
    values[2] = c == ncols_ ? kBeyondEdge : h[r][c + 1];
    values[3] = r == nrows_ ? kBeyondEdge : h[r + 1][c];
    values[4] = c == 1 ? kBeyondEdge : h[r][c - 1];
    values[5] = down;
  }
  if (++controlPointCount_ >= controlPointCapacity_)
    FlushControlPointFluxes(nullptr, controlPointFile_, controlPointCount_, controlPointDates_,
                            controlPointValues_);
}

// An empty buffer leaves the file untouched, so it can be called at any time. The file handle is
// not used; the writer opens the file by name.
void gwflowclass::FlushControlPointFluxes(std::FILE* /*file*/, const std::string& name, std::int64_t& count,
                                          std::vector<std::int64_t>& dates, std::vector<double>& values) {
  if (count > 0) AppendControlPointFluxes(name, count, dates, values);
}

// Appends the buffered records, one line each, with the layers side by side. The count is a
// reference to the caller's and returns to 0 only after a successful write, which frees the
// buffer.
void gwflowclass::AppendControlPointFluxes(const std::string& name, std::int64_t& count,
                                           std::vector<std::int64_t>& dates, std::vector<double>& values) {
  const SigintIgnored quiet;  // a Ctrl-C must not cut a record in half
  const int n = LayerCount();
  // Leaves the log entry open for the byte count at the end; each path that fails must close it
  // first, or its message would run into this one.
  log_ << "write " << name;
  CFile file(std::fopen(name.c_str(), "a+"));
  if (!file) {
    log_ << "[end-entry]";
    log_ << "FATAL: error opening file " << name << "[end-entry]";
    throw 65;
  }
  bool written = true;
  for (std::int64_t k = 0; written && k < count; ++k) {
    const std::int64_t* date = &dates[static_cast<std::size_t>(k) * kDateFields];
    written = std::fprintf(file.get(), "%lld\t%lld\t%lld\t%lld", static_cast<long long>(date[0]),
                           static_cast<long long>(date[1]), static_cast<long long>(date[2]),
                           static_cast<long long>(date[3])) > 0;
    const double* v = &values[static_cast<std::size_t>(k) * kValuesPerLayer * static_cast<std::size_t>(n)];
    for (int l = 0; written && l < n; ++l, v += kValuesPerLayer)
      written = std::fprintf(file.get(), "\t%g\t%g\t%g\t%g\t%g\t%g", v[0], v[1], v[2], v[3], v[4], v[5]) > 0;
    written = written && std::fputs("\n", file.get()) >= 0;
  }
  if (std::fclose(file.release()) != 0) written = false;
  if (!written) {
    log_ << "[end-entry]";
    WriteError(name, 65);
  }
  // Bytes of dates and values: 10 records of 2 layers make (12 + 5) * 10 * 8 = 1360.
  log_ << "(" << static_cast<long long>((kValuesPerLayer * static_cast<std::int64_t>(n) + 5) * count * 8) << " of "
       << static_cast<long long>(kControlPointBufferBytes) << " buffer-bytes)" << "[end-entry]";
  count = 0;
}

// Ends a step on every process: budget first, then the grids of each layer, then those of the
// tracers. The arguments are not used; the date comes from currentDate_.
void gwflowclass::EndStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int32_t) {
  if (moduleOn_ == 0) return;
  StoreBudgetLine();
  // Every process writes in the same order: the outputs are collective.
  // "baseflow" is the soil's grid, written by the soil once per step.
  for (int l = 1; l <= LayerCount(); ++l) {
    const Layer& layer = layers_[l];
    for (int slot : {layer.heads.slot, layer.oldHeads.slot, layer.grids[kFlowX].slot, layer.grids[kFlowY].slot,
                     layer.grids[kBalance].slot})
      WriteGridOutputs(slot, 1, 0);
  }
  const ModelDate& d = currentDate_;
  for (int l = 1; l <= LayerCount(); ++l)
    for (int t = 1; CarriesTracers() && t <= tracerCount_; ++t) {
      ModuleTracer& layer = LayerTracer(t, l);
      WriteGridOutputs(layer.storageSlot, 1, 0);
      // Statistics are optional for each tracer layer, so the pointer may be null.
      if (layer.statistics) layer.statistics->StoreLine(d.year, d.month, d.day, d.hour, d.minute, 1);
    }
}

// Writes what is left in partly filled buffers. Lines are otherwise appended only when a block is
// full, so those since the last full block would be missing without this call.
void gwflowclass::FlushOutputs() {
  if (moduleOn_ == 0) return;
  for (ModuleTracer& tracer : tracerTable_)
    for (ModuleTracer& layer : tracer.layers)
      if (layer.statistics) layer.statistics->WriteLines();
  AppendBudgetLines();
  if (controlRow_ >= 1)
    FlushControlPointFluxes(nullptr, controlPointFile_, controlPointCount_, controlPointDates_, controlPointValues_);
}
