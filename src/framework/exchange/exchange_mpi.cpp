#include <mpi.h>
#include <omp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <climits>
#include <iostream>
#include <thread>
#include <vector>

#include "framework/diaglog.h"
#include "framework/exactsum.h"
#include "framework/exchange.h"
#include "framework/exchange_limits.h"
#include "framework/strips.h"
#include "framework/threadshare.h"

namespace exchange {

namespace {

// OpenMP starts one thread per core of the affinity mask by default, so
// processes on one node would each take all of its cores. Without
// OMP_NUM_THREADS each takes its share instead. The masks of the node's
// processes are joined so that processes bound to cores of their own
// (mpiexec's binding) keep what they were given.
void ShareNodeCoresAmongProcesses() {
  const char* given = std::getenv("OMP_NUM_THREADS");
  if (given != nullptr && *given != '\0') return;
  cpu_set_t own;
  CPU_ZERO(&own);
  // A failure (a mask wider than cpu_set_t) leaves OpenMP's default; the
  // collective calls below are made either way.
  const bool known = sched_getaffinity(0, sizeof own, &own) == 0;
  if (!known) CPU_ZERO(&own);
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int processes = 1;
  MPI_Comm_size(node, &processes);
  cpu_set_t all;
  MPI_Allreduce(&own, &all, static_cast<int>(sizeof own), MPI_BYTE, MPI_BOR, node);
  MPI_Comm_free(&node);
  if (known) omp_set_num_threads(ThreadsPerProcess(CPU_COUNT(&own), CPU_COUNT(&all), processes));
}

}  // namespace

void Init(int* argc, char*** argv) {
  int started = 0;
  MPI_Initialized(&started);
  if (!started) MPI_Init(argc, argv);
  ShareNodeCoresAmongProcesses();
}

void Finalize() {
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  if (started && !finished) MPI_Finalize();
}

bool IsInitialised() {
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  return started && !finished;
}

int Rank() {
  int rank = 0;
  if (IsInitialised()) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int Size() {
  int size = 1;
  if (IsInitialised()) MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

bool IsMpiBuild() { return true; }

namespace {

// Polls that only give the core away before a wait sleeps between polls:
// a long wait (process 0 writing a file) then costs the others no core.
constexpr int kPollsBeforeSleep = 1000;
constexpr auto kPollSleep = std::chrono::microseconds(20);

// Waits for the requests without spinning: MPICH's own waits poll without
// ever giving the core away, which stalls processes that share cores.
void Complete(int count, MPI_Request* requests, MPI_Status* statuses = MPI_STATUSES_IGNORE) {
  for (int polls = 0;; ++polls) {
    int done = 0;
    MPI_Testall(count, requests, &done, statuses);
    if (done) return;
    if (polls < kPollsBeforeSleep) sched_yield();
    else std::this_thread::sleep_for(kPollSleep);
  }
}

void Complete(MPI_Request& request) { Complete(1, &request); }

// TARVEL_SYNCHRONOUS_SENDS=1 makes every send synchronous, as if MPI
// buffered nothing: a test aid that turns a transfer relying on buffering, or
// a message that matches the wrong receive, into a hang that shows where.
bool SendsAreSynchronous() {
  static const bool synchronous = [] {
    const char* value = std::getenv("TARVEL_SYNCHRONOUS_SENDS");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return synchronous;
}

void StartSend(const void* data, int count, MPI_Datatype type, int destination, int tag, MPI_Comm comm,
               MPI_Request* request, bool synchronous = false) {
  if (synchronous || SendsAreSynchronous())
    MPI_Issend(data, count, type, destination, FittingTag(tag), comm, request);
  else
    MPI_Isend(data, count, type, destination, FittingTag(tag), comm, request);
}

void SendAndWait(const void* data, int count, MPI_Datatype type, int destination, int tag, MPI_Comm comm,
                 bool synchronous = false) {
  MPI_Request request;
  StartSend(data, count, type, destination, tag, comm, &request, synchronous);
  Complete(request);
}

void ReceiveAndWait(void* data, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm) {
  MPI_Request request;
  MPI_Irecv(data, count, type, source, FittingTag(tag), comm, &request);
  Complete(request);
}

}  // namespace

void Barrier() {
  AssertOutsideParallelRegion();
  if (!IsInitialised()) return;
  MPI_Request request;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  Complete(request);
}

namespace {

// Bytes written into a pipe that its reader has not taken yet; 0 for
// anything that is not a pipe.
int UnreadPipeBytes(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return 0;
  int unread = 0;
  return ioctl(fd, FIONREAD, &unread) == 0 ? unread : 0;
}

// The launcher forwards each process's console through pipes and stops
// reading them once a process has aborted: whatever it has not read by then
// is lost, the last lines (the FATAL text and the abort line) first. So the
// abort waits until the launcher has read the console, a few seconds at most
// for a reader that has stopped.
void WaitUntilConsoleIsRead() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  constexpr auto kPoll = std::chrono::milliseconds(10);
  constexpr int kMaxPolls = 500;
  for (int i = 0; i < kMaxPolls && (UnreadPipeBytes(STDOUT_FILENO) > 0 || UnreadPipeBytes(STDERR_FILENO) > 0); ++i)
    std::this_thread::sleep_for(kPoll);
}

}  // namespace

void Abort(int code) {
  // A single process ends like the local program: the launcher then reports
  // the code itself, where an abort's code sometimes reaches it as 1.
  if (Size() == 1) {
    Finalize();
    std::exit(code);
  }
  WaitUntilConsoleIsRead();
  MPI_Abort(MPI_COMM_WORLD, code);
  __builtin_unreachable();
}

double WallTime() { return MPI_Wtime(); }

namespace {

void BroadcastPieces(void* data, std::int64_t count, MPI_Datatype type, std::int64_t elementSize) {
  AssertOutsideParallelRegion();
  auto* bytes = static_cast<char*>(data);
  ForEachPiece(count, LargestPiece(), [&](std::int64_t done, int piece) {
    MPI_Request request;
    MPI_Ibcast(bytes + done * elementSize, piece, type, 0, MPI_COMM_WORLD, &request);
    Complete(request);
  });
}

MPI_Op OpOf(Reduction op) {
  switch (op) {
    case Reduction::kMax: return MPI_MAX;
    case Reduction::kMin: return MPI_MIN;
    case Reduction::kSum: break;
  }
  return MPI_SUM;
}

void Reduce(void* values, int count, MPI_Datatype type, Reduction op, bool toAll) {
  AssertOutsideParallelRegion();
  MPI_Request request;
  if (toAll) {
    MPI_Iallreduce(MPI_IN_PLACE, values, count, type, OpOf(op), MPI_COMM_WORLD, &request);
  } else if (Rank() == 0) {
    MPI_Ireduce(MPI_IN_PLACE, values, count, type, OpOf(op), 0, MPI_COMM_WORLD, &request);
  } else {
    MPI_Ireduce(values, nullptr, count, type, OpOf(op), 0, MPI_COMM_WORLD, &request);
  }
  Complete(request);
}

}  // namespace

void BroadcastBytes(void* data, std::int64_t bytes) { BroadcastPieces(data, bytes, MPI_BYTE, 1); }
void Broadcast(std::int32_t* values, int count) { BroadcastPieces(values, count, MPI_INT32_T, 4); }
void Broadcast(std::int64_t* values, int count) { BroadcastPieces(values, count, MPI_INT64_T, 8); }
void Broadcast(double* values, int count) { BroadcastPieces(values, count, MPI_DOUBLE, 8); }

void BroadcastFlagAndTwoDoubles(void* records, int count, std::size_t recordSize, std::size_t flagOffset,
                                std::size_t firstOffset, std::size_t secondOffset) {
  AssertOutsideParallelRegion();
  static_assert(sizeof(bool) == 1, "MPI_CXX_BOOL carries one byte");
  int lengths[3] = {1, 1, 1};
  MPI_Aint offsets[3] = {static_cast<MPI_Aint>(flagOffset), static_cast<MPI_Aint>(firstOffset),
                         static_cast<MPI_Aint>(secondOffset)};
  MPI_Datatype types[3] = {MPI_CXX_BOOL, MPI_DOUBLE, MPI_DOUBLE};
  MPI_Datatype fields = MPI_DATATYPE_NULL, record = MPI_DATATYPE_NULL;
  MPI_Type_create_struct(3, lengths, offsets, types, &fields);
  MPI_Type_create_resized(fields, 0, static_cast<MPI_Aint>(recordSize), &record);
  MPI_Type_commit(&record);
  MPI_Request request;
  MPI_Ibcast(records, count, record, 0, MPI_COMM_WORLD, &request);
  Complete(request);
  MPI_Type_free(&record);
  MPI_Type_free(&fields);
}

void ReduceToRoot(double* values, int count, Reduction op) { Reduce(values, count, MPI_DOUBLE, op, false); }
void ReduceToRoot(std::int64_t* values, int count, Reduction op) {
  Reduce(values, count, MPI_INT64_T, op, false);
}
void ReduceToAll(double* values, int count, Reduction op) { Reduce(values, count, MPI_DOUBLE, op, true); }
void ReduceToAll(std::int64_t* values, int count, Reduction op) {
  Reduce(values, count, MPI_INT64_T, op, true);
}

void Send(const double* values, int count, int destination, int tag) {
  AssertOutsideParallelRegion();
  SendAndWait(values, count, MPI_DOUBLE, destination, tag, MPI_COMM_WORLD);
}

void Receive(double* values, int count, int source, int tag) {
  AssertOutsideParallelRegion();
  ReceiveAndWait(values, count, MPI_DOUBLE, source, tag, MPI_COMM_WORLD);
}

namespace {
void WaitRequests(std::vector<MPI_Request>& requests) {
  AssertOutsideParallelRegion();
  if (!requests.empty()) Complete(static_cast<int>(requests.size()), requests.data());
  requests.clear();
}
}  // namespace

struct IntTransfers::State {
  std::vector<MPI_Request> requests;
};

IntTransfers::IntTransfers() : state_(std::make_unique<State>()) {}
IntTransfers::~IntTransfers() = default;

void IntTransfers::PostSend(const std::int32_t* values, int count, int destination, int tag) {
  AssertOutsideParallelRegion();
  state_->requests.emplace_back();
  StartSend(values, count, MPI_INT32_T, destination, tag, MPI_COMM_WORLD, &state_->requests.back());
}

void IntTransfers::PostReceive(std::int32_t* values, int count, int source, int tag) {
  AssertOutsideParallelRegion();
  state_->requests.emplace_back();
  MPI_Irecv(values, count, MPI_INT32_T, source, FittingTag(tag), MPI_COMM_WORLD, &state_->requests.back());
}

void IntTransfers::WaitAll() {
  WaitRequests(state_->requests);
}

struct DoubleTransfers::State {
  std::vector<MPI_Request> requests;
};

DoubleTransfers::DoubleTransfers() : state_(std::make_unique<State>()) {}
DoubleTransfers::~DoubleTransfers() = default;

void DoubleTransfers::PostSend(const double* values, int count, int destination, int tag) {
  AssertOutsideParallelRegion();
  state_->requests.emplace_back();
  StartSend(values, count, MPI_DOUBLE, destination, tag, MPI_COMM_WORLD, &state_->requests.back());
}

void DoubleTransfers::PostReceive(double* values, int count, int source, int tag) {
  AssertOutsideParallelRegion();
  state_->requests.emplace_back();
  MPI_Irecv(values, count, MPI_DOUBLE, source, FittingTag(tag), MPI_COMM_WORLD, &state_->requests.back());
}

void DoubleTransfers::WaitAll() {
  WaitRequests(state_->requests);
}

std::int64_t ReadFileRange(const std::string& path, std::int64_t offset, void* buffer,
                           std::int64_t bytes) {
  AssertOutsideParallelRegion();
  MPI_File file;
  if (MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &file) != MPI_SUCCESS) {
    return -1;
  }
  std::int64_t done = 0;
  auto* target = static_cast<char*>(buffer);
  while (done < bytes) {
    const int piece = static_cast<int>(std::min(LargestPiece(), bytes - done));
    MPI_Status status;
    if (MPI_File_read_at(file, offset + done, target + done, piece, MPI_BYTE, &status) != MPI_SUCCESS) break;
    int got = 0;
    MPI_Get_count(&status, MPI_BYTE, &got);
    done += got;
    if (got < piece) break;
  }
  MPI_File_close(&file);
  return done;
}

namespace {

// The output pieces travel on a communicator of their own, so that they
// never meet a halo exchange still in flight; made by the first gather,
// which every process calls.
MPI_Comm PieceCommunicator() {
  static MPI_Comm pieces = MPI_COMM_NULL;
  if (pieces == MPI_COMM_NULL) MPI_Comm_dup(MPI_COMM_WORLD, &pieces);
  return pieces;
}

}  // namespace

void GatherPiecesInOrder(std::string_view own, std::int64_t key, const PieceSink& write) {
  GatherMadePiecesInOrder(key, [own](const PieceSink& put) { put(own.data(), own.size()); }, write);
}

// A piece travels in blocks of kPieceBlockBytes; the first shorter one,
// empty if need be, ends it.
void GatherMadePiecesInOrder(std::int64_t key, const PieceMaker& make, const PieceSink& write) {
  AssertOutsideParallelRegion();
  const int processes = Size();
  const MPI_Comm comm = PieceCommunicator();
  if (Rank() != 0) {
    SendAndWait(&key, 1, MPI_INT64_T, 0, 0, comm);
    if (key < 0) return;
    struct Block {
      std::vector<char> bytes;
      MPI_Request request = MPI_REQUEST_NULL;
    };
    std::vector<Block> window(kPieceWindowBlocks);
    std::size_t next = 0, filled = 0;
    // The block to fill next, once its former bytes are gone.
    auto take = [&](Block& block) {
      if (block.request != MPI_REQUEST_NULL) Complete(block.request);
      block.bytes.resize(kPieceBlockBytes);
    };
    // Synchronous sends: a block waits here, not in process 0's memory,
    // until process 0 takes it.
    auto send = [&] {
      Block& block = window[next];
      MPI_Issend(block.bytes.data(), static_cast<int>(filled), MPI_BYTE, 0, 1, comm, &block.request);
      next = (next + 1) % window.size();
      filled = 0;
      take(window[next]);
    };
    take(window[next]);
    make([&](const char* bytes, std::size_t count) {
      while (count > 0) {
        const std::size_t part = std::min(count, kPieceBlockBytes - filled);
        std::copy(bytes, bytes + part, window[next].bytes.data() + filled);
        filled += part;
        bytes += part;
        count -= part;
        if (filled == kPieceBlockBytes) send();
      }
    });
    send();
    for (Block& block : window)
      if (block.request != MPI_REQUEST_NULL) Complete(block.request);
    return;
  }
  std::vector<std::int64_t> keys(static_cast<std::size_t>(processes));
  keys[0] = key;
  std::vector<MPI_Request> requests(static_cast<std::size_t>(processes - 1));
  for (int p = 1; p < processes; ++p) MPI_Irecv(&keys[static_cast<std::size_t>(p)], 1, MPI_INT64_T, p, 0, comm, &requests[p - 1]);
  if (!requests.empty()) Complete(static_cast<int>(requests.size()), requests.data());
  std::vector<int> order;
  for (int p = 0; p < processes; ++p)
    if (keys[static_cast<std::size_t>(p)] >= 0) order.push_back(p);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)]; });
  std::vector<char> block;
  for (const int p : order) {
    if (p == 0) {
      make(write);
      continue;
    }
    block.resize(kPieceBlockBytes);
    for (int got = static_cast<int>(kPieceBlockBytes); got == static_cast<int>(kPieceBlockBytes);) {
      MPI_Request request;
      MPI_Status status;
      MPI_Irecv(block.data(), static_cast<int>(kPieceBlockBytes), MPI_BYTE, p, 1, comm, &request);
      Complete(1, &request, &status);
      MPI_Get_count(&status, MPI_BYTE, &got);
      if (got > 0) write(block.data(), static_cast<std::size_t>(got));
    }
  }
}

