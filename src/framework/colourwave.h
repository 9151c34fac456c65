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
// iteration whose decision to go on rests on the sums, where every thread
// takes the same one; from an iteration that goes on in any case, a block
// goes on to the next once its neighbours are past its edge rows. A thread
// that the host preempts holds up its neighbours and the next meeting, not
// a barrier per colour and row loop.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>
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
// Run(first, last, work, pass, decide, sure), called by every thread of the
// team, iterates the passes of rows first..last until decide says stop:
//   pass(thread, colour, row, sums): one colour of one row; sums are the
//     thread's Sums of this iteration (value-initialised at its start);
//     thread is below omp_get_max_threads(), for buffers of a thread's own.
//   decide(iteration, total, lead) -> bool: go on; iteration counts from 1,
//     total merges every thread's Sums in thread order (Sums::Merge). Every
//     thread calls it with the same values and must get the same answer;
//     lead is true for one thread only, which may keep what it needs.
//   sure (constructor): the first iterations for which decide says go on
//     whatever the sums. The team does not meet after them: each block goes
//     on as soon as its neighbours have passed its edge rows, and decide
//     hears of them, in order, at the next meeting.
// work[i] is the work of row first + i, for the blocks. Every pass of the
// last iteration is done when Run returns, on every thread; the threads
// leave it without meeting again.
//
// The work before Run may go by the same blocks (Block) without a barrier:
// each block Reaches stages 1..stages (constructor) and may Await a
// neighbour's stage; Run passes no edge row before the neighbours have
// reached the last stage.
template <class Sums>
class Wave {
 public:
  explicit Wave(int team, int sure = 0, int stages = 0)
      : team_(std::max(team, 1)),
        sets_(std::max(sure, 0) + 2),
        stages_(stages),
        edges_(static_cast<std::size_t>(team_)),
        slots_(static_cast<std::size_t>(sets_) * static_cast<std::size_t>(team_)) {}

  // The calling thread's rows in Run, none (first > last) when it has none.
  std::pair<int, int> Block(int first, int last, const std::vector<std::int64_t>& work) const {
    const Layout at = Divide(first, last, work);
    return {at.F, at.L};
  }

  // The calling thread's block has reached stage.
  void Reach(int stage) {
    if (omp_get_thread_num() < team_) Publish(&Edge::stage, stage);
  }

  // Waits until the block before (side -1) or after (side 1) the calling
  // thread's has reached stage.
  void Await(int first, int last, const std::vector<std::int64_t>& work, int side, int stage) const {
    const Layout at = Divide(first, last, work);
    if (at.F <= at.L) WaitFor(at, omp_get_thread_num() + side, &Edge::stage, stage);
  }

  template <class Pass, class Decide>
  void Run(int first, int last, const std::vector<std::int64_t>& work, Pass&& pass, Decide&& decide) {
    const Layout at = Divide(first, last, work);
    const int n = at.n, t = omp_get_thread_num(), F = at.F, L = at.L;
    const bool member = t < n;
    const int sure = sets_ - 2;
    auto slot = [&](int j, int k) -> Sums& {
      return slots_[static_cast<std::size_t>(j % sets_) * static_cast<std::size_t>(team_) + static_cast<std::size_t>(k)]
          .sums;
    };
    auto wait = [&](int other, std::atomic<int> Edge::*counter, int j) { WaitFor(at, other, counter, j); };
    auto publish = [&](std::atomic<int> Edge::*counter, int j) { Publish(counter, j); };
    for (int j = 1;; ++j) {
      if (member && F <= L) {
        Sums& sums = slot(j, t);
        sums = Sums{};
        // Without a meeting after the last iteration, the colour-0 pass of an
        // edge row waits until the neighbour's colour-1 pass of the row
        // beyond it, which reads this row, is done.
        if (j > 1 && j - 1 <= sure) {
          wait(t - 1, &Edge::last, j - 1);
          wait(t + 1, &Edge::first, j - 1);
        }
        if (j == 1 && stages_ > 0) {
          wait(t - 1, &Edge::stage, stages_);
          wait(t + 1, &Edge::stage, stages_);
        }
        // Before its colour-1 pass, an edge row waits for the colour-0 pass of
        // the row beyond it; that row's own colour-1 pass waits for this
        // row's colour-0 pass in turn, so each reads what it should.
        auto colourOne = [&](int r) {
          if (r == F) wait(t - 1, &Edge::colourZero, j);
          if (r == L) wait(t + 1, &Edge::colourZero, j);
          pass(t, 1, r, sums);
          if (r == F) publish(&Edge::first, j);
          if (r == L) publish(&Edge::last, j);
        };
        pass(t, 0, F, sums);
        if (L > F) pass(t, 0, L, sums);
        publish(&Edge::colourZero, j);
        for (int r = F + 1; r < L; ++r) {
          pass(t, 0, r, sums);
          colourOne(r - 1);
        }
        for (int r = std::max(F, L - 1); r <= L; ++r) colourOne(r);
      } else if (member) {
        slot(j, t) = Sums{};
      }
      if (j <= sure) continue;
#pragma omp barrier
      bool goOn = true;
      for (int i = j == sure + 1 ? 1 : j; i <= j; ++i) {
        Sums total{};
        for (int k = 0; k < n; ++k) total.Merge(slot(i, k));
        goOn = decide(i, total, t == 0);
      }
      if (!goOn) break;
    }
  }

