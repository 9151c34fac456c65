// The domain division of the control-file object: speed times and weights,
// river links, cell quotas, the region grids, the halo lists and the link
// tables. Process 0 decides; the others receive what they need.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <utility>

#include "control/defltuzr.h"
#include "control/mpidivision.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/intrange.h"

namespace {

constexpr int kBenchmarkSize = 1000;   // cells per side of the benchmark grids
constexpr int kBenchmarkPasses = 30;
constexpr int kReinfiltrationLinksOn = 2;  // 4th value of [unsatzon_model]

// Runs work on process 0 (or wherever it is called) and keeps its int code,
// so that all processes can learn of a failure before the next collective
// step instead of waiting for ever on the one that failed.
template <typename Work>
int CodeOf(Work&& work) {
  // Only int codes become a return value; an exception of another type passes through to the
  // caller.
  try {
    work();
  } catch (int code) {
    return code;
  }
  return 0;
}

// The largest code of all processes; every process throws it when not 0.
void ThrowAgreedCode(int code) {
  // Every process has to reach this call, failed or not, because the reduction is collective. With
  // codes 0, 12 and 0 the maximum is 12 and all three throw 12, which works as long as failure
  // codes are positive.
  std::int64_t agreed = code;
  exchange::ReduceToAll(&agreed, 1, exchange::Reduction::kMax);
  if (agreed != 0) throw static_cast<int>(agreed);
}

}  // namespace

void defaultini::MpiBenchmarkKernel(double** cosines, double** sines, double** arcTangents, int size) {
#pragma omp parallel for schedule(runtime)
  // Each thread writes only to its own rows i of the three grids, so the iterations need no
  // locking. Indices run from 1 because the grids are allocated that way.
  for (int i = 1; i <= size; ++i) {
    for (int j = 1; j <= size; ++j) {
      double s = 0.0, c = 0.0;
      ::sincos(static_cast<double>(i + j), &s, &c);
      cosines[i][j] = c;
      sines[i][j] = s;
      arcTangents[i][j] = std::atan(s * c);
    }
  }
}

void defaultini::RegisterRegionGrids(int firstRow, int lastRow) {
  // The three grids take consecutive slots from the first free one, so the check looks at slot + 2
  // before anything is allocated.
  const int slot = FirstFreeGridSlot(GridPoolArray());
  if (slot + 2 > kGridPoolLastSlot) {
    log_ << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position "
         << kGridPoolFullSlot << ")" << "[end-entry]";
    throw 12;
  }
  const char* names[3] = {"MPIRegions", "MPIHelper", "MPIHalo"};
  // Regions and halo start as nodata, which reads as "no process" wherever the fill or the halo
  // marks write nothing. The helper grid starts at 0, so descriptor pairs that are never stored
  // stay 0.
  const double fills[3] = {nodata_, 0.0, nodata_};
  double** grids[3] = {};
  for (int g = 0; g < 3; ++g) {
    // Rows keep their numbers from the whole grid even when only a part is allocated: a process
    // holding rows 39 to 61 still addresses row 39 as [39], and [38] does not exist.
    grids[g] = matrix(firstRow, lastRow, 1, ncols_, nrows_);
    for (int row = firstRow; row <= lastRow; ++row) std::fill(grids[g][row] + 1, grids[g][row] + ncols_ + 1, fills[g]);
    RegisterGrid(slot + g, "", grids[g], nullptr, 0, names[g], 0, firstRow, lastRow);
    ++gridCount_;
  }
  // The model-object references of the two grids the transfers walk.
  processRegionGrid_ = grids[0];
  stripDescriptorGrid_ = grids[1];
  processHaloGrid_ = grids[2];
}