// ---------------------------------------------------------------------------
// Row strips. A gather or scatter collects its strips, runs left to right
// row by row, and posts all their transfers at once, with the row as tag;
// the common order matches sends and receives, and MPI's non-overtaking rule
// keeps two strips of one row apart.

namespace {

// The strips travel on a communicator of their own: their row tags never
// meet a halo exchange (row tags too) or a caller's message still in flight
// on the world communicator. Made by the first transfer, which every process
// calls.
MPI_Comm StripCommunicator() {
  static MPI_Comm strips = MPI_COMM_NULL;
  if (strips == MPI_COMM_NULL) MPI_Comm_dup(MPI_COMM_WORLD, &strips);
  return strips;
}

// A row-strip transfer of grids moves one double per cell, of stacks the
// levelCount + 1 values of each cell.
struct GridCells {
  double** grid;
  double* At(int row, int column) const { return &grid[row][column]; }
  int Values(int cells) const { return cells; }
};
struct StackCells {
  double*** stack;
  int levelCount;
  double* At(int row, int column) const { return &stack[row][column][0]; }
  int Values(int cells) const { return cells * (levelCount + 1); }
};

struct Strip {
  int peer;
  int row;
  int column;
  int count;
};

// The strips a walk finds; after a descriptor overflow those found before it
// still move (every process found the same ones), then the overflow goes on.
template <typename Walk, typename Move>
void CollectThenMove(Walk walk, Move move) {
  std::vector<Strip> strips;
  try {
    walk(strips);
  } catch (...) {
    move(strips);
    throw;
  }
  move(strips);
}

// The last strip to each peer goes synchronously. Its receiver posts its
// receives in the same order, so once that one is taken so are the earlier
// ones: a sender runs at most one transfer ahead of its receiver, and the
// receiver never keeps unreceived strips of many transfers (MPI would buffer
// every small strip that arrives before its receive).
template <typename Cells>
void SendStrips(const std::vector<Strip>& strips, Cells cells) {
  std::vector<std::size_t> last;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const auto peer = static_cast<std::size_t>(strips[i].peer);
    if (last.size() <= peer) last.resize(peer + 1, strips.size());
    last[peer] = i;
  }
  const MPI_Comm comm = StripCommunicator();
  std::vector<MPI_Request> requests(strips.size());
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const Strip& s = strips[i];
    StartSend(cells.At(s.row, s.column), cells.Values(s.count), MPI_DOUBLE, s.peer, s.row, comm, &requests[i],
              last[static_cast<std::size_t>(s.peer)] == i);
  }
  if (!requests.empty()) Complete(static_cast<int>(requests.size()), requests.data());
}

