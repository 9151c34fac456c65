#include "framework/colourwave.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Change {
  double largest = 0.0;
  std::int64_t cells = 0;
  void Merge(const Change& other) {
    largest = std::max(largest, other.largest);
    cells += other.cells;
  }
};

// A grid with a frame of fixed cells, relaxed towards the mean of its four
// neighbours; the colour of a cell is (r + c) % 2, or r % 2 with whole rows.
struct Relaxation {
  int rows, cols;
  bool rowColours;
  std::vector<double> v;
  Relaxation(int rows, int cols, bool rowColours)
      : rows(rows), cols(cols), rowColours(rowColours), v(static_cast<std::size_t>((rows + 2) * (cols + 2))) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.37 * static_cast<double>(i * i % 101)) * 10.0;
  }
  double& At(int r, int c) { return v[static_cast<std::size_t>(r * (cols + 2) + c)]; }
  void Row(int colour, int r, Change& change) {
    for (int c = 1; c <= cols; ++c) {
      if ((rowColours ? r : r + c) % 2 != colour) continue;
      const double next = 0.2 * At(r, c) + 0.2 * (At(r - 1, c) + At(r + 1, c) + At(r, c - 1) + At(r, c + 1)) + 0.01;
      change.largest = std::max(change.largest, std::fabs(next - At(r, c)));
      ++change.cells;
      At(r, c) = next;
    }
  }
};

// Goes on for at least minimum iterations, then while the change exceeds
// the tolerance, at most 40.
bool GoOn(int iteration, const Change& total, int minimum = 3) {
  return iteration < minimum || (iteration < 40 && total.largest > 1e-3);
}

// Full colour-0 pass, then full colour-1 pass, on one thread; the largest
// change of each iteration in changes.
int SerialSolve(Relaxation& grid, int minimum = 3, std::vector<double>* changes = nullptr) {
  for (int j = 1;; ++j) {
    Change total;
    for (int colour = 0; colour < 2; ++colour)
      for (int r = 1; r <= grid.rows; ++r) grid.Row(colour, r, total);
    if (changes != nullptr) changes->push_back(total.largest);
    if (!GoOn(j, total, minimum)) return j;
  }
}

TEST(ColourWave, GivesTheValuesOfWholeColourPassesOnAnyTeam) {
  const int saved = omp_get_max_threads();
  for (const bool rowColours : {false, true})
    for (const int rows : {1, 2, 3, 4, 5, 9, 40})
      for (const int threads : {1, 2, 3, 5, 8}) {
        Relaxation expected(rows, 13, rowColours), grid(rows, 13, rowColours);
        const int iterations = SerialSolve(expected);
        std::vector<std::int64_t> work(static_cast<std::size_t>(rows), 1);
        omp_set_num_threads(threads);
        int done = 0;
        std::int64_t cells = 0;
        colourwave::Iterate<Change>(
            1, rows, work, [&](int, int colour, int r, Change& change) { grid.Row(colour, r, change); },
            [&](int j, const Change& total, bool lead) {
              if (lead) {
                done = j;
                cells = total.cells;
              }
              return GoOn(j, total);
            },
            1);
        EXPECT_EQ(done, iterations) << rows << " rows, " << threads << " threads";
        EXPECT_EQ(cells, static_cast<std::int64_t>(rows) * 13) << "each cell once per iteration";
        EXPECT_EQ(0, std::memcmp(expected.v.data(), grid.v.data(), grid.v.size() * sizeof(double)))
            << rows << " rows, " << threads << " threads, colours by " << (rowColours ? "row" : "cell");
      }
  omp_set_num_threads(saved);
}

TEST(ColourWave, RunsInsideARegionWithTheWorkAroundItAndAnyTeam) {
  // A region of more threads than the wave's team leaves the others out of
  // the passes but not out of the meetings; one of fewer threads uses them
  // all. The row loops before and after the iteration share the region.
  struct Case {
    int regionThreads, team, rows;
  };
  const Case cases[] = {{1, 1, 6}, {4, 4, 9}, {8, 3, 9}, {3, 8, 9}, {5, 5, 2}, {8, 8, 40}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.regionThreads) + " threads, team " + std::to_string(test.team) + ", " +
                 std::to_string(test.rows) + " rows");
    Relaxation expected(test.rows, 11, false), grid(test.rows, 11, false);
    for (double& value : expected.v) value += 1.0;
    const int iterations = SerialSolve(expected);
    for (double& value : expected.v) value *= 2.0;
    std::vector<std::int64_t> work(static_cast<std::size_t>(test.rows), 1);
    colourwave::Wave<Change> wave(test.team);
    constexpr std::size_t width = 11 + 2;  // with the frame
    std::vector<int> decisions(static_cast<std::size_t>(test.regionThreads), 0);