// A number in MpiSpeedFactor.dat replaces the measurement; otherwise the kernel is timed. Only the
// ratio between processes matters later: times of 2 and 4 give inverses 0.5 and 0.25, hence
// weights 2/3 and 1/3.
double defaultini::ReadSpeedTime() {
  double speedTime = 0.0;
  {
    std::ifstream file("MpiSpeedFactor.dat");
    if (file >> speedTime) return speedTime;
  }
  // A failed extraction may have stored a value of its own, such as the largest double on
  // overflow, so the sum has to start again from 0.
  speedTime = 0.0;
  // The pointers start as null so that the handler below never passes on an uninitialised one when
  // an allocation fails part of the way.
  double** grids[3] = {};
  try {
    for (double**& grid : grids) grid = matrix(1, kBenchmarkSize, 1, kBenchmarkSize, kBenchmarkSize);
    for (int pass = 0; pass < kBenchmarkPasses; ++pass) {
      const double start = exchange::WallTime();
      MpiBenchmarkKernel(grids[0], grids[1], grids[2], kBenchmarkSize);
      speedTime += exchange::WallTime() - start;
    }
  } catch (...) {
    for (double** grid : grids) FreeMatrix(grid, 1, kBenchmarkSize, 1, kBenchmarkSize);
    throw;
  }
  for (double** grid : grids) FreeMatrix(grid, 1, kBenchmarkSize, 1, kBenchmarkSize);
  log_ << "MPI wtime: " << speedTime << "for instance: " << processNumber_ << "[end-entry]";
  return speedTime;
}

bool defaultini::RiverLinksSwitchedOn() {
  if (FindGrid("river_links", true) == 0) return false;
  // The local programs have no re-infiltration switch: the grid decides.
  if (!exchange::IsMpiBuild()) return true;
  const std::string name = controlFileName_;
  controlFile_.reset(std::fopen(name.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: Error opening " << name << "[end-entry]";
    throw 28;
  }
  std::int32_t value = 0;
  // Without the section, value stays 0 and the links count as switched off, even though the grid
  // exists.
  if (SeekSection("[unsatzon_model]", false)) {
    for (int i = 0; i < 4; ++i) {
      // Drops the rest of the previous line, so the four values are read from the start of
      // successive lines and text after a value is ignored. The line end itself is skipped by the
      // following %d.
      if (i > 0) std::fscanf(controlFile_.get(), "%*[^\n]");
      if (std::fscanf(controlFile_.get(), "%d", &value) != 1) {
        controlFile_.reset();
        ControlFileKeyMissing("looking for re-infiltration parameter in [unsatzon_model]", moduleName_);
      }
    }
  }
  // release() gives up ownership before fclose, so the handle is not closed a second time.
  // controlFile_ is empty afterwards, and a later reader has to open the file again.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << name << "[end-entry]";
    throw 11;
  }
  return value == kReinfiltrationLinksOn;
}

// Collects the valid river cells, sorts them by link and groups each link's cells into one
// RiverLink. Returns the number of valid cells outside links, which is what the quotas are later
// measured in.
std::int64_t defaultini::BuildRiverLinks(double** zone, double** riverLinkGrid) {
  std::vector<RiverLinkCell> cells;
  double** elevation = GridPoolArray()[2].data;
  std::int64_t regular = 0;
  for (int row = 1; row <= nrows_; ++row) {
    for (int column = 1; column <= ncols_; ++column) {
      // Must stay the same test as in FillRegions, since the quotas come from this count. Written
      // as a negated comparison, it also skips nan cells.
      if (!(zone[row][column] > nodata_)) continue;
      if (riverLinkGrid != nullptr && riverLinkGrid[row][column] > 0.0) {
        if (!TruncatesToInt32(riverLinkGrid[row][column])) {
          log_ << "FATAL: when trying to create MPI-Regions: the grid \"river_links\" holds "
               << riverLinkGrid[row][column] << " at row " << row << ", col " << column
               << "; river link numbers end at 2147483647" << "[end-entry]";
          throw 1;
        }
        RiverLinkCell cell;
        cell.row = row;
        cell.column = column;
        // The fraction is cut off, so cells holding 3.2 and 3.7 both belong to link 3.
        cell.linkId = static_cast<std::int32_t>(riverLinkGrid[row][column]);
        cell.elevation = elevation[row][column];
        cells.push_back(cell);
      } else {
        ++regular;
      }
    }
  }
  // Equal elevations keep their row-major order, equal sizes their link ids.
  std::stable_sort(cells.begin(), cells.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
    // Ids ascend and elevations descend within an id: link 2 at 410, link 1 at 380 and link 1 at
    // 395 become 1 (395), 1 (380), 2 (410). The grouping below depends on equal ids being
    // adjacent.
    return a.linkId != b.linkId ? a.linkId < b.linkId : a.elevation > b.elevation;
  });
  riverLinks_.clear();
  for (const RiverLinkCell& cell : cells) {
    // The link process 0 given here is provisional; AssignQuotas sets the real one on the link and
    // on its cells.
    if (riverLinks_.empty() || riverLinks_.back()->id != cell.linkId)
      riverLinks_.push_back(std::make_shared<RiverLink>(cell.linkId, 0));
    riverLinks_.back()->AppendCell(cell);
  }
  // AssignQuotas hands links out in this order and returns positions in this list, so the list
  // must not be reordered while those positions are in use.
  std::stable_sort(riverLinks_.begin(), riverLinks_.end(),
                   [](const auto& a, const auto& b) { return a->cellCount > b->cellCount; });
  return regular;
}