template <typename Cells>
void ReceiveStrips(const std::vector<Strip>& strips, Cells cells) {
  const MPI_Comm comm = StripCommunicator();
  std::vector<MPI_Request> requests(strips.size());
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const Strip& s = strips[i];
    MPI_Irecv(cells.At(s.row, s.column), cells.Values(s.count), MPI_DOUBLE, s.peer, FittingTag(s.row), comm,
              &requests[i]);
  }
  if (!requests.empty()) Complete(static_cast<int>(requests.size()), requests.data());
}

// Process 0's strips: the runs of the other processes in all rows.
auto RootRuns(const ProcessDivision& d, OverflowText text, DiagnosticsLog& log) {
  return [&d, text, &log](std::vector<Strip>& strips) {
    for (int row = 1; row <= d.nrows; ++row)
      WalkRootRuns(d, row, log, text,
                   [&](int peer, int column, int count) { strips.push_back({peer, row, column, count}); });
  };
}

// Another process's strips: its own, all exchanged with process 0.
auto OwnStrips(const ProcessDivision& d, OverflowText text, DiagnosticsLog& log) {
  return [&d, text, &log](std::vector<Strip>& strips) {
    for (int row = d.firstOwnRow; row <= d.lastOwnRow; ++row)
      WalkOwnStrips(d, row, log, text, [&](int column, int count) { strips.push_back({0, row, column, count}); });
  };
}

