#pragma once
// `gwflowclass`: the multi-layer groundwater flow model. Section
// "[groundwater_flow]", with "[groundwater_tuning]" and "[lake_model]". Per
// aquifer layer it carries a head grid and moves water between neighbouring
// cells (transmissivity) and between stacked layers (leakage), coupled with
// the unsaturated zone through pool grids: layer 1's head comes from the
// soil's "groundwater_distance", its storage change goes into "baseflow".
// Per step, layer and subbasin it writes the budget of the groundwater to
// "groundwater_budget.txt" in the output directory.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/bufferedrows.h"
#include "framework/cellloop.h"
#include "framework/exactsum.h"
#include "framework/teilmod.h"
#include "framework/zonerecord.h"
#include "unsatzone/groundwaterexchange.h"
#include "unsatzone/riverflow.h"


class gwflowclass : public teilmodellklasse, public BufferedRows {
 public:
  // zones: the soil model's subbasin table, in place of the domain's.
  // Failures go to error: a thrown code, or 103 for anything else.
  gwflowclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
              std::int32_t registryCapacity, const std::string& sectionName,
              std::int32_t subStepCount, const ZoneTableView& zones,
              const SubmodelSettings& settings);
  ~gwflowclass() override;

  void Release() override;
  // Also sets the tracers' decay to the new sub-step length.
  void SetSubStepCount(std::int32_t count) override;
  // Per tracer and aquifer layer a concentration grid and a zone table, and
  // per tracer the work grid of the mixing. Throws the code of a failure
  // (12 pool full, 1 statistics table, the grid reader's codes, 81 memory)
  // and sets err to it; ReleaseTracerGrids frees what was made by then.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;

  // Own operations, in this order.
  // Reads and checks the lake settings of the section; throws the code.
  virtual void InitLakes(const std::string& section);
  virtual void ComputeTransmissivities();
  // Appends the buffered budget lines and control-point records when there
  // are any. The file argument is not used: every append opens the file.
  void WriteBufferedRows() override {
    AppendBudgetLines();
    FlushControlPointFluxes(nullptr, controlPointFile_, controlPointCount_, controlPointDates_, controlPointValues_);
  }
  virtual void FlushControlPointFluxes(std::FILE* file, const std::string& name, std::int64_t& count,
                                       std::vector<std::int64_t>& dates, std::vector<double>& values);
  virtual void ComputeFlows();
  // One sweep over the layer; returns the largest change (m).
  virtual double SorSweep(int layer);
  virtual double LineSweep(int layer);
  // Cells whose head turned round by more than maxerror_allowed.
  virtual double CountOscillations(double** heads, double** oldHeads, double** headsBefore);
  virtual void BeginStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                         std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void SolveHeads(std::int64_t minute, std::int64_t hour, std::int64_t day,
                          std::int64_t month, std::int64_t year, std::int32_t subStep);
  // The step's grid outputs; the date arguments are not used.
  virtual void EndStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                       std::int64_t month, std::int64_t year, std::int32_t subStep);
  // The unsaturated zone's Qg, [tracer 0..T][subbasin 1..S]; kept, not used.
  virtual void SetQgArrays(double** qg);
  // Kept, not used: the model exchanges no water with the rivers.
  virtual void SetRiverflowTable(riverflow_table* table);
  // What the soil made of the last hand-over (the unsaturated zone's, not
  // owned); null: the hand-over is booked as handed.
  void SetSoilExchange(SoilGroundwaterExchange* exchange) {
    if (moduleOn_ != 0) soilExchange_ = exchange;
  }
  // Writes the buffered statistics, budget lines and control-point records.
  virtual void FlushOutputs();

  // The terms of the groundwater budget, m3 gained by a layer in a step:
  // storage change = the sum of the others.
  enum BudgetTerm : int {
    kStorageChange,  // heads times storage; layer 1 keeps what it does not hand to the soil
    kEdgeInflow,     // lateral, across the subbasin's edge
    kFixedHeadInflow,  // what fixed-head cells take in beyond their flows
    kFixedFluxInflow,  // "gw_boundary_fix_q_" on free cells
    kLeakageInflow,  // from the layers above and below
    kSoilInflow,     // layer 1: from the soil, negative when handed to it
    kRiverInflow,    // none: the soil exchanges water with the rivers
    kSolverInflow,   // what the heads moved beyond these flows on free cells
    kBudgetTermCount,  // the terms of each group of columns, one group per layer and subbasin
    // Layer 1: pumped from the soil column for irrigation, negative. One
    // column per layer and subbasin after the groups of every layer, so
    // that the groups stand where scripts read them.
    kPumpInflow = kBudgetTermCount,
    kSummedTermCount
  };
  static constexpr const char* kBudgetFileName = "groundwater_budget.txt";

  // Bytes of control-point records buffered before the file is appended.
  static constexpr std::int64_t kControlPointBufferBytes = 2097152;

  // The per-layer grids this model registers, in table order after the
  // heads and old heads (which come first for all layers).
  enum LayerGridId : int {
    kHeadOldOld,     // "gw_head_old_old_<l>": start heads of the sub-step before, m
    kHeadPrevIter,   // same short name: iterate before the last update, m
    kTransmissivityX,  // m2/s, face to the east
    kTransmissivityY,  // m2/s, face to the south
    kFlowX,          // m2/s, positive eastwards
    kFlowY,          // m2/s, positive southwards
    kBalance,        // "gw_balance<l>", mm per sub-step
    kLeakage,        // to the layer above, m/s
    kUpperLimit,     // "aquifer_upper_limit<l>", m
    kLayerGridCount
  };
  // The input grids of a layer, by pool slot.
  enum InputId : int {
    kThickness,       // "aquifer_thickness_", m
    kConductivityX,   // "gw_k_x_", m/s
    kConductivityY,   // "gw_k_y_", m/s
    kStorageCoeff,    // "gw_storage_coeff_", dimensionless; the soil rewrites layer 1's
    kFixedHead,       // "gw_boundary_fix_h_", m; nodata: free
    kFixedFlux,       // "gw_boundary_fix_q_", m/s; nodata: none
    kKolmation,       // "gw_kolmation_" (layers 1..n-1), 1/s
    kInputCount
  };

 protected:
  // An override of LineSweep is called for every iteration; the built-in
  // sweeps of a layer run in one parallel region when no other process
  // shares the rows. A derived class that keeps the built-in LineSweep may
  // say so here.
  bool keepsBuiltInLineSweep_ = false;
  // The same for ComputeTransmissivities, ComputeFlows and ComputeBalances:
  // the built-in transmissivities run in the region of the sub-step's start
  // when no other process shares the rows, the flows and balances in one
  // region when no tracer mixes.
  bool keepsBuiltInPasses_ = false;
  bool BuiltInPasses() const { return keepsBuiltInPasses_ || typeid(*this) == typeid(gwflowclass); }
  // A grid of this model with the rows it was allocated with and its slot
  // (0 until it is registered).
  struct OwnGrid {
    double** rows = nullptr;
    int firstRow = 0;
    int lastRow = -1;
    int slot = 0;
  };
  struct Layer {
    std::string headsFile, flowXFile, flowYFile, balanceFile, oldHeadsFile;
    std::int32_t headsCode = 0, flowXCode = 0, flowYCode = 0, balanceCode = 0;
    OwnGrid heads, oldHeads;
    OwnGrid grids[kLayerGridCount];
    int inputSlots[kInputCount] = {};
    // 1 where a domain cell misses a thickness, conductivity, storage
    // coefficient or upper limit: the solver leaves it out. Held rows,
    // (r - firstRow) * (ncols + 1) + c.
    std::vector<unsigned char> missingInput;
    // CellBits of the own rows and the rows beside them for the sub-step,
    // r * (ncols + 2) + c; 0 elsewhere.
    std::vector<unsigned char> cellBits;
  };
  // What the cell loops of a sub-step ask of a cell of a layer, found once:
  // the domain, the own cells, the comparisons of the glacier fraction as
  // Glacier gives it (a NaN fraction has none of them) and fixed heads. A
  // cell outside the domain has none.
  enum CellBit : unsigned char {
    kInDomainCell = 1,
    kOwnCell = 2,
    kShareBelowOne = 4,
    kShareAtLeastOne = 8,
    kShareAboveZero = 16,
    kShareZero = 32,
    kFixedHeadCell = 64,
    kModelCellSize = 128  // Dx and Dy are the model's cell size
  };

  // Construction (gwflow.cpp, gwflow_settings.cpp, gwflow_grids.cpp).
  void Construct();
  void ReadSection();
  void ReadPondFlag();
  void ReadLayerNames(std::int32_t layerCount);
  void CloseControlFile(const char* failureText);
  void ReadTuningSection();
  void LookUpGrids();
  void SetLayerOneThickness();
  void ChooseFrozenSoilAndSurfaceStorage();
  // The slots of every grid, in registration order; code 12 when the pool
  // has too few free slots.
  std::vector<int> ChooseSlots(std::size_t count);
  void RegisterLayerGrid(OwnGrid& grid, int slot, const std::string& fileName,
                         const std::string& shortName, std::int32_t writeCode);
  void SetUpHeads(const std::vector<int>& slots);
  void SetUpLayerGrids(const std::vector<int>& slots);
  void MarkMissingInputs();
  void CreateControlPointFile();
  void FreeGrids(bool releaseSlots);

  // The step (gwflow_solve.cpp, gwflow_sweep.cpp). What every cell loop of
  // a sub-step needs, as plain values for OpenMP.
  struct StepView {
    int firstOwn = 0, lastOwn = -1, ncols = 0, nrows = 0, self = 0;
    double nodata = 0.0;
    double** zone = nullptr;
    double** regions = nullptr;
    double** glacier = nullptr;  // fraction, clamped to 0..1; null: none
    double** cellSizeX = nullptr;  // m; null: the model cell size
    double** cellSizeY = nullptr;
    double cellsize = 0.0;  // m
    double dt = 0.0;        // s, one sub-step
    bool zoneBarriers = false;  // module switch 3: no flow between zones
    bool InDomain(int r, int c) const { return zone[r][c] > nodata; }
    bool Own(int r, int c) const { return IsOwnBasinCell(zone, nodata, regions, self, r, c); }
    bool SameZone(int r, int c, int r2, int c2) const { return !zoneBarriers || zone[r][c] == zone[r2][c2]; }
    double Dx(int r, int c) const { return cellSizeX != nullptr ? cellSizeX[r][c] : cellsize; }
    double Dy(int r, int c) const { return cellSizeY != nullptr ? cellSizeY[r][c] : cellsize; }
  };
  // The grids of one layer for a sub-step.
  struct LayerView {
    double **h = nullptr, **hOld = nullptr, **headOldOld = nullptr, **headPrevIter = nullptr;
    double **tx = nullptr, **ty = nullptr, **fx = nullptr, **fy = nullptr;
    double **balance = nullptr, **leak = nullptr, **top = nullptr;
    double **thickness = nullptr, **kx = nullptr, **ky = nullptr, **storage = nullptr;
    double **fixedHead = nullptr, **fixedFlux = nullptr, **kolmation = nullptr;
    const unsigned char* missing = nullptr;
    const unsigned char* bits = nullptr;  // CellBits, set by StartSubStep
    int ncols = 0;
    unsigned char Bits(int r, int c) const { return bits[static_cast<std::size_t>(r) * (ncols + 2) + c]; }
    // v.Dx and v.Dy without a look-up where the cell has the model's size.
    double Dx(const StepView& v, int r, int c) const { return (Bits(r, c) & kModelCellSize) != 0 ? v.cellsize : v.Dx(r, c); }
    double Dy(const StepView& v, int r, int c) const { return (Bits(r, c) & kModelCellSize) != 0 ? v.cellsize : v.Dy(r, c); }
    // The glacier fraction, 1 where the cell misses an input of the layer.
    double Glacier(const StepView& v, int r, int c) const {
      const unsigned char mark = missing[static_cast<std::size_t>(r) * (ncols + 1) + c];
      return GlacierShare(mark, v.glacier != nullptr ? v.glacier[r] : nullptr, c);
    }
    // The same from the cell's missing mark and its row of the glacier grid.
    static double GlacierShare(unsigned char missingMark, const double* glacierRow, int c) {
      if (missingMark != 0) return 1.0;
      return glacierRow != nullptr ? std::clamp(glacierRow[c], 0.0, 1.0) : 0.0;
    }
    bool Active(const StepView& v, int r, int c) const { return v.Own(r, c) && Glacier(v, r, c) < 1.0; }
    // The same from the CellBits.
    bool Active(int r, int c) const { return (Bits(r, c) & (kOwnCell | kShareBelowOne)) == (kOwnCell | kShareBelowOne); }
    // Water moved into an active cell over the sub-step (m3), per face and
    // from the layers above and below (leakage grids of layer l-1 and l, null
    // where there is no such layer). Nothing crosses the grid edge, a face
    // to a cell outside the domain or a face whose flow is nodata.
    struct Inflows {
      double north = 0.0, east = 0.0, south = 0.0, west = 0.0, up = 0.0, down = 0.0;
      double Sum() const { return north + east + south + west + up + down; }
    };
    // northFlows: the row r - 1 of fy where not null. fromNorth and
    // fromWest: what the cell to the north (west) took in over the shared
    // face, where both cells have the same size, or 0 where not known.
    __attribute__((always_inline)) Inflows CellInflows(const StepView& v, double** leakAbove, double** leakBelow, int r,
                                                       int c, const double* northFlows = nullptr,
                                                       double fromNorth = 0.0, double fromWest = 0.0) const {
      Inflows in;
      const double dx = v.Dx(r, c), dy = v.Dy(r, c), dt = v.dt, here = h[r][c];
      // A face's volume seen from the other side is its exact negative
      // (every operation rounds alike with the sign flipped), except a zero
      // of equal heads, +0 on both sides, and a NaN: those are made anew.
      if (std::fabs(fromNorth) > 0.0)
        in.north = -fromNorth;
      else if (r > 1 && v.InDomain(r - 1, c) && (northFlows != nullptr ? northFlows[c] : fy[r - 1][c]) > v.nodata)
        in.north = (h[r - 1][c] - here) / dy * ty[r - 1][c] * dx * dt;
      if (c < v.ncols && v.InDomain(r, c + 1) && fx[r][c] > v.nodata) in.east = (h[r][c + 1] - here) / dx * tx[r][c] * dy * dt;
      if (r < v.nrows && v.InDomain(r + 1, c) && fy[r][c] > v.nodata) in.south = (h[r + 1][c] - here) / dy * ty[r][c] * dx * dt;
      if (std::fabs(fromWest) > 0.0)
        in.west = -fromWest;
      else if (c > 1 && v.InDomain(r, c - 1) && fx[r][c - 1] > v.nodata)
        in.west = (h[r][c - 1] - here) / dx * tx[r][c - 1] * dy * dt;
      if (leakAbove != nullptr) in.up = -leakAbove[r][c] * (dx * dy) * dt;
      if (leakBelow != nullptr) in.down = leakBelow[r][c] * (dx * dy) * dt;
      return in;
    }
  };
  // The tracers of one layer in the balance loop: the layer's concentration
  // grids and those of the layers above and below (per tracer from 0), the
  // work grids, and where each active cell's mixed mass and volume go for
  // the zone sums after the loop.
  struct TracerMixing {
    std::vector<double**> storage, above, below, work;
    double** storageOne = nullptr;  // layer 1's storage coefficient
    double** leakAbove = nullptr;   // null in layer 1
    double** leakBelow = nullptr;   // null in the lowest layer
    double* mass = nullptr;         // per tracer and own cell
    double* volume = nullptr;       // m3, per own cell
    std::size_t cells = 0;
    int firstRow = 0, ncols = 0;
    std::size_t Cell(int r, int c) const { return static_cast<std::size_t>(r - firstRow) * (ncols + 1) + c; }
    void Outside(double nodata, int r, int c) const {
      for (double** grid : storage) grid[r][c] = nodata;
    }
    // A cell the water does not reach keeps its concentration.
    void Keep(int r, int c) const {
      for (std::size_t t = 0; t < storage.size(); ++t) work[t][r][c] = storage[t][r][c];
    }
    // Upwind mixing: the water stored at the start of the sub-step at the
    // cell's concentration, each volume that comes in at the concentration
    // of the cell it comes from, each that leaves at the cell's own.
    void Mix(const StepView& v, const LayerView& g, const LayerView::Inflows& in, int r, int c) const {
      const double area = v.Dx(r, c) * v.Dy(r, c);
      const double stored =
          storageOne[r][c] * area * std::max(0.0, g.thickness[r][c] + std::min(0.0, g.hOld[r][c] - g.top[r][c]));
      const double total = stored + in.Sum();
      const std::size_t cell = Cell(r, c);
      volume[cell] = total;
      for (std::size_t t = 0; t < storage.size(); ++t) {
        double** const conc = storage[t];
        const double own = conc[r][c];
        double z = stored * own;
        // A face volume is 0 unless the neighbour lies in the domain.
        if (in.north != 0.0) z += in.north * (g.fy[r - 1][c] > 0.0 ? conc[r - 1][c] : own);
        if (in.east != 0.0) z += in.east * (g.fx[r][c] > 0.0 ? own : conc[r][c + 1]);
        if (in.south != 0.0) z += in.south * (g.fy[r][c] > 0.0 ? own : conc[r + 1][c]);
        if (in.west != 0.0) z += in.west * (g.fx[r][c - 1] > 0.0 ? conc[r][c - 1] : own);
        if (leakAbove != nullptr) z += in.up * (leakAbove[r][c] < 0.0 ? above[t][r][c] : own);
        if (leakBelow != nullptr) z += in.down * (leakBelow[r][c] < 0.0 ? own : below[t][r][c]);
        mass[t * cells + cell] = z;
        work[t][r][c] = total > 0.0 ? z / total : 0.0;
      }
    }
  };
  StepView MakeStepView() const;
  LayerView MakeLayerView(int l) const;
  // Sets the CellBits of every layer, the leakage and the starting heads;
  // with transmissivities, also what ComputeTransmissivities sets, in the
  // same region (one process only: no halo rows to exchange in between).
  void StartSubStep(const StepView& v, bool transmissivities = false);
  // Own basin cells of each own row, from the first: the work by which the
  // passes of a step share the rows out among the threads. Counted once;
  // the division does not move during a run.
  const std::vector<std::int64_t>& OwnRowWork(const StepView& v);
  // The first row of each of at most threads blocks of rows first..last
  // with about equal work, and last + 1 after them. A pass whose cells read
  // and write only themselves, or add to exact sums, gives the same result
  // whatever the blocks; equal rows per thread would leave the threads of
  // the basin's wide rows working while the others wait.
  std::vector<int> WorkBlocks(const StepView& v, int first, int last, int threads);
  // The transmissivities of one row of a layer (frozen: layer 1's frozen
  // depth, else null); belowBits and belowHeads, where not null, stand for
  // the CellBits and heads of row r + 1.
  static void TransmissivityRow(const StepView& v, const LayerView& g, double** frozen, double scaling, int r,
                                const unsigned char* belowBits = nullptr, const double* belowHeads = nullptr);
  void IterateLayer(int l);
  void SorHalf(int l, int parity, std::vector<double>& rowChange, std::vector<double>& rowFactorSum,
               std::vector<std::int64_t>& rowFactorCount);
  // One cell of a row's line-implicit system, made by the process that owns
  // the cell and sent as it is to the others sharing the row.
  struct LineCell {
    double member = 0.0;    // 1: solved in a run
    double sameZoneWest = 0.0;  // 1: may continue a run of the west cell
    double lower = 0.0, diagonal = 0.0, upper = 0.0, rhs = 0.0;
  };
  static_assert(sizeof(LineCell) == 6 * sizeof(double), "sent as doubles");
  // An own row that cells of other processes share, with those processes.
  struct SharedRow {
    int row = 0;
    std::vector<int> partners;
  };
  // The line-implicit pass over the rows of one parity: they read only rows
  // of the other, so a half is the same whatever the threads and division.
  void LineHalf(int l, int parity, std::vector<double>& rowChange);
  // Every line-implicit iteration of layer l in one parallel region; sets
  // the iteration count and the largest change of the last iteration.
  void LineSweepsInOneRegion(int l);
  // Leakage into layer l from the layers above and below (m/s).
  struct LeakSource {
    double** above = nullptr;  // null in layer 1
    double** below = nullptr;  // null in the lowest layer
    double At(int r, int c) const {
      return (below != nullptr ? below[r][c] : 0.0) - (above != nullptr ? above[r][c] : 0.0);
    }
  };
  LeakSource LayerLeakSource(int l) const;
  // What of a run cell's system row stays while a layer iterates: all but
  // the north and south heads that are not fixed. Zero off the runs.
  struct LineTerms {
    double member, sameZoneWest, lower, diagonal, upper;
    double rhsStart, north, south, dx, northHead, southHead, westTerm, eastTerm;
    bool northFixed, southFixed, westFixed, eastFixed;
    // The right-hand side of cell (r, k) with the heads h of the rows
    // beside it as they stand.
    double Rhs(double** h, int r, int k) const {
      double rhs = rhsStart;
      if (north != 0.0) rhs -= north * (northFixed ? northHead : h[r - 1][k]);
      if (south != 0.0) rhs -= south * (southFixed ? southHead : h[r + 1][k]);
      rhs *= dx;
      if (westFixed) rhs -= westTerm;
      if (eastFixed) rhs -= eastTerm;
      return rhs;
    }
  };
  // What a row's terms hold: its run cells, the runs they start and its
  // active cells off the runs.
  struct LineCounts {
    std::size_t members = 0, starts = 0, offRuns = 0;
  };
  LineCounts FixLineTerms(const StepView& v, const LayerView& g, const LeakSource& leak, int r, LineTerms* terms) const;
  // The system rows of row r's cells from its terms and the heads of the
  // rows beside it as they stand.
  static void LineCellsFromTerms(const StepView& v, const LayerView& g, int r, const LineTerms* terms,
                                 LineCell* cells);
  // A run cell as the iterations of one process read it: its system row
  // less the heads of the rows beside, the terms of fixed neighbours made,
  // and its elimination (the pivot and the upper coefficient divided by
  // it), the same in every iteration of a layer.
  struct PackedLineCell {
    enum Side : unsigned char { kNorth = 1, kNorthFixed = 2, kSouth = 4, kSouthFixed = 8, kWestFixed = 16, kEastFixed = 32 };
    double rhsStart, north, south, dx, westTerm, eastTerm, lower, pivot, upper;
    unsigned char sides;
    // North and south: the coefficient, or its product with the fixed head.
    double Rhs(double** h, int r, int k) const {
      double rhs = rhsStart;
      if ((sides & kNorth) != 0) rhs -= (sides & kNorthFixed) != 0 ? north : north * h[r - 1][k];
      if ((sides & kSouth) != 0) rhs -= (sides & kSouthFixed) != 0 ? south : south * h[r + 1][k];
      rhs *= dx;
      if ((sides & kWestFixed) != 0) rhs -= westTerm;
      if ((sides & kEastFixed) != 0) rhs -= eastTerm;
      return rhs;
    }
  };
  // A run that can be solved (no zero pivot): its columns and where its
  // cells start in the row's packed cells.
  struct LineRun {
    int first, last, cell;
  };
  // Packs the run first..last of a row's terms and eliminates it as
  // SolveTridiagonal does; false where a pivot is 0 (or, past the first,
  // not finite).
  static bool PackLineRun(const LineTerms* terms, int first, int last, PackedLineCell* cells);
  // What the iterations read of an own row: the cells of its runs, packed
  // in column order, the runs and the active columns off them. Room for
  // those cells only; a row keeps it from one layer solve to the next.
  struct LineRow {
    CellBuffer<PackedLineCell> packed;
    CellBuffer<LineRun> runs;
    CellBuffer<int> outside;
    int runCount = 0, outsideCount = 0;
  };
  std::vector<LineRow> lineRows_;  // per own row from the first
  // Finds row r's runs from its terms (terms: ncols + 2 of scratch).
  void PackLineRow(const StepView& v, const LayerView& g, const LeakSource& leak, int r, LineTerms* terms,
                   LineRow& row) const;
  // Solves the runs of row r from its cells and writes the heads of the own
  // ones; returns their largest change.
  static double SolveLineRuns(const StepView& v, const LayerView& g, int r, const LineCell* cells,
                              std::vector<double>* work);
  static void SetOutsideRuns(const StepView& v, const LayerView& g, const LeakSource& leak, int r,
                             const LineCell* cells);
  // One active cell off the runs.
  static void SetOutsideRunCell(const StepView& v, const LayerView& g, const LeakSource& leak, int r, int c);
  const std::vector<SharedRow>& SharedRows();
  void ExchangeLayerHeads(int l);
  void ComputeBalances(const StepView& v);
  // The flows of the own cells of row r of a layer and of the cells outside
  // the domain, into the rows fx and fy (of the layer's grids or a copy).
  static void FlowRow(const StepView& v, const LayerView& g, int r, double* fx, double* fy);
  // What the balance of one layer reads beyond its grids.
  struct BalanceLayer {
    LayerView g;
    double** leakAbove = nullptr;   // null in layer 1
    double** leakBelow = nullptr;   // null in the lowest layer
    double** fromSoil = nullptr;    // "baseflow" in layer 1, else null
    SoilGroundwaterExchange soil;   // layer 1: what the soil made of the last hand-over
    double** storageOne = nullptr;  // layer 1's storage coefficient
    bool belowTopDrainsLikeLayerOne = false;
    TracerMixing mix;
    bool mixing = false;
    ExactSum* threadSums = nullptr;  // [thread][term or part][zone]; null: no budget
  };
  BalanceLayer MakeBalanceLayer(const StepView& v, int l, ExactSum* threadSums);
  // Books what the soil made of layer 1's last hand-over at an own cell
  // into a thread's sums (null: none) and clears it.
  void BookSoilExchange(const StepView& v, const BalanceLayer& b, int r, int c, ExactSum* sums) const;
  // The balances of one row of a layer into a thread's sums (null: none);
  // northFlows as for CellInflows, where no tracer mixes. southVolumes, where
  // not null, is a row of scratch (ncols + 2) that takes what each cell of
  // the row gains over its south face, for the next row's north faces; with
  // northKnown it holds that of row r - 1.
  void BalanceRow(const StepView& v, const BalanceLayer& b, int r, ExactSum* sums,
                  const double* northFlows = nullptr, double* southVolumes = nullptr, bool northKnown = false) const;
  // ComputeFlows and ComputeBalances of every layer in one parallel region,
  // for a sub-step without tracers.
  void ComputeFlowsAndBalances(const StepView& v);

  // The budget (gwflow_out.cpp). Exact sums per layer, term and zone
  // 0..zoneCount (0: cells of no listed zone): they do not depend on the
  // order of the cells, the threads or the division.
  ExactSum& BudgetSum(int l, int term, int zone) {
    return budgetSums_[(static_cast<std::size_t>(l - 1) * kSummedTermCount + static_cast<std::size_t>(term)) *
                           static_cast<std::size_t>(zoneCount_ + 1) +
                       static_cast<std::size_t>(zone)];
  }
  int ZoneOf(double code) const {
    const int k = static_cast<int>(code);
    return k >= 0 && k <= maxZoneCode_ && zoneIndexByCode_ != nullptr ? zoneIndexByCode_[k] : 0;
  }
  // Zone areas, the file with its head and the line buffer; throws 62.
  void SetUpBudget();
  void ClearBudgetSums();
  // What the balance loop sums beyond the budget terms: storage changes and
  // what goes to the soil, each of which counts in two terms.
  enum BalancePart : int {
    kStoredAtFree = kSummedTermCount,  // also kSolverInflow
    kStoredAtFixedHead,                // also kFixedHeadInflow
    kHandedToSoil,                     // also kSoilInflow
    kBalancePartCount
  };
  // Per-thread sums of the balance loop, [thread][term or part][zone].
  ExactSum* BudgetThreadSums(int threads);
  // Adds the thread sums of layer l (from BudgetThreadSums) to the step's sums.
  void CollectBudgetSums(int l, int threads, const ExactSum* sums);
  // Combines the sums of all processes and buffers the step's line.
  void StoreBudgetLine();
  void AppendBudgetLines();
  bool ProgressLineDue() const;

  // Tracers (gwflow_tracers.cpp).
  void SetUpTracers(std::int32_t count, TracerDescriptor* rows, StatisticsRegistryEntry* registry,
                    std::int32_t capacity);
  void SetUpLayerTracer(int t, int l, const TracerDescriptor& row, StatisticsRegistryEntry* registry,
                        std::int32_t capacity);
  void SetUpTracerWorkGrid(int t);
  // Decay of one sub-step (1 for a stable tracer).
  double SubStepDecayFactor(const TracerDescriptor& row) const;
  ModuleTracer& LayerTracer(int t, int l) { return tracerTable_[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)]; }
  bool CarriesTracers() const { return tracerCount_ > 0 && !tracerTable_.empty(); }
  void ClearTracerSums();
  // The layer's concentration grids with their decay per sub-step, for the
  // radioactive tracers.
  std::vector<std::pair<double**, double>> DecayingTracers(int l);
  TracerMixing PrepareTracerMixing(const StepView& v, int l);
  void FinishTracerMixing(const StepView& v, int l, const TracerMixing& mix);

  // The date of the step and the control cell's neighbour values of every
  // layer go into the buffer; at capacity the buffer is appended.
  void RecordControlPointFluxes();
  void AppendControlPointFluxes(const std::string& name, std::int64_t& count, std::vector<std::int64_t>& dates,
                                std::vector<double>& values);
  // What a loop over the held rows needs, as plain values for OpenMP.
  struct HeldCells {
    int first = 0, last = -1, ncols = 0, self = 0;
    double nodata = 0.0;
    double** zone = nullptr;
    double** regions = nullptr;  // null: every basin cell is own
    bool Own(int r, int c) const { return IsOwnBasinCell(zone, nodata, regions, self, r, c); }
  };
  HeldCells HeldCellView() const {
    const std::pair<int, int> held = HeldRows();
    return {held.first, held.second, ncols_, processNumber_, nodata_, domainZoneGrid_, processRegionGrid_};
  }
  double** Grid(int slot) const { return slot > 0 ? GridPoolArray()[slot].data : nullptr; }
  int LayerCount() const { return static_cast<int>(layers_.size()) - 1; }

  // Settings of "[groundwater_flow]".
  std::int32_t method_ = 0;  // 1 point relaxation, 2 line-implicit sweeps
  std::int32_t maxiter_ = 0;
  double maxErrorAllowed_ = 0.0;  // m
  double alpha_ = 0.0;            // weight of the new heads in the flow terms
  double sorParameter_ = 0.0;
  bool dynamicSor_ = false;       // sor-parameter <= 0
  // The point relaxation with a factor found per iteration: the only reader
  // of `headPrevIter`.
  bool DynamicRelaxation() const { return method_ == 1 && dynamicSor_; }
  std::int32_t controlRow_ = 0, controlColumn_ = 0;
  std::string controlPointFile_;
  std::int32_t usePondFlag_ = 0;
  bool pondGridInUse_ = false;
  double frozenDepthScaling_ = 1.0;  // "[groundwater_tuning]"
  std::vector<Layer> layers_;        // 1..n; element 0 unused

  // Grids of other components, by pool slot (0: none).
  int elevationSlot_ = 0;
  int rechargeSlot_ = 0;  // looked up, not used
  int groundwaterDistanceSlot_ = 0;
  int soilTypesSlot_ = 0;
  int baseflowSlot_ = 0;
  int cellSizeXSlot_ = 0, cellSizeYSlot_ = 0;
  int glacierSlot_ = 0;
  int pondingSlot_ = 0;
  int thawDepthSlot_ = -1;    // boundary rows exchanged only
  int frozenDepthSlot_ = -1;  // "frozenSoilInGroundwater", m
  int surfaceStorageSlot_ = 0;  // "SurfStorSiltingUp", mm
  int lakeCodesSlot_ = 0;
  std::int32_t lakeSwitch_ = 0;
  std::int32_t lakeMethod_ = 0;

  riverflow_table* riverflowTable_ = nullptr;  // not owned
  SoilGroundwaterExchange* soilExchange_ = nullptr;  // not owned
  double** qg_ = nullptr;                      // not owned

  // Solver state of the last layer solved.
  std::int32_t iterationCount_ = 0;
  double largestChange_ = 0.0;  // m, of the last sweep
  double sorFactorSum_ = 0.0;
  std::int64_t sorFactorCount_ = 0;
  std::int64_t oscillationCount_ = 0;
  // Own rows with cells of other processes; found at the first pass.
  std::vector<SharedRow> sharedRows_;
  bool sharedRowsKnown_ = false;
  std::vector<std::int64_t> ownRowWork_;  // see OwnRowWork
  int ownRowWorkFirst_ = 0, ownRowWorkLast_ = -1;
  double oscillationSum_ = 0.0;  // m
  double oscillationMax_ = 0.0;  // m

  // Mixed masses (per tracer) and volumes of the own cells of the layer
  // being mixed, added to the zone records in row order after the loop.
  std::vector<double> tracerMass_;
  std::vector<double> mixedVolume_;

  // The budget: the step's sums, the balance loop's per-thread sums, the
  // zone areas (m2, index 0 the whole domain), buffered lines (process 0).
  std::vector<ExactSum> budgetSums_;
  std::vector<ExactSum> budgetThreadSums_;
  std::vector<double> budgetAreas_;
  std::string budgetFile_;
  std::int64_t budgetCapacity_ = 0;
  std::int64_t budgetCount_ = 0;
  std::vector<std::int64_t> budgetDates_;
  std::vector<double> budgetValues_;

  // Control-point records: year, month, day, hour, minute per record and
  // 6 values per layer.
  bool controlPointOwner_ = false;
  std::int64_t controlPointCapacity_ = 0;
  std::int64_t controlPointCount_ = 0;
  std::vector<std::int64_t> controlPointDates_;
  std::vector<double> controlPointValues_;
};