// Process 0 broadcasts its links one by one and the others rebuild them in the same order. The
// others append, so their list has to be empty on entry, and every process has to make the same
// sequence of broadcasts.
void defaultini::DistributeRiverLinks() {
  std::int32_t linkCount = static_cast<std::int32_t>(riverLinks_.size());
  exchange::Broadcast(&linkCount, 1);
  log_ << "After broadcasting numLinks: " << linkCount << " for instance: " << processNumber_ << "[end-entry]";
  std::vector<unsigned char> wire;
  for (std::int32_t l = 0; l < linkCount; ++l) {
    // The cell count travels first, because each receiver needs it to size the buffer for the
    // packed cells.
    std::int32_t cellCount = processNumber_ == 0 ? riverLinks_[l]->cellCount : 0;
    exchange::Broadcast(&cellCount, 1);
    wire.assign(static_cast<std::size_t>(cellCount) * kRiverLinkCellWireBytes, 0);
    if (processNumber_ == 0) {
      const auto& cells = *riverLinks_[l]->GetCells();
      for (std::int32_t i = 0; i < cellCount; ++i) PackRiverLinkCell(cells[i], &wire[i * kRiverLinkCellWireBytes]);
    }
    exchange::BroadcastBytes(wire.data(), static_cast<std::int64_t>(wire.size()));
    // Process 0 already owns the originals. A link without cells is not rebuilt, since its id and
    // process are read from the first cell.
    if (processNumber_ == 0 || cellCount < 1) continue;
    auto cells = std::make_unique<RiverLink::CellSequence>();
    for (std::int32_t i = 0; i < cellCount; ++i)
      cells->push_back(UnpackRiverLinkCell(&wire[i * kRiverLinkCellWireBytes]));
    auto link = std::make_shared<RiverLink>(cells->front().linkId, cells->front().linkProcess);
    link->cellCount = cellCount;
    link->ReplaceCells(std::move(cells));
    riverLinks_.push_back(std::move(link));
  }
}

void defaultini::BuildLinkTables() {
  // Both tables have an entry for every process, so that any process number
  // indexes them.
  linkSendTable_.assign(static_cast<std::size_t>(processCount_), {});
  linkReceiveTable_.assign(static_cast<std::size_t>(processCount_), {});
  for (const auto& link : riverLinks_) {
    for (const RiverLinkCell& cell : *link->GetCells()) {
      // A cell in region 2 whose link is handled by process 0 is entered in linkSendTable_[0] on
      // process 2 and in linkReceiveTable_[2] on process 0. All processes walk links and cells in
      // the same order, so the entries of the two tables correspond position by position. A cell
      // with both roles here goes into both tables.
      if (cell.regionProcess == processNumber_) linkSendTable_[link->linkProcess].push_back(cell);
      if (cell.linkProcess == processNumber_) linkReceiveTable_[cell.regionProcess].push_back(cell);
    }
  }
}