template <typename Cells>
void ScatterStrips(const ProcessDivision& d, Cells cells, OverflowText text, DiagnosticsLog& log) {
  if (d.processNumber == 0)
    CollectThenMove(RootRuns(d, text, log), [&](const std::vector<Strip>& s) { SendStrips(s, cells); });
  else
    CollectThenMove(OwnStrips(d, text, log), [&](const std::vector<Strip>& s) { ReceiveStrips(s, cells); });
}

template <typename Cells>
void GatherStrips(const ProcessDivision& d, Cells source, Cells target, OverflowText text,
                  DiagnosticsLog& log) {
  if (d.processNumber == 0)
    CollectThenMove(RootRuns(d, text, log), [&](const std::vector<Strip>& s) { ReceiveStrips(s, target); });
  else
    CollectThenMove(OwnStrips(d, text, log), [&](const std::vector<Strip>& s) { SendStrips(s, source); });
}

template <typename Cells>
void PostReceives(const std::vector<StripRecord>* records, Cells cells, bool rowTags,
                  std::vector<MPI_Request>& requests) {
  if (records == nullptr) return;
  for (const StripRecord& r : *records) {
    requests.emplace_back();
    MPI_Irecv(cells.At(r.row, r.firstColumn), cells.Values(r.count), MPI_DOUBLE, r.peer,
              rowTags ? FittingTag(r.row) : 0, MPI_COMM_WORLD, &requests.back());
  }
}

