/*
 * Checks the SIGINT hooks against the disposition the kernel reports, and the statistics registry
 * through one allocate and free. The signal test changes process-wide state, so it saves the
 * disposition first and puts it back last.
 */
#include "framework/apphooks.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Written inside a signal handler, hence the type that a handler may set.
volatile std::sig_atomic_t interrupts = 0;
void OnTestCtrlC(int) { interrupts = interrupts + 1; }

CtrlCHandler CurrentInterruptHandler() {
  struct sigaction now {};
  // A null new action only queries, so looking at the handler does not change it.
  sigaction(SIGINT, nullptr, &now);
  return now.sa_handler;
}

TEST(CtrlCHooks, InstallSetsTheRegisteredHandlerAndRestoreTheDefault) {
  struct sigaction saved {};
  sigaction(SIGINT, nullptr, &saved);

  RegisterCtrlCHandler(nullptr);
  InstallCtrlCHandler();
  EXPECT_EQ(CurrentInterruptHandler(), SIG_DFL);  // nothing registered yet

  RegisterCtrlCHandler(OnTestCtrlC);
  std::signal(SIGINT, SIG_IGN);  // as the grid writers leave it while they work
  struct sigaction previous = InstallCtrlCHandler();
  EXPECT_EQ(previous.sa_handler, SIG_IGN);
  EXPECT_EQ(CurrentInterruptHandler(), OnTestCtrlC);
  // raise returns only after the handler has run, so the count can be checked at once; under
  // SIG_DFL it would end the test process.
  std::raise(SIGINT);
  EXPECT_EQ(interrupts, 1);

  previous = RestoreCtrlCHandler();
  EXPECT_EQ(previous.sa_handler, OnTestCtrlC);
  EXPECT_EQ(CurrentInterruptHandler(), SIG_DFL);

  RegisterCtrlCHandler(nullptr);
  sigaction(SIGINT, &saved, nullptr);
}

TEST(StatisticsRegistry, Holds201ClearedEntriesWithCapacity200) {
  StatisticsRegistry registry;
  EXPECT_EQ(registry.Entries(), nullptr);
  registry.Allocate();
  // Fatal on a mismatch, as the loop below indexes entries 0 to 200 by this size.
  ASSERT_EQ(registry.Size(), 201);
  EXPECT_EQ(registry.Capacity(), 200);
  const StatisticsRegistryEntry* entries = registry.Entries();
  for (int i = 0; i < registry.Size(); ++i) {
    EXPECT_EQ(entries[i].lastLineValues, nullptr);  // free
    EXPECT_EQ(entries[i].columnCount, 0);
    EXPECT_EQ(entries[i].year, 0);
    EXPECT_EQ(entries[i].internalName, nullptr);
    EXPECT_EQ(entries[i].zoneCodes, nullptr);
  }
  registry.Free();
  EXPECT_EQ(registry.Entries(), nullptr);
}

}  // namespace
