#pragma once
// Process exchange: everything that differs between the MPI program and the
// local (OpenMP-only) programs. The MPI implementation (exchange_mpi.cpp) or
// the local one (exchange_local.cpp) is chosen when a program is linked, so
// the rest of the code is compiled once and never includes mpi.h.
//
// Every call below is made by the main thread outside OpenMP regions, and the
// collective ones by all processes in the same order. Process 0 is the root
// of every collective transfer. MPI failures end all processes. A process
// that waits for others polls and gives its core away between polls: runs
// and tests often put more processes than cores on a machine, and a process
// spinning in a wait keeps the one it waits for from running.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class DiagnosticsLog;
struct ProcessDivision;

namespace exchange {

// Starts the process layer; a no-op in the local build.
void Init(int* argc, char*** argv);
// Ends the process layer; safe to call when Init was not called.
void Finalize();
// True once Init has run and Finalize has not.
bool IsInitialised();

// Process number and count (0 and 1 in the local build).
int Rank();
int Size();
// True in the MPI program: decides the diagnostics file suffix, the console
// prefix and other behaviour that only the MPI program shows.
bool IsMpiBuild();

void Barrier();
// Ends every process with the code (the local build exits the process).
[[noreturn]] void Abort(int code);
// Seconds since an arbitrary moment of this process.
double WallTime();

// Broadcasts from process 0 to all others.
void BroadcastBytes(void* data, std::int64_t bytes);
void Broadcast(std::int32_t* values, int count);
void Broadcast(std::int64_t* values, int count);
void Broadcast(double* values, int count);
// Broadcasts count records of recordSize bytes, each a bool at flagOffset and
// two doubles at firstOffset and secondOffset (offsetof of the record), as
// one typed record each.
void BroadcastFlagAndTwoDoubles(void* records, int count, std::size_t recordSize, std::size_t flagOffset,
                                std::size_t firstOffset, std::size_t secondOffset);

// Blocking point-to-point transfer of doubles between two processes. The
// local build has no other process: nothing is ever sent or received there.
void Send(const double* values, int count, int destination, int tag);
void Receive(double* values, int count, int source, int tag);

// Non-blocking int transfers that complete together in WaitAll. The buffers
// must stay in place until then.
class IntTransfers {
 public:
  IntTransfers();
  ~IntTransfers();
  IntTransfers(const IntTransfers&) = delete;
  IntTransfers& operator=(const IntTransfers&) = delete;
  void PostSend(const std::int32_t* values, int count, int destination, int tag);
  void PostReceive(std::int32_t* values, int count, int source, int tag);
  void WaitAll();
  struct State;  // defined by each implementation

 private:
  std::unique_ptr<State> state_;
};

// Non-blocking double transfers that complete together in WaitAll; the
// buffers must stay in place until then. The local build has only process
// 0: WaitAll copies each send to itself into the receive of the same tag
// posted in the same order; a send longer than its receive ends the run.
class DoubleTransfers {
 public:
  DoubleTransfers();
  ~DoubleTransfers();
  DoubleTransfers(const DoubleTransfers&) = delete;
  DoubleTransfers& operator=(const DoubleTransfers&) = delete;
  void PostSend(const double* values, int count, int destination, int tag);
  void PostReceive(double* values, int count, int source, int tag);
  void WaitAll();
  struct State;  // defined by each implementation