template <typename Cells>
void PostSends(const std::vector<StripRecord>* records, Cells cells, bool rowTags,
               std::vector<MPI_Request>& requests) {
  if (records == nullptr) return;
  for (const StripRecord& r : *records) {
    requests.emplace_back();
    StartSend(cells.At(r.row, r.firstColumn), cells.Values(r.count), MPI_DOUBLE, r.peer,
              rowTags ? r.row : 0, MPI_COMM_WORLD, &requests.back());
  }
}

// count doubles in pieces, the last one synchronous where asked: then the
// sender runs no further ahead of its receiver than that transfer.
void PostSendPieces(const double* data, std::int64_t count, int peer, int tag, MPI_Comm comm,
                    std::vector<MPI_Request>& requests, bool synchronousLast) {
  ForEachPiece(count, LargestPiece(), [&](std::int64_t offset, int size) {
    requests.emplace_back();
    StartSend(data + offset, size, MPI_DOUBLE, peer, tag, comm, &requests.back(),
              synchronousLast && offset + size == count);
  });
}

void PostReceivePieces(double* data, std::int64_t count, int peer, int tag, MPI_Comm comm,
                       std::vector<MPI_Request>& requests) {
  ForEachPiece(count, LargestPiece(), [&](std::int64_t offset, int size) {
    requests.emplace_back();
    MPI_Irecv(data + offset, size, MPI_DOUBLE, peer, FittingTag(tag), comm, &requests.back());
  });
}

void WaitAll(std::vector<MPI_Request>& requests) {
  if (!requests.empty()) Complete(static_cast<int>(requests.size()), requests.data());
  requests.clear();
}

std::size_t HaloRecordCount(const ProcessDivision& d) {
  return (d.haloSend ? d.haloSend->size() : 0) + (d.haloReceive ? d.haloReceive->size() : 0);
}

[[noreturn]] void ThrowCellCountMismatch(DiagnosticsLog& log, int process, std::int64_t expected,
                                         std::int64_t found, const char* operation) {
  log << "FATAL: MPI-Regions: process " << process << " has " << found
      << " cells in the mask, its cell count is " << expected << " (in " << operation << ")"
      << "[end-entry]";
  throw 1;
}

}  // namespace