#pragma omp parallel num_threads(test.regionThreads)
    {
#pragma omp for
      for (int r = 0; r <= test.rows + 1; ++r)
        for (std::size_t c = 0; c < width; ++c) grid.v[static_cast<std::size_t>(r) * width + c] += 1.0;
      wave.Run(
          1, test.rows, work, [&](int, int colour, int r, Change& change) { grid.Row(colour, r, change); },
          [&](int j, const Change& total, bool) {
            decisions[static_cast<std::size_t>(omp_get_thread_num())] = j;
            return GoOn(j, total);
          });
#pragma omp for
      for (int r = 0; r <= test.rows + 1; ++r)
        for (std::size_t c = 0; c < width; ++c) grid.v[static_cast<std::size_t>(r) * width + c] *= 2.0;
    }
    EXPECT_EQ(decisions, std::vector<int>(static_cast<std::size_t>(test.regionThreads), iterations));
    EXPECT_EQ(0, std::memcmp(expected.v.data(), grid.v.data(), grid.v.size() * sizeof(double)));
  }
}

TEST(ColourWave, GoesOnWithoutMeetingThroughTheIterationsThatSurelyGoOn) {
  // Blocks run ahead of each other through the sure iterations, handing
  // their edge rows over; decide still hears of every iteration, in order,
  // with its own sums.
  struct Case {
    int threads, rows, sure;
  };
  const Case cases[] = {{1, 5, 2},  {2, 2, 2},  {3, 3, 2},  {4, 9, 1},   {5, 9, 2},
                        {8, 40, 2}, {8, 11, 6}, {3, 40, 9}, {8, 200, 2}, {6, 7, 39}};
  for (const Case& test : cases) {
    for (const bool rowColours : {false, true}) {
      SCOPED_TRACE(std::to_string(test.threads) + " threads, " + std::to_string(test.rows) + " rows, sure " +
                   std::to_string(test.sure) + (rowColours ? ", row colours" : ""));
      const int minimum = test.sure + 1;
      Relaxation expected(test.rows, 9, rowColours), grid(test.rows, 9, rowColours);
      std::vector<double> changes;
      const int iterations = SerialSolve(expected, minimum, &changes);
      std::vector<std::int64_t> work(static_cast<std::size_t>(test.rows), 1);
      colourwave::Wave<Change> wave(test.threads, test.sure);
      std::vector<double> heard;
      std::vector<std::int64_t> cells;
      std::vector<int> last(static_cast<std::size_t>(test.threads), 0);
#pragma omp parallel num_threads(test.threads)
      wave.Run(
          1, test.rows, work, [&](int, int colour, int r, Change& change) { grid.Row(colour, r, change); },
          [&](int j, const Change& total, bool lead) {
            if (lead) {
              EXPECT_EQ(j, static_cast<int>(heard.size()) + 1);
              heard.push_back(total.largest);
              cells.push_back(total.cells);
            }
            last[static_cast<std::size_t>(omp_get_thread_num())] = j;
            return GoOn(j, total, minimum);
          });
      EXPECT_EQ(heard, changes);
      EXPECT_EQ(cells, std::vector<std::int64_t>(changes.size(), static_cast<std::int64_t>(test.rows) * 9));
      EXPECT_EQ(last, std::vector<int>(static_cast<std::size_t>(test.threads), iterations));
      EXPECT_EQ(0, std::memcmp(expected.v.data(), grid.v.data(), grid.v.size() * sizeof(double)));
    }
  }
}

TEST(ColourWave, WorkBeforeTheIterationGoesByTheBlocksWithoutABarrier) {
  // As stencils that read the faces of the row before them: every row's sum
  // is taken, then each row but the first gets the sum of the row before it
  // (for the first row of a block, another block's, awaited), and the
  // iteration reads each block's rows once both stages are reached.
  struct Case {
    int threads, rows, sure;
  };
  const Case cases[] = {{1, 4, 2}, {2, 2, 0}, {3, 3, 2}, {5, 9, 2}, {8, 9, 0}, {8, 40, 2}, {6, 200, 2}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.threads) + " threads, " + std::to_string(test.rows) + " rows, sure " +
                 std::to_string(test.sure));
    constexpr int cols = 7;
    Relaxation expected(test.rows, cols, false), grid(test.rows, cols, false);
    auto sum = [](Relaxation& g, int r) {
      double total = 0.0;
      for (int c = 1; c <= cols; ++c) total += g.At(r, c);
      return total;
    };
    auto add = [](Relaxation& g, int r, double value) {
      for (int c = 1; c <= cols; ++c) g.At(r, c) += value;
    };
    std::vector<double> sums(static_cast<std::size_t>(test.rows) + 1);
    for (int r = 1; r <= test.rows; ++r) sums[static_cast<std::size_t>(r)] = sum(expected, r);
    for (int r = 2; r <= test.rows; ++r) add(expected, r, 0.01 * sums[static_cast<std::size_t>(r) - 1]);
    const int iterations = SerialSolve(expected, test.sure + 1);
    // Uneven work: the blocks differ in rows.
    std::vector<std::int64_t> work(static_cast<std::size_t>(test.rows));
    for (std::size_t i = 0; i < work.size(); ++i) work[i] = 1 + static_cast<std::int64_t>(i % 4);
    colourwave::Wave<Change> wave(test.threads, test.sure, 2);
    std::vector<double> taken(sums.size(), 0.0);
    std::vector<int> last(static_cast<std::size_t>(test.threads), 0);