// Turns what this process needs into what it must send, in two rounds: record counts first, then
// the records. It relies on neighbourhood being mutual: whoever needs cells from a peer is also
// needed by that peer, so both sides post matching transfers.
void defaultini::BuildHaloSendList(const std::vector<StripRecord>& haloReceiveList,
                                   std::vector<StripRecord>& haloSendList) {
  std::vector<std::int32_t> peers;
  for (const StripRecord& r : haloReceiveList) peers.push_back(r.peer);
  // std::unique removes only adjacent duplicates, hence the sort.
  std::sort(peers.begin(), peers.end());
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  // Each peer learns how many records this process needs from it, and tells
  // how many it needs from this process.
  std::vector<std::array<std::int32_t, 2>> announced(peers.size()), answers(peers.size());
  exchange::IntTransfers counts;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    announced[i] = {peers[i], static_cast<std::int32_t>(std::count_if(
                                  haloReceiveList.begin(), haloReceiveList.end(),
                                  [&](const StripRecord& r) { return r.peer == peers[i]; }))};
    counts.PostSend(announced[i].data(), 2, peers[i], 0);
    counts.PostReceive(answers[i].data(), 2, peers[i], 0);
  }
  counts.WaitAll();
  // Every record goes to its owner as what the owner must send here.
  std::vector<std::array<std::int32_t, 4>> outgoing;
  // The posted sends point into this vector until WaitAll. Without the reserve, a push_back could
  // reallocate it and leave them with dangling addresses.
  outgoing.reserve(haloReceiveList.size());
  std::size_t incomingCount = 0;
  // A negative count adds no space here and posts no receive in the loop below, so the two stay in
  // step.
  for (const auto& answer : answers) incomingCount += static_cast<std::size_t>(std::max(answer[1], 0));
  std::vector<std::array<std::int32_t, 4>> incoming(incomingCount);
  std::vector<std::int32_t> incomingPeer;
  incomingPeer.reserve(incomingCount);
  exchange::IntTransfers records;
  for (const StripRecord& r : haloReceiveList) {
    outgoing.push_back({r.row, r.firstColumn, r.count, processNumber_});
    records.PostSend(outgoing.back().data(), 4, r.peer, 0);
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    for (std::int32_t k = 0; k < answers[i][1]; ++k) {
      // The buffers fill peer by peer: with two records from peer 1 and one from peer 3,
      // incoming[0] and [1] belong to peer 1 and [2] to peer 3. incomingPeer records the same
      // order.
      records.PostReceive(incoming[next++].data(), 4, peers[i], 0);
      incomingPeer.push_back(peers[i]);
    }
  }
  records.WaitAll();
  for (std::size_t i = 0; i < incoming.size(); ++i)
    haloSendList.push_back({incoming[i][0], incoming[i][1], incoming[i][2], incomingPeer[i]});
}