 private:
  std::unique_ptr<State> state_;
};

enum class Reduction { kMax, kMin, kSum };
// Combines count values element by element over all processes. ReduceToRoot
// leaves the result on process 0 only (the others keep their values);
// ReduceToAll leaves it on every process.
void ReduceToRoot(double* values, int count, Reduction op);
void ReduceToRoot(std::int64_t* values, int count, Reduction op);
void ReduceToAll(double* values, int count, Reduction op);
void ReduceToAll(std::int64_t* values, int count, Reduction op);

// Collective: every process reads its own byte range of the file, opened
// read-only. Returns the bytes read, -1 when the file cannot be opened.
std::int64_t ReadFileRange(const std::string& path, std::int64_t offset, void* buffer,
                           std::int64_t bytes);
// Collective: the bytes of every process reach process 0 in the order of
// the processes' keys (a process with a negative key has none), handed to
// write there in blocks of at most kPieceBlockBytes as they arrive; process
// 0's own bytes are handed on as they are. Process 0 thus never holds more
// than one block of another process's bytes.
constexpr std::size_t kPieceBlockBytes = std::size_t{1} << 20;
using PieceSink = std::function<void(const char* bytes, std::size_t count)>;
void GatherPiecesInOrder(std::string_view own, std::int64_t key, const PieceSink& write);
// The same with each process's bytes made as they go: make(put) hands them
// to put in order, in pieces of any size (it is not called with a negative
// key). A process other than 0 holds at most kPieceWindowBlocks blocks of
// them at once, however many it makes; it makes them ahead of process 0
// while that many blocks last.
constexpr std::size_t kPieceWindowBlocks = 8;
using PieceMaker = std::function<void(const PieceSink& put)>;
void GatherMadePiecesInOrder(std::int64_t key, const PieceMaker& make, const PieceSink& write);

// Row-strip exchange of grids (double**, rows and columns from 1) and stacks
// (double***, [row][column][level], levels 0..levelCount, the levels of one
// row in one block). The walks follow the strip descriptor rows; a row whose
// descriptor overflows logs its FATAL entry and throws 120.

// Process 0's values of every process's own cells go to their owners.
void ScatterGridStrips(const ProcessDivision& division, double** grid, DiagnosticsLog& log);
// The own cells of every other process go into process 0's target (all
// rows), read from each process's source.
void GatherGridStrips(const ProcessDivision& division, double** source, double** target,
                      DiagnosticsLog& log);
void ScatterStackStrips(const ProcessDivision& division, double*** stack, int levelCount,
                        DiagnosticsLog& log);
void GatherStackStrips(const ProcessDivision& division, double*** source, double*** target,
                       int levelCount, DiagnosticsLog& log);

// Collective, once per block by every process: the own cells of the other
// processes in rows firstRow..lastRow reach process 0's block, where row r
// starts at block + (r - firstRow) * (ncols + 1) and holds column c at index
// c; the cells of process 0 and of nobody are left as they are. Each process
// sends its cells of the block in one message, so process 0 holds no more
// than a block of them. The stack form moves the value of one level.
void GatherRowBlock(const ProcessDivision& division, double** source, int firstRow, int lastRow, double* block,
                    DiagnosticsLog& log);
void GatherStackLevelRowBlock(const ProcessDivision& division, double*** source, int level, int firstRow,
                              int lastRow, double* block, DiagnosticsLog& log);

// Requests of one split-phase halo exchange; one exchange in flight at a time.
class StripRequests {
 public:
  StripRequests();
  ~StripRequests();
  StripRequests(const StripRequests&) = delete;
  StripRequests& operator=(const StripRequests&) = delete;
  std::size_t Pending() const;
  struct State;  // defined by each implementation
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Split phase: receives (clearing earlier requests), then sends, then the
// wait. The request arrays grow with the halo lists, so any list size works.
void PostStripReceives(const ProcessDivision& division, double** grid, StripRequests& requests);
void PostStripSends(const ProcessDivision& division, double** grid, StripRequests& requests);
void WaitStripRequests(StripRequests& requests);
// Every cell of the halo receive list gets its owner's current value.
void ExchangeHaloStrips(const ProcessDivision& division, double** grid);
void ExchangeStackHaloStrips(const ProcessDivision& division, double*** stack, int levelCount);

// Records 0..n of five doubles: fields 1 and 2 (and 5 when asked) become sums
// over all processes on process 0; its fields 3 and 4 (and 5 otherwise) stay
// its own. The other processes' records are unchanged.
void ReduceZoneRecords(double* records, int n, bool sumFifthField);
// Fields 1, 2 and 5 of records 0..n from process 0 to all; fields 3 and 4
// stay as each process had them.
void BroadcastZoneRecords(double* records, int n);

// Cells whose mask value is above nodata, as packed lists per process region
// in row-major order. counts[p]: the number of such cells in p's region.
// Gather: with out null process 0's values grid is completed in place, else
// out gets every region's cells (process 0's from values). Scatter: process
// 0's values reach the owners. Counts that do not match the mask log a FATAL
// entry and throw 1 after the transfer.
void GatherRegionCells(const ProcessDivision& division, double** values, double** mask,
                       const std::int64_t* counts, double** out, DiagnosticsLog& log);
void ScatterRegionCells(const ProcessDivision& division, double** grid, double** mask,
                        const std::int64_t* counts, DiagnosticsLog& log);

}  // namespace exchange
