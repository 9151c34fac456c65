#include <gtest/gtest.h>

#include <string>

#include "framework/textformat.h"

namespace {

TEST(Format, PrintsWhatPrintfPrintsAtAnyLength) {
  EXPECT_EQ(Format("%s_%04ld%02ld", "q", 2020L, 6L), "q_202006");
  EXPECT_EQ(Format("%lf", 0.5), "0.500000");
  EXPECT_EQ(Format("%s", ""), "");
  // Longer than any small stack buffer a formatter might start with.
  EXPECT_EQ(Format("%0600d|", 7), std::string(599, '0') + "7|");
}

TEST(AppendFormat, KeepsTheTextBefore) {
  std::string text = "ncols";
  AppendFormat(text, "\t%d\n", 12);
  AppendFormat(text, "%s", "");
  AppendFormat(text, "%.*s", 3, "abcdef");
  EXPECT_EQ(text, "ncols\t12\nabc");
}

}  // namespace