void ScatterGridStrips(const ProcessDivision& d, double** grid, DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (!d.MovesStrips()) return;
  ScatterStrips(d, GridCells{grid}, OverflowText::kInRow, log);
}

void GatherGridStrips(const ProcessDivision& d, double** source, double** target, DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (!d.MovesStrips()) return;
  GatherStrips(d, GridCells{source}, GridCells{target}, OverflowText::kInRow, log);
}

void ScatterStackStrips(const ProcessDivision& d, double*** stack, int levelCount, DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (!d.MovesStrips()) return;
  ScatterStrips(d, StackCells{stack, levelCount}, OverflowText::kInRow, log);
}

void GatherStackStrips(const ProcessDivision& d, double*** source, double*** target, int levelCount,
                       DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (!d.MovesStrips()) return;
  GatherStrips(d, StackCells{source, levelCount}, StackCells{target, levelCount},
               OverflowText::kInRowParenthesised, log);
}

namespace {

// Row blocks travel on the output communicator, apart from the halo
// exchanges that may be in flight with row tags.
constexpr int kRowBlockTag = 2;

template <typename Value>
void GatherBlock(const ProcessDivision& d, Value value, int firstRow, int lastRow, double* block,
                 DiagnosticsLog& log) {
  const MPI_Comm comm = PieceCommunicator();
  const std::size_t width = static_cast<std::size_t>(d.ncols) + 1;
  if (d.processNumber != 0) {
    std::vector<double> packed;
    for (int row = std::max(firstRow, d.firstOwnRow); row <= std::min(lastRow, d.lastOwnRow); ++row)
      WalkOwnStrips(d, row, log, OverflowText::kInRow, [&](int column, int count) {
        for (int c = column; c < column + count; ++c) packed.push_back(value(row, c));
      });
    // Synchronous, like the strips' last: a process does not run blocks
    // ahead of process 0.
    std::vector<MPI_Request> requests;
    PostSendPieces(packed.data(), static_cast<std::int64_t>(packed.size()), 0, kRowBlockTag, comm, requests, true);
    WaitAll(requests);
    return;
  }
  // Process 0 learns from the descriptors how many cells each process
  // sends, takes every message at once and hands the runs out in order.
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(d.processCount) + 1, 0);
  for (int row = firstRow; row <= lastRow; ++row)
    WalkRootRuns(d, row, log, OverflowText::kInRow, [&](int peer, int, int count) {
      if (peer < d.processCount) offsets[static_cast<std::size_t>(peer) + 1] += count;
    });
  for (std::size_t p = 1; p < offsets.size(); ++p) offsets[p] += offsets[p - 1];
  std::vector<double> received(static_cast<std::size_t>(offsets.back()));
  std::vector<MPI_Request> requests;
  for (int p = 1; p < d.processCount; ++p) {
    const std::int64_t count = offsets[static_cast<std::size_t>(p) + 1] - offsets[static_cast<std::size_t>(p)];
    PostReceivePieces(received.data() + offsets[static_cast<std::size_t>(p)], count, p, kRowBlockTag, comm, requests);
  }
  WaitAll(requests);
  for (int row = firstRow; row <= lastRow; ++row) {
    double* target = block + static_cast<std::size_t>(row - firstRow) * width;
    WalkRootRuns(d, row, log, OverflowText::kInRow, [&](int peer, int column, int count) {
      if (peer >= d.processCount) return;
      std::int64_t& next = offsets[static_cast<std::size_t>(peer)];
      std::copy_n(received.data() + next, count, target + column);
      next += count;
    });
  }
}

}  // namespace

void GatherRowBlock(const ProcessDivision& d, double** source, int firstRow, int lastRow, double* block,
                    DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (!d.MovesStrips()) return;
  GatherBlock(d, [source](int r, int c) { return source[r][c]; }, firstRow, lastRow, block, log);
}

void GatherStackLevelRowBlock(const ProcessDivision& d, double*** source, int level, int firstRow, int lastRow,
                              double* block, DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (!d.MovesStrips()) return;
  GatherBlock(d, [source, level](int r, int c) { return source[r][c][level]; }, firstRow, lastRow, block, log);
}

struct StripRequests::State {
  std::vector<MPI_Request> requests;
};

StripRequests::StripRequests() : state_(std::make_unique<State>()) {}
StripRequests::~StripRequests() = default;
std::size_t StripRequests::Pending() const { return state_->requests.size(); }

void PostStripReceives(const ProcessDivision& d, double** grid, StripRequests& requests) {
  AssertOutsideParallelRegion();
  auto& pending = requests.state().requests;
  pending.clear();
  pending.reserve(HaloRecordCount(d));
  PostReceives(d.haloReceive, GridCells{grid}, true, pending);
}

void PostStripSends(const ProcessDivision& d, double** grid, StripRequests& requests) {
  AssertOutsideParallelRegion();
  PostSends(d.haloSend, GridCells{grid}, true, requests.state().requests);
}

