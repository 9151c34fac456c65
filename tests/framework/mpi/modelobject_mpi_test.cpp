/*
 * Checks that in a parallel run only process 0 writes a run log: each process appends a note, then
 * all look at the resulting files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/modelobj.h"
#include "support/test_support.h"

TEST(MpiModelObject, OnlyProcessZeroAppendsToTheRunLog) {
  DiagnosticsLog log("diag.xml", 4);
  modelobject object(log, ModelObjectSettings{});
  EXPECT_EQ(object.ProcessNumber(), exchange::Rank());
  EXPECT_EQ(object.ProcessCount(), exchange::Size());
  object.AppendLog("note of process " + std::to_string(exchange::Rank()));
  // Without this barrier a faster process could read modell_0.log before process 0 has appended to
  // it.
  exchange::Barrier();
  for (int rank = 1; rank < exchange::Size(); ++rank)
    EXPECT_FALSE(std::filesystem::exists("modell_" + std::to_string(rank) + ".log"));
  std::istringstream lines(testsupport::ReadFile("modell_0.log"));
  std::string stamp, note, extra;
  ASSERT_TRUE(std::getline(lines, stamp));
  ASSERT_TRUE(std::getline(lines, note));
  EXPECT_EQ(note, ": note of process 0");
  // A third line would mean another process's note had landed here.
  EXPECT_FALSE(std::getline(lines, extra));
  exchange::Barrier();
}
