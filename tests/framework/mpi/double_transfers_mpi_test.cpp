// Non-blocking double transfers between every pair of processes, each to
// itself included, completed by one wait.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/exchange.h"

namespace {

// Process p sends p + 1 values to every process q, the values telling p, q
// and the index apart; NaN travels bit for bit.
TEST(DoubleTransfersMpi, EveryPairExchangesItsValuesInOneWait) {
  const int rank = exchange::Rank();
  const int size = exchange::Size();
  const auto value = [](int from, int to, int i) {
    return i == 0 ? std::numeric_limits<double>::quiet_NaN() : from * 100.0 + to + i / 1000.0;
  };
  std::vector<std::vector<double>> sent(static_cast<std::size_t>(size));
  std::vector<std::vector<double>> received(static_cast<std::size_t>(size));
  exchange::DoubleTransfers transfers;
  for (int q = 0; q < size; ++q) {
    auto& out = sent[static_cast<std::size_t>(q)];
    for (int i = 0; i <= rank; ++i) out.push_back(value(rank, q, i));
    transfers.PostSend(out.data(), static_cast<int>(out.size()), q, 0);
  }
  for (int p = 0; p < size; ++p) {
    auto& in = received[static_cast<std::size_t>(p)];
    in.assign(static_cast<std::size_t>(p + 1), -1.0);
    transfers.PostReceive(in.data(), p + 1, p, 0);
  }
  transfers.WaitAll();
  for (int p = 0; p < size; ++p)
    for (int i = 0; i <= p; ++i) {
      const double expected = value(p, rank, i);
      const double got = received[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)];
      EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << "from " << p << " index " << i;
    }
}

// Rows beyond the tags MPI guarantees as tags: rows 40000 and 72767 share a
// folded tag, row 7 has its own and is received first; each value still
// reaches the receive of its row, the two of one tag by their order.
TEST(DoubleTransfersMpi, RowTagsBeyondTheTagLimitReachTheirRows) {
  const int rank = exchange::Rank();
  const int size = exchange::Size();
  const int rows[] = {40000, 72767, 7};
  std::vector<double> sent;
  for (int q = 0; q < size; ++q)
    for (const int row : rows) sent.push_back(rank * 1e6 + q * 1e5 + row);
  std::vector<double> received(sent.size(), -1.0);
  exchange::DoubleTransfers transfers;
  for (int p = 0; p < size; ++p) {
    transfers.PostReceive(&received[static_cast<std::size_t>(p) * 3 + 2], 1, p, rows[2]);
    transfers.PostReceive(&received[static_cast<std::size_t>(p) * 3], 1, p, rows[0]);
    transfers.PostReceive(&received[static_cast<std::size_t>(p) * 3 + 1], 1, p, rows[1]);
  }
  for (int q = 0; q < size; ++q)
    for (int k = 0; k < 3; ++k) transfers.PostSend(&sent[static_cast<std::size_t>(q) * 3 + k], 1, q, rows[k]);
  transfers.WaitAll();
  for (int p = 0; p < size; ++p)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(received[static_cast<std::size_t>(p) * 3 + k], p * 1e6 + rank * 1e5 + rows[k]) << "from " << p;
}

}  // namespace