void WaitStripRequests(StripRequests& requests) {
  AssertOutsideParallelRegion();
  WaitAll(requests.state().requests);
}

void ExchangeHaloStrips(const ProcessDivision& d, double** grid) {
  AssertOutsideParallelRegion();
  std::vector<MPI_Request> requests;
  requests.reserve(HaloRecordCount(d));
  PostReceives(d.haloReceive, GridCells{grid}, true, requests);
  PostSends(d.haloSend, GridCells{grid}, true, requests);
  WaitAll(requests);
}

void ExchangeStackHaloStrips(const ProcessDivision& d, double*** stack, int levelCount) {
  AssertOutsideParallelRegion();
  std::vector<MPI_Request> requests;
  requests.reserve(HaloRecordCount(d));
  PostSends(d.haloSend, StackCells{stack, levelCount}, false, requests);
  PostReceives(d.haloReceive, StackCells{stack, levelCount}, false, requests);
  WaitAll(requests);
}

namespace {
void AddExactSumsOp(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* from = static_cast<const ExactSum*>(in);
  auto* to = static_cast<ExactSum*>(inout);
  for (int i = 0; i < *count; ++i) to[i].Add(from[i]);
}
}  // namespace

void ReduceExactSums(ExactSum* sums, int count, bool toAll) {
  AssertOutsideParallelRegion();
  if (Size() == 1 || count <= 0) return;
  MPI_Datatype type;
  MPI_Type_contiguous(static_cast<int>(sizeof(ExactSum)), MPI_BYTE, &type);
  MPI_Type_commit(&type);
  MPI_Op op;
  MPI_Op_create(&AddExactSumsOp, 1, &op);
  MPI_Request request;
  if (toAll)
    MPI_Iallreduce(MPI_IN_PLACE, sums, count, type, op, MPI_COMM_WORLD, &request);
  else if (Rank() == 0)
    MPI_Ireduce(MPI_IN_PLACE, sums, count, type, op, 0, MPI_COMM_WORLD, &request);
  else
    MPI_Ireduce(sums, nullptr, count, type, op, 0, MPI_COMM_WORLD, &request);
  Complete(request);
  MPI_Op_free(&op);
  MPI_Type_free(&type);
}

namespace {
void SumZoneRecordsOp(void* in, void* inout, int* count, MPI_Datatype*) {
  SumZoneRecords(static_cast<const double*>(in), static_cast<double*>(inout), *count);
}
}  // namespace

void ReduceZoneRecords(double* records, int n, bool sumFifthField) {
  AssertOutsideParallelRegion();
  const int count = n + 1;
  MPI_Datatype type;
  MPI_Type_contiguous(kZoneRecordFields, MPI_DOUBLE, &type);
  MPI_Type_commit(&type);
  MPI_Op op;
  MPI_Op_create(&SumZoneRecordsOp, 1, &op);
  if (Rank() == 0) {
    // The standard leaves open whose buffer the operation's in-out operand is,
    // so process 0 keeps its own unsummed fields explicitly.
    std::vector<double> kept(records, records + static_cast<std::size_t>(count) * kZoneRecordFields);
    MPI_Request request;
    MPI_Ireduce(MPI_IN_PLACE, records, count, type, op, 0, MPI_COMM_WORLD, &request);
    Complete(request);
    for (int i = 0; i < count; ++i) {
      double* record = records + static_cast<std::size_t>(i) * kZoneRecordFields;
      const double* own = kept.data() + static_cast<std::size_t>(i) * kZoneRecordFields;
      record[kZoneCode] = own[kZoneCode];
      record[kZoneRelativeArea] = own[kZoneRelativeArea];
      if (!sumFifthField) record[kZoneFactorWeightedSum] = own[kZoneFactorWeightedSum];
    }
  } else {
    MPI_Request request;
    MPI_Ireduce(records, nullptr, count, type, op, 0, MPI_COMM_WORLD, &request);
    Complete(request);
  }
  MPI_Op_free(&op);
  MPI_Type_free(&type);
}

void BroadcastZoneRecords(double* records, int n) {
  AssertOutsideParallelRegion();
  const int count = n + 1;
  constexpr int kShared[3] = {kZoneWeightSum, kZoneValueSum, kZoneFactorWeightedSum};
  std::vector<double> packed(static_cast<std::size_t>(count) * 3);
  for (int i = 0; i < count; ++i) {
    for (int f = 0; f < 3; ++f) packed[i * 3 + f] = records[static_cast<std::size_t>(i) * kZoneRecordFields + kShared[f]];
  }
  Broadcast(packed.data(), static_cast<int>(packed.size()));
  for (int i = 0; i < count; ++i) {
    for (int f = 0; f < 3; ++f) records[static_cast<std::size_t>(i) * kZoneRecordFields + kShared[f]] = packed[i * 3 + f];
  }
}