// Every process has to call this, as it is a fixed sequence of collective steps and paired
// transfers. Process 0 computes quotas, regions and links; then links, row ranges and region rows
// are handed out, and each process derives its descriptors and halo lists from its own rows.
void defaultini::MakeMpiRegions(std::vector<std::int64_t>& processCellCounts,
                                std::vector<StripRecord>& haloSendList,
                                std::vector<StripRecord>& haloReceiveList, std::int32_t& firstOwnRow,
                                std::int32_t& lastOwnRow) {
  const bool mpi = exchange::IsMpiBuild();
  const int own = processNumber_;
  const int count = processCount_;
  firstOwnRow = 1;
  lastOwnRow = nrows_;
  // -1 marks a process without rows. Only the first count entries are filled and broadcast.
  std::vector<int> firstRow(static_cast<std::size_t>(count) + 1, -1);
  std::vector<int> lastRow(static_cast<std::size_t>(count) + 1, -1);
  processCellCounts.assign(static_cast<std::size_t>(count) + 1, 0);
  riverLinks_.clear();

  // Process 0 needs the whole grid for the fill. The others register theirs further down, once
  // their row range is known.
  int code = own == 0 ? CodeOf([&] { RegisterRegionGrids(1, nrows_); }) : 0;

  // Speed times and weights; the local programs have one process, weight 1.
  std::vector<double> weights(1, 1.0);
  if (mpi) {
    std::vector<double> speedTimes(static_cast<std::size_t>(count), 0.0);
    speedTimes[own] = ReadSpeedTime();
    if (own != 0) {
      // The sender's number serves as the tag, matching the receive from p with tag p on process
      // 0.
      exchange::Send(&speedTimes[own], 1, 0, own);
    } else {
      for (int p = 1; p < count; ++p) exchange::Receive(&speedTimes[p], 1, p, p);
      for (int p = 0; p < count; ++p)
        log_ << "received MPI wtime: " << speedTimes[p] << " for instance: " << p << "[end-entry]";
      weights = mpidivision::PerformanceWeights(speedTimes);
      for (int p = 0; p < count; ++p)
        log_ << "MPI performance weight: " << weights[p] << " for instance: " << p << "[end-entry]";
    }
  }

  if (own == 0 && code == 0) {
    code = CodeOf([&] {
      GridPoolEntry* pool = GridPoolArray();
      double** zone = pool[1].data;
      double** riverLinkGrid = nullptr;
      if (RiverLinksSwitchedOn()) riverLinkGrid = pool[FindGrid("river_links", true)].data;
      const std::int64_t regular = BuildRiverLinks(zone, riverLinkGrid);
      std::int64_t river = 0;
      for (const auto& link : riverLinks_) river += link->cellCount;
      log_ << "MPI regular cells: " << regular << "\nMPI river cells: " << river << "[end-entry]";
      if (mpi && regular < count) {
        log_ << "FATAL: when trying to create MPI-Regions: " << regular << " cells outside river links for "
             << count << " processes; every process needs one at least" << "[end-entry]";
        throw 1;
      }
      // For example, 90 regular cells, no river cells and weights 2/3 and 1/3 give process 0
      // floor(60 + 0.4999) = 60 cells and the last process the remaining 30.
      const mpidivision::Quotas quotas = mpidivision::AssignQuotas(regular, river, weights, riverLinks_);
      for (int p = 0; p < count; ++p) {
        log_ << "MPI num cells: " << quotas.cells[p] << " for instance: " << p << "[end-entry]";
        std::int64_t linkCells = 0;
        for (std::size_t l : quotas.links[p]) {
          log_ << " + link cells: " << riverLinks_[l]->cellCount << " for river link " << riverLinks_[l]->id
               << "[end-entry]";
          linkCells += riverLinks_[l]->cellCount;
        }
        if (!quotas.links[p].empty())
          log_ << "        total: " << quotas.cells[p] + linkCells << " for instance " << p << "[end-entry]";
        processCellCounts[p] = quotas.cells[p];
      }
      mpidivision::FillRegions(zone, riverLinkGrid, nodata_, nrows_, ncols_, quotas.cells, processRegionGrid_,
                               firstRow, lastRow);
      for (const auto& link : riverLinks_) {
        auto& cells = *link->GetCells();
        for (std::size_t i = 0; i < cells.size(); ++i) {
          // The region is known only after the fill, and has to be set before the links are
          // distributed, because BuildLinkTables sorts by it on every process.
          cells[i].regionProcess = static_cast<std::int32_t>(processRegionGrid_[cells[i].row][cells[i].column]);
          cells[i].indexInLink = static_cast<std::int32_t>(i);
        }
      }
    });
  }
  // Process 0 may have failed above; agreeing on the code here stops the others before they wait
  // for its broadcasts.
  ThrowAgreedCode(code);

  if (mpi) DistributeRiverLinks();
  exchange::Barrier();
  BuildLinkTables();

  if (mpi) {
    exchange::Barrier();
    exchange::Broadcast(firstRow.data(), count);
    exchange::Broadcast(lastRow.data(), count);
    firstOwnRow = firstRow[own];
    lastOwnRow = lastRow[own];
  }
  // One extra row on each side holds the neighbours' cells, cut off at the grid edge: of 100 rows,
  // own rows 40 to 60 give 39 to 61, and own rows 1 to 40 give 1 to 41.
  const int haloFirst = firstOwnRow > 1 ? firstOwnRow - 1 : firstOwnRow;
  const int haloLast = lastOwnRow < nrows_ ? lastOwnRow + 1 : lastOwnRow;

  // The region rows of every other process's halo range.
  if (own == 0) {
    for (int p = 1; p < count; ++p) {
      // Has to give the same range as haloFirst and haloLast on process p, or sends and receives
      // would not pair up. The row number is the tag.
      const int first = firstRow[p] > 1 ? firstRow[p] - 1 : firstRow[p];
      const int last = lastRow[p] < nrows_ ? lastRow[p] + 1 : lastRow[p];
      for (int row = first; row <= last; ++row) exchange::Send(&processRegionGrid_[row][1], ncols_, p, row);
    }
  } else {
    code = CodeOf([&] { RegisterRegionGrids(haloFirst, haloLast); });
    // Process 0 sends the rows whether or not the registration worked, so after a failure they are
    // still received, into this throwaway row, before the code is agreed.
    std::vector<double> lost(static_cast<std::size_t>(ncols_));
    for (int row = haloFirst; row <= haloLast; ++row)
      exchange::Receive(code == 0 ? &processRegionGrid_[row][1] : lost.data(), ncols_, 0, row);
  }
  ThrowAgreedCode(code);

  for (int row = own == 0 ? 1 : firstOwnRow; row <= (own == 0 ? nrows_ : lastOwnRow); ++row) {
    // For a row nodata, nodata, 1, 1, 1, 0, 0, nodata, process 0 stores 2 and then the pairs (1,
    // 3), (0, 2), (nodata, 1), while process 1 stores (3, 3): first column and length.
    if (own == 0) mpidivision::WriteRootDescriptor(processRegionGrid_[row], nodata_, ncols_, stripDescriptorGrid_[row]);
    else mpidivision::WriteOwnDescriptor(processRegionGrid_[row], own, ncols_, stripDescriptorGrid_[row]);
  }
  // Needs the neighbouring region rows received above, since a cell is marked by comparing it with
  // the regions around it.
  mpidivision::MarkHaloCells(processRegionGrid_, nodata_, own, own == 0 ? 1 : firstOwnRow,
                             own == 0 ? nrows_ : lastOwnRow, nrows_, ncols_, processHaloGrid_);

  // Until here process 0 held the quotas, which leave out river cells. The recount from the
  // finished grid includes them under the region they lie in.
  std::fill(processCellCounts.begin(), processCellCounts.end(), 0);
  if (own == 0) {
    double** zone = GridPoolArray()[1].data;
    for (int row = 1; row <= nrows_; ++row) {
      for (int column = 1; column <= ncols_; ++column) {
        const double region = processRegionGrid_[row][column];
        // The range test comes before the cast, so the region is a valid index into the counts.
        if (zone[row][column] > nodata_ && region > nodata_ && region >= 0 && region < count)
          ++processCellCounts[static_cast<std::size_t>(region)];
      }
    }
  }
  exchange::Broadcast(processCellCounts.data(), count);

  haloSendList.clear();
  haloReceiveList.clear();
  // A process without rows has -1 here and keeps an empty receive list; BuildHaloSendList then
  // finds no peers and posts nothing.
  if (firstOwnRow >= 1)
    haloReceiveList = mpidivision::HaloReceiveList(processHaloGrid_, processRegionGrid_, haloFirst, haloLast, ncols_);
  BuildHaloSendList(haloReceiveList, haloSendList);
}

void defaultini::WriteProcessRegionGrid() {
  // Only process 0 holds the region grid for all rows, so the others have nothing complete to
  // write.
  if (processNumber_ != 0 || processRegionGrid_ == nullptr) return;
  WriteGrid("MPIRegions_0", processRegionGrid_, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
}
