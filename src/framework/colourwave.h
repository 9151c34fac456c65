#pragma once
// Iterated two-colour passes over the rows of a grid, in one parallel region
// per solve. The passes of a colour write only cells of that colour; a
// colour-0 cell reads the colour-1 cells of its own and the two neighbouring
// rows as the last iteration left them, a colour-1 cell the colour-0 cells
// as this iteration left them. Whatever the threads, every cell then sees
// the values of a full colour-0 pass followed by a full colour-1 pass.
//
// Each thread keeps one block of rows for the whole solve (blocks of about
// equal work) and runs both colours through it in one wave, colour 1 a row
// behind colour 0. It waits for a neighbouring block only before the
// colour-1 pass of its first and last row, and the team meets once per
// iteration, where every thread takes the same decision to go on. A thread
// that the host preempts holds up its neighbours and that one meeting, not
// a barrier per colour and row loop.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace colourwave {

// Work below which one more thread costs more than it saves (cells, both
// colours, per iteration).
constexpr std::int64_t kWorkPerThread = 4096;

// The first row of each of count blocks of rows first..last (count at most
// the rows) with about equal shares of the work (work[i] for row first + i),
// and last + 1 after them. Every block has a row.
inline std::vector<int> RowBlocks(int first, int last, const std::vector<std::int64_t>& work, int count) {
  const int rows = last - first + 1;
  count = std::clamp(count, 1, std::max(rows, 1));
  std::int64_t total = 0;
  for (int i = 0; i < rows; ++i) total += work[static_cast<std::size_t>(i)];
  std::vector<int> starts(static_cast<std::size_t>(count) + 1, last + 1);
  starts[0] = first;
  std::int64_t sum = 0;
  int i = 0;
  for (int b = 1; b < count; ++b) {
    // Block b starts at the row where the work before it first reaches its
    // share, leaving a row for each block still to come.
    const std::int64_t share = total * b / count;
    const int lowest = starts[static_cast<std::size_t>(b) - 1] - first + 1;
    const int highest = rows - (count - b);
    while (i < highest && (i < lowest || sum < share)) sum += work[static_cast<std::size_t>(i++)];
    starts[static_cast<std::size_t>(b)] = first + i;
  }
  return starts;
}

// The team for rows first..last: no more threads than rows, nor than the
// work keeps busy (minimumWork per thread).
inline int TeamSize(int first, int last, const std::vector<std::int64_t>& work, std::int64_t minimumWork) {
  const int rows = last - first + 1;
  if (rows <= 0) return 1;
  std::int64_t total = 0;
  for (int i = 0; i < rows; ++i) total += work[static_cast<std::size_t>(i)];
  const std::int64_t byWork = minimumWork > 0 ? std::max<std::int64_t>(total / minimumWork, 1) : rows;
  return static_cast<int>(std::min<std::int64_t>({omp_get_max_threads(), rows, byWork}));
}

// The iteration of one solve inside a parallel region the caller opens, so
// that the work before and after it (fixing the stencils, storing the
// results) shares the region instead of opening its own. Made for a team of
// at most team threads; Run once per object.
//
// Run(first, last, work, pass, decide), called by every thread of the team,
// iterates the passes of rows first..last until decide says stop:
//   pass(thread, colour, row, sums): one colour of one row; sums are the
//     thread's Sums of this iteration (value-initialised at its start);
//     thread is below omp_get_max_threads(), for buffers of a thread's own.
//   decide(iteration, total, lead) -> bool: go on; iteration counts from 1,
//     total merges every thread's Sums in thread order (Sums::Merge). Every
//     thread calls it with the same values and must get the same answer;
//     lead is true for one thread only, which may keep what it needs.
// work[i] is the work of row first + i, for the blocks. Every pass of the
// last iteration is done when Run returns, on every thread; the threads
// leave it without meeting again.
template <class Sums>
class Wave {
 public:
  explicit Wave(int team)
      : team_(std::max(team, 1)),
        edges_(static_cast<std::size_t>(team_)),
        slots_(2 * static_cast<std::size_t>(team_)) {}

  template <class Pass, class Decide>
  void Run(int first, int last, const std::vector<std::int64_t>& work, Pass&& pass, Decide&& decide) {
    const int n = std::min(omp_get_num_threads(), team_), t = omp_get_thread_num();
    const std::vector<int> starts = RowBlocks(first, last, work, n);
    const int blocks = static_cast<int>(starts.size()) - 1;
    const bool member = t < n;
    const int F = member && t < blocks ? starts[static_cast<std::size_t>(t)] : last + 1;
    const int L = member && t < blocks ? starts[static_cast<std::size_t>(t) + 1] - 1 : last;
    for (int j = 1;; ++j) {
      if (member) {
        Sums& sums = slots_[static_cast<std::size_t>(j % 2 * team_ + t)].sums;
        sums = Sums{};
        auto wait = [&](int other) {
          if (other < 0 || other >= blocks) return;
          std::atomic<int>& done = edges_[static_cast<std::size_t>(other)].done;
          for (int seen = done.load(std::memory_order_acquire); seen < j; seen = done.load(std::memory_order_acquire))
            done.wait(seen, std::memory_order_acquire);
        };
        // Before its colour-1 pass, an edge row waits for the colour-0 pass of
        // the row beyond it; that row's own colour-1 pass waits for this
        // row's colour-0 pass in turn, so each reads what it should.
        auto colourOne = [&](int r) {
          if (r == F) wait(t - 1);
          if (r == L) wait(t + 1);
          pass(t, 1, r, sums);
        };
        if (F <= L) {
          pass(t, 0, F, sums);
          if (L > F) pass(t, 0, L, sums);
          edges_[static_cast<std::size_t>(t)].done.store(j, std::memory_order_release);
          edges_[static_cast<std::size_t>(t)].done.notify_all();
          for (int r = F + 1; r < L; ++r) {
            pass(t, 0, r, sums);
            colourOne(r - 1);
          }
          for (int r = std::max(F, L - 1); r <= L; ++r) colourOne(r);
        }
      }
#pragma omp barrier
      Sums total{};
      for (int k = 0; k < n; ++k) total.Merge(slots_[static_cast<std::size_t>(j % 2 * team_ + k)].sums);
      if (!decide(j, total, t == 0)) break;
    }
  }

 private:
  struct alignas(64) Edge {
    std::atomic<int> done{0};  // last iteration whose colour-0 edge rows are done
  };
  struct alignas(64) Slot {
    Sums sums{};
  };
  int team_;
  std::vector<Edge> edges_;
  // Two sets: the sums of one iteration are read while the next fills.
  std::vector<Slot> slots_;
};

// Iterates the passes of rows first..last until decide says stop, as
// Wave::Run, in a parallel region of its own whose team the work keeps busy
// (minimumWork per thread).
template <class Sums, class Pass, class Decide>
void Iterate(int first, int last, const std::vector<std::int64_t>& work, Pass&& pass, Decide&& decide,
             std::int64_t minimumWork = kWorkPerThread) {
  const int team = TeamSize(first, last, work, minimumWork);
  Wave<Sums> wave(team);
#pragma omp parallel num_threads(team)
  wave.Run(first, last, work, pass, decide);
}

}  // namespace colourwave