 private:
  struct alignas(64) Edge {
    std::atomic<int> colourZero{0};  // last iteration whose colour-0 edge rows are done
    std::atomic<int> first{0};       // ... whose colour-1 pass of the first row is done
    std::atomic<int> last{0};        // ... of the last row
    std::atomic<int> stage{0};       // stage reached before Run
  };
  struct Layout {
    int n, blocks, F, L;
  };

  Layout Divide(int first, int last, const std::vector<std::int64_t>& work) const {
    const int n = std::min(omp_get_num_threads(), team_), t = omp_get_thread_num();
    const std::vector<int> starts = RowBlocks(first, last, work, n);
    const int blocks = static_cast<int>(starts.size()) - 1;
    const bool own = t < n && t < blocks;
    return {n, blocks, own ? starts[static_cast<std::size_t>(t)] : last + 1,
            own ? starts[static_cast<std::size_t>(t) + 1] - 1 : last};
  }

  void WaitFor(const Layout& at, int other, std::atomic<int> Edge::*counter, int value) const {
    if (other < 0 || other >= at.blocks) return;
    const std::atomic<int>& done = edges_[static_cast<std::size_t>(other)].*counter;
    for (int seen = done.load(std::memory_order_acquire); seen < value; seen = done.load(std::memory_order_acquire))
      done.wait(seen, std::memory_order_acquire);
  }

  void Publish(std::atomic<int> Edge::*counter, int value) {
    std::atomic<int>& done = edges_[static_cast<std::size_t>(omp_get_thread_num())].*counter;
    done.store(value, std::memory_order_release);
    done.notify_all();
  }

  struct alignas(64) Slot {
    Sums sums{};
  };
  int team_;
  // The sums of the iterations that go on without a meeting wait for the
  // next; one set more is filled while the last is read.
  int sets_;
  int stages_;
  std::vector<Edge> edges_;
  std::vector<Slot> slots_;
};

// A meeting of the team of a parallel region: every thread calls Hold, the
// last to come runs the work once, on what every thread did before it came,
// and every thread leaves seeing what the work did. One wait where a
// barrier, a single thread's work and the barrier after it are two. A work
// that throws is kept: every thread then sees Failed, and the caller
// rethrows it (Rethrow) once the region is left.
class Meeting {
 public:
  template <class Work>
  void Hold(Work&& work) {
    // Round cannot move on before this thread has come.
    const unsigned round = round_.load(std::memory_order_relaxed);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == omp_get_num_threads()) {
      arrived_.store(0, std::memory_order_relaxed);
      if (!failure_) {
        try {
          work();
        } catch (...) {
          failure_ = std::current_exception();
        }
      }
      round_.store(round + 1, std::memory_order_release);
      round_.notify_all();
      return;
    }
    for (unsigned seen = round; seen == round; seen = round_.load(std::memory_order_acquire))
      round_.wait(seen, std::memory_order_acquire);
  }
  // After a Hold, the same on every thread.
  bool Failed() const { return static_cast<bool>(failure_); }
  void Rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  alignas(64) std::atomic<int> arrived_{0};
  alignas(64) std::atomic<unsigned> round_{0};
  std::exception_ptr failure_;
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