#pragma omp parallel num_threads(test.threads)
    {
      const auto [from, to] = wave.Block(1, test.rows, work);
      for (int r = from; r <= to; ++r) {
        taken[static_cast<std::size_t>(r)] = sum(grid, r);
        if (r > from) add(grid, r, 0.01 * taken[static_cast<std::size_t>(r) - 1]);
      }
      wave.Reach(1);
      if (from <= to && from > 1) {
        wave.Await(1, test.rows, work, -1, 1);
        add(grid, from, 0.01 * taken[static_cast<std::size_t>(from) - 1]);
      }
      wave.Reach(2);
      wave.Run(
          1, test.rows, work, [&](int, int colour, int r, Change& change) { grid.Row(colour, r, change); },
          [&](int j, const Change& total, bool) {
            last[static_cast<std::size_t>(omp_get_thread_num())] = j;
            return GoOn(j, total, test.sure + 1);
          });
    }
    EXPECT_EQ(last, std::vector<int>(static_cast<std::size_t>(test.threads), iterations));
    EXPECT_EQ(0, std::memcmp(expected.v.data(), grid.v.data(), grid.v.size() * sizeof(double)));
  }
}

TEST(ColourWave, SplitsRowsIntoBlocksOfEqualWork) {
  struct Case {
    std::vector<std::int64_t> work;
    int count;
    std::vector<int> starts;  // rows from 5
  };
  const Case cases[] = {
      {{0, 0, 10, 10, 10, 10, 0, 0}, 2, {5, 9, 13}},
      {{1, 1, 1, 1}, 4, {5, 6, 7, 8, 9}},
      {{1, 1}, 4, {5, 6, 7}},                  // no more blocks than rows
      {{0, 0, 0, 0, 0, 100}, 3, {5, 9, 10, 11}},  // every block has a row
      {{100, 0, 0, 0}, 2, {5, 6, 9}},
  };
  for (const Case& c : cases) {
    const int last = 5 + static_cast<int>(c.work.size()) - 1;
    EXPECT_EQ(colourwave::RowBlocks(5, last, c.work, c.count), c.starts);
  }
}

TEST(ColourWave, TakesNoMoreThreadsThanTheWorkKeepsBusy) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(8);
  const std::vector<std::int64_t> work(100, 50);  // 5000 cells
  EXPECT_EQ(colourwave::TeamSize(1, 100, work, 1000), 5);
  EXPECT_EQ(colourwave::TeamSize(1, 100, work, 100000), 1);
  EXPECT_EQ(colourwave::TeamSize(1, 3, work, 1), 3);
  EXPECT_EQ(colourwave::TeamSize(1, 100, work, 1), 8);
  omp_set_num_threads(saved);
}

TEST(ColourWave, MeetingRunsTheWorkOnceOnWhatEveryThreadDidAndEveryThreadSeesIt) {
  // Each round every thread writes its own slot just before the meeting and
  // reads the work's result just after it, with nothing else between the
  // rounds: a thread that came or left early, or a work run twice, shows in
  // the sums. A work that throws ends the rounds on every thread alike.
  constexpr int kThreads = 4, kRounds = 2000, kThrowingRound = 1500;
  colourwave::Meeting meeting;
  std::vector<std::int64_t> slots(kThreads, 0);
  std::int64_t total = 0, works = 0;
  std::vector<std::int64_t> wrong(kThreads, 0), lastRound(kThreads, 0);
  int threads = 0;
#pragma omp parallel num_threads(kThreads)
  {
    const int t = omp_get_thread_num(), team = omp_get_num_threads();
#pragma omp single
    threads = team;
    for (int round = 1; round <= kRounds; ++round) {
      slots[static_cast<std::size_t>(t)] = round * (t + 1);
      meeting.Hold([&] {
        ++works;
        if (round == kThrowingRound) throw 7;
        total = 0;
        for (int k = 0; k < team; ++k) total += slots[static_cast<std::size_t>(k)];
      });
      if (meeting.Failed()) break;
      lastRound[static_cast<std::size_t>(t)] = round;
      if (total != static_cast<std::int64_t>(round) * team * (team + 1) / 2) ++wrong[static_cast<std::size_t>(t)];
    }
  }
  EXPECT_EQ(works, kThrowingRound);
  EXPECT_GT(threads, 1);
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << t;
    EXPECT_EQ(lastRound[static_cast<std::size_t>(t)], kThrowingRound - 1) << t;
  }
  int thrown = 0;
  try {
    meeting.Rethrow();
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, 7);
}

}  // namespace
