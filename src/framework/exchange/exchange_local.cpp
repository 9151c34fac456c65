// The one-process build: no other process to exchange with, so nearly every
// operation does nothing; a file range is read with plain I/O, and the
// pieces gathered for process 0 are its own.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "framework/exactsum.h"
#include "framework/exchange.h"
#include "framework/strips.h"

namespace exchange {

namespace {
// Apart from IsInitialised nothing here reads this flag, so the other calls behave the same before
// Init and after Finalize.
bool initialised = false;
}

void Init(int*, char***) { initialised = true; }
void Finalize() { initialised = false; }
bool IsInitialised() { return initialised; }
int Rank() { return 0; }
int Size() { return 1; }
bool IsMpiBuild() { return false; }
void Barrier() { AssertOutsideParallelRegion(); }
// std::exit runs the atexit handlers and destroys static objects, but does not unwind the stack:
// destructors of the callers' local objects do not run.
void Abort(int code) { std::exit(code); }
double WallTime() { return omp_get_wtime(); }

void BroadcastBytes(void*, std::int64_t) { AssertOutsideParallelRegion(); }
void Broadcast(std::int32_t*, int) { AssertOutsideParallelRegion(); }
void Broadcast(std::int64_t*, int) { AssertOutsideParallelRegion(); }
void Broadcast(double*, int) { AssertOutsideParallelRegion(); }
void BroadcastFlagAndTwoDoubles(void*, int, std::size_t, std::size_t, std::size_t, std::size_t) {
  AssertOutsideParallelRegion();
}
// With one process the values already are their own maximum, minimum or sum, so they stay as they
// are.
void ReduceToRoot(double*, int, Reduction) { AssertOutsideParallelRegion(); }
void ReduceToRoot(std::int64_t*, int, Reduction) { AssertOutsideParallelRegion(); }
void ReduceToAll(double*, int, Reduction) { AssertOutsideParallelRegion(); }
void ReduceToAll(std::int64_t*, int, Reduction) { AssertOutsideParallelRegion(); }

void Send(const double*, int, int, int) { AssertOutsideParallelRegion(); }
void Receive(double*, int, int, int) { AssertOutsideParallelRegion(); }

// Empty, but it must be a complete type before the destructor below, because unique_ptr deletes it
// there.
struct IntTransfers::State {};
IntTransfers::IntTransfers() : state_(std::make_unique<State>()) {}
IntTransfers::~IntTransfers() = default;
void IntTransfers::PostSend(const std::int32_t*, int, int, int) { AssertOutsideParallelRegion(); }
void IntTransfers::PostReceive(std::int32_t*, int, int, int) { AssertOutsideParallelRegion(); }
void IntTransfers::WaitAll() { AssertOutsideParallelRegion(); }

// Holds what was posted until WaitAll pairs it up. Only pointers are kept, so a send delivers what
// its buffer holds when WaitAll runs.
struct DoubleTransfers::State {
  struct Posted {
    // Set for receives only; null in a send.
    double* values = nullptr;
    // Set for sends only; null in a receive.
    const double* sent = nullptr;
    int count = 0;
    int tag = 0;
  };
  // Both lists stay in posting order, which decides the pairing of equal tags.
  std::vector<Posted> sends, receives;
};
DoubleTransfers::DoubleTransfers() : state_(std::make_unique<State>()) {}
DoubleTransfers::~DoubleTransfers() = default;
void DoubleTransfers::PostSend(const double* values, int count, int destination, int tag) {
  AssertOutsideParallelRegion();
  if (destination == 0) state_->sends.push_back({nullptr, values, count, tag});
}
void DoubleTransfers::PostReceive(double* values, int count, int source, int tag) {
  AssertOutsideParallelRegion();
  if (source == 0) state_->receives.push_back({values, nullptr, count, tag});
}
// Each receive, in posting order, takes the first remaining send with its tag. With sends tagged
// 5, 7, 5 and receives tagged 5, 5, the first receive gets the first send, the second gets the
// third, and the send tagged 7 is dropped.
void DoubleTransfers::WaitAll() {
  AssertOutsideParallelRegion();
  auto& sends = state_->sends;
  for (const State::Posted& receive : state_->receives) {
    const auto send = std::find_if(sends.begin(), sends.end(), [&](const State::Posted& s) { return s.tag == receive.tag; });
    // A receive without a matching send leaves its buffer unchanged.
    if (send == sends.end()) continue;
    // As MPI does, a message longer than its receive buffer ends the run.
    if (send->count > receive.count) {
      std::fprintf(stderr, "message of %d doubles truncated to %d\n", send->count, receive.count);
      Abort(1);
    }
    // A shorter send fills only the front of the buffer: 3 doubles into a receive of 5 leave the
    // last two as they were.
    std::copy(send->sent, send->sent + send->count, receive.values);
    // Removed so that the next receive with this tag finds the following send; the iterator is
    // invalid from here on.
    sends.erase(send);
  }
  // Drops sends that no receive asked for, so the object starts empty for its next round.
  sends.clear();
  state_->receives.clear();
}

std::int64_t ReadFileRange(const std::string& path, std::int64_t offset, void* buffer,
                           std::int64_t bytes) {
  AssertOutsideParallelRegion();
  std::ifstream file(path, std::ios::binary);
  if (!file) return -1;
  file.seekg(offset);
  // -1 is kept for a file that cannot be opened; a failed seek counts as nothing read.
  if (!file) return 0;
  file.read(static_cast<char*>(buffer), bytes);
  // Reading past the end still counts what arrived: 50 bytes asked at offset 80 of a 100-byte file
  // give 20.
  return file.gcount();
}

void GatherPiecesInOrder(std::string_view own, std::int64_t key, const PieceSink& write) {
  AssertOutsideParallelRegion();
  if (key >= 0 && !own.empty()) write(own.data(), own.size());
}

void GatherMadePiecesInOrder(std::int64_t key, const PieceMaker& make, const PieceSink& write) {
  AssertOutsideParallelRegion();
  // The sink goes straight to make, so pieces arrive in whatever sizes make chooses, not cut to
  // kPieceBlockBytes.
  if (key >= 0) make(write);
}

void ScatterGridStrips(const ProcessDivision&, double**, DiagnosticsLog&) { AssertOutsideParallelRegion(); }
// The target is not filled from the source, even where they are different grids: only other
// processes' cells would move.
void GatherGridStrips(const ProcessDivision&, double**, double**, DiagnosticsLog&) {
  AssertOutsideParallelRegion();
}
void ScatterStackStrips(const ProcessDivision&, double***, int, DiagnosticsLog&) {
  AssertOutsideParallelRegion();
}
void GatherStackStrips(const ProcessDivision&, double***, double***, int, DiagnosticsLog&) {
  AssertOutsideParallelRegion();
}

void GatherRowBlock(const ProcessDivision&, double**, int, int, double*, DiagnosticsLog&) {
  AssertOutsideParallelRegion();
}
void GatherStackLevelRowBlock(const ProcessDivision&, double***, int, int, int, double*, DiagnosticsLog&) {
  AssertOutsideParallelRegion();
}

struct StripRequests::State {};
StripRequests::StripRequests() : state_(std::make_unique<State>()) {}
StripRequests::~StripRequests() = default;
std::size_t StripRequests::Pending() const { return 0; }

void PostStripReceives(const ProcessDivision&, double**, StripRequests&) { AssertOutsideParallelRegion(); }
void PostStripSends(const ProcessDivision&, double**, StripRequests&) { AssertOutsideParallelRegion(); }
void WaitStripRequests(StripRequests&) { AssertOutsideParallelRegion(); }
void ExchangeHaloStrips(const ProcessDivision&, double**) { AssertOutsideParallelRegion(); }
void ExchangeStackHaloStrips(const ProcessDivision&, double***, int) { AssertOutsideParallelRegion(); }
void ReduceExactSums(ExactSum*, int, bool) { AssertOutsideParallelRegion(); }
void ReduceZoneRecords(double*, int, bool) { AssertOutsideParallelRegion(); }
void BroadcastZoneRecords(double*, int) { AssertOutsideParallelRegion(); }

// With out null the values grid is already complete. Otherwise the masked cells are copied within
// each row's column range, without looking at regions or counts; without column ranges out stays
// untouched.
void GatherRegionCells(const ProcessDivision& d, double** values, double** mask,
                       const std::int64_t*, double** out, DiagnosticsLog&) {
  AssertOutsideParallelRegion();
  if (out == nullptr || d.rowColumnRange == nullptr) return;
  for (int row = 1; row <= d.nrows; ++row) {
    const ColumnRange range = d.rowColumnRange[row];
    // Columns count from 1, so a range of 0..3 visits 1, 2 and 3; a range whose last lies below
    // its first visits nothing.
    for (int column = std::max(range.first, 1); column <= range.last; ++column) {
      if (mask[row][column] > d.nodata) out[row][column] = values[row][column];
    }
  }
}

// The grid already holds its owner's values; the counts are not compared with the mask here.
void ScatterRegionCells(const ProcessDivision&, double**, double**, const std::int64_t*,
                        DiagnosticsLog&) {
  AssertOutsideParallelRegion();
}

}  // namespace exchange