namespace {

// Region cell lists go like the strips (one synchronous message per peer and
// transfer) on the strips' communicator, under a tag that no row has.
constexpr int kRegionCellsTag = 0;

// Visits the cells of process p's region that the mask selects, in row-major
// order over the rows' column ranges.
template <typename Visit>
void ForEachMaskedCell(const ProcessDivision& d, double** mask, int firstRow, int lastRow, Visit&& visit) {
  for (int row = firstRow; row <= lastRow; ++row) {
    const ColumnRange range = d.rowColumnRange[row];
    for (int column = std::max(range.first, 1); column <= range.last; ++column) {
      if (mask[row][column] <= d.nodata) continue;
      const double region = d.regions[row][column];
      if (region < 0.0) continue;
      visit(row, column, static_cast<int>(region));
    }
  }
}

}  // namespace

void GatherRegionCells(const ProcessDivision& d, double** values, double** mask,
                       const std::int64_t* counts, double** out, DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (d.processCount <= 1 || d.regions == nullptr) return;
  const int own = d.processNumber;
  if (own != 0) {
    std::vector<double> packed(static_cast<std::size_t>(counts[own]), d.nodata);
    std::int64_t found = 0;
    ForEachMaskedCell(d, mask, d.firstOwnRow, d.lastOwnRow, [&](int row, int column, int region) {
      if (region != own) return;
      if (found < counts[own]) packed[found] = values[row][column];
      ++found;
    });
    std::vector<MPI_Request> requests;
    PostSendPieces(packed.data(), counts[own], 0, kRegionCellsTag, StripCommunicator(), requests, true);
    WaitAll(requests);
    if (found != counts[own]) ThrowCellCountMismatch(log, own, counts[own], found, "GatherRegionCells");
    return;
  }
  std::vector<std::vector<double>> lists(d.processCount);
  for (int p = 1; p < d.processCount; ++p) {
    lists[p].resize(static_cast<std::size_t>(counts[p]));
    std::vector<MPI_Request> requests;
    PostReceivePieces(lists[p].data(), counts[p], p, kRegionCellsTag, StripCommunicator(), requests);
    WaitAll(requests);
  }
  std::vector<std::int64_t> taken(d.processCount, 0);
  ForEachMaskedCell(d, mask, 1, d.nrows, [&](int row, int column, int region) {
    if (region == 0) {
      if (out != nullptr) out[row][column] = values[row][column];
      return;
    }
    if (region >= d.processCount) return;
    const std::int64_t next = taken[region]++;
    if (next >= counts[region]) return;
    (out != nullptr ? out : values)[row][column] = lists[region][next];
  });
  for (int p = 1; p < d.processCount; ++p) {
    if (taken[p] != counts[p]) ThrowCellCountMismatch(log, p, counts[p], taken[p], "GatherRegionCells");
  }
}

void ScatterRegionCells(const ProcessDivision& d, double** grid, double** mask,
                        const std::int64_t* counts, DiagnosticsLog& log) {
  AssertOutsideParallelRegion();
  if (d.processCount <= 1 || d.regions == nullptr) return;
  const int own = d.processNumber;
  if (own == 0) {
    std::vector<std::vector<double>> lists(d.processCount);
    std::vector<std::int64_t> found(d.processCount, 0);
    for (int p = 1; p < d.processCount; ++p) lists[p].assign(static_cast<std::size_t>(counts[p]), d.nodata);
    ForEachMaskedCell(d, mask, 1, d.nrows, [&](int row, int column, int region) {
      if (region <= 0 || region >= d.processCount) return;
      const std::int64_t next = found[region]++;
      if (next < counts[region]) lists[region][next] = grid[row][column];
    });
    std::vector<MPI_Request> requests;
    for (int p = 1; p < d.processCount; ++p)
      PostSendPieces(lists[p].data(), counts[p], p, kRegionCellsTag, StripCommunicator(), requests, true);
    WaitAll(requests);
    for (int p = 1; p < d.processCount; ++p) {
      if (found[p] != counts[p]) ThrowCellCountMismatch(log, p, counts[p], found[p], "ScatterRegionCells");
    }
    return;
  }
  std::vector<double> packed(static_cast<std::size_t>(counts[own]));
  std::vector<MPI_Request> requests;
  PostReceivePieces(packed.data(), counts[own], 0, kRegionCellsTag, StripCommunicator(), requests);
  WaitAll(requests);
  std::int64_t stored = 0;
  ForEachMaskedCell(d, mask, d.firstOwnRow, d.lastOwnRow, [&](int row, int column, int region) {
    if (region != own) return;
    if (stored < counts[own]) grid[row][column] = packed[stored];
    ++stored;
  });
  if (stored != counts[own]) ThrowCellCountMismatch(log, own, counts[own], stored, "ScatterRegionCells");
}

}  // namespace exchange
