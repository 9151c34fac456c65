/*
 * Checks how text made of brace blocks and key=value entries is taken apart. ExtractBraceBlock
 * removes the first block from the caller's string and returns what followed its opening brace, so
 * that the ReadKey functions can search that block for a key. The scalar readers use the first
 * match and throw when there is none. The list readers use the last match, append to the caller's
 * vector and return its new size.
 */
#include "framework/keyread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ExtractBraceBlock, CutsEntityBlocksOffInTurn) {
  std::string text = "entity {ID=3;Symbol=P1;} entity {ID=4;}";
  EXPECT_EQ(ExtractBraceBlock(text), "ID=3;Symbol=P1;}");
  EXPECT_EQ(text, " entity {ID=4;}");
  EXPECT_EQ(ExtractBraceBlock(text), "ID=4;}");
  EXPECT_EQ(text, "");
}

// Callers loop while their keyword remains in the text; every loop must end
// and hand out each block once.
TEST(ExtractBraceBlock, MalformedBracesStillEndTheCallersLoop) {
  const struct {
    const char* text;
    std::vector<std::string> blocks;
  } cases[] = {
      {"entity {ID=3;} entity {ID=4;", {"ID=3;}", "ID=4;"}},
      {"entity {ID=3;", {"ID=3;"}},
      {"} entity {ID=3;}", {"ID=3;}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    std::vector<std::string> blocks;
    // The limit of ten ends the loop if a block is ever returned without being removed from the
    // text; the surplus blocks then fail the comparison below.
    while (text.find("entity") != std::string::npos && blocks.size() < 10)
      blocks.push_back(ExtractBraceBlock(text));
    EXPECT_EQ(blocks, c.blocks);
  }
}

TEST(ExtractBraceBlock, TextWithoutOpeningBraceThrowsOutOfRange) {
  std::string text = "entity ID=3;}";
  EXPECT_THROW(ExtractBraceBlock(text), std::out_of_range);
  // The throw comes before any cutting, so a caller that catches it still has its whole text.
  EXPECT_EQ(text, "entity ID=3;}");
}

TEST(ReadKeyScalar, ReadsTheFirstOccurrenceOfTheKey) {
  const struct {
    const char* text;
    const char* key;
    int before;
    int after;
  } intCases[] = {
      {"ID=3;Symbol=P1;}", "ID", -1, 3},
      {"XID=5;ID=6;", "ID", -1, 5},  // keys are substrings
      {"ID=;", "ID", 7, 7},
      {"ID=  \t;", "ID", 7, 7},
      {"ID = gauge;", "ID", 7, 0},
      {"ID=12", "ID", 7, 12},       // no ";": to the end
      {"ID;Level=4;", "ID", 7, 4},  // ";" before "=": all after "="
      {"ID 9;", "ID", 7, 0},        // no "=": the value starts at the key
      {"id=2;ID=8;", "ID", 7, 8},   // case-sensitive
  };
  for (const auto& c : intCases) {
    SCOPED_TRACE(c.text);
    // Presetting the target tells a kept value from a written one: an empty value leaves 7, while
    // the word gauge writes 0.
    int value = c.before;
    ReadKeyInt(c.text, c.key, value);
    EXPECT_EQ(value, c.after);
  }

  double x = -1;
  ReadKeyDouble("Xcoords = 12.5 m;", "Xcoords", x);
  EXPECT_DOUBLE_EQ(x, 12.5);

  std::string symbol = "old";
  ReadKeyString("ID=3;Symbol=P1;}", "Symbol", symbol);
  EXPECT_EQ(symbol, "P1");
  ReadKeyString("Symbol= gauge 7 ;", "Symbol", symbol);
  EXPECT_EQ(symbol, "gauge");
  ReadKeyString("Symbol=;", "Symbol", symbol);
  EXPECT_EQ(symbol, "gauge");
}

TEST(ReadKeyScalar, MissingKeyThrowsOutOfRangeAndKeepsTheTarget) {
  const std::string block = "ID=3;Symbol=P1;}";
  int i = 11;
  double d = 1.5;
  std::string s = "kept";
  EXPECT_THROW(ReadKeyInt(block, "Level", i), std::out_of_range);
  EXPECT_THROW(ReadKeyDouble(block, "Xcoords", d), std::out_of_range);
  // Lower-case symbol does not match Symbol, so the key counts as missing.
  EXPECT_THROW(ReadKeyString(block, "symbol", s), std::out_of_range);
  EXPECT_EQ(i, 11);
  EXPECT_DOUBLE_EQ(d, 1.5);
  EXPECT_EQ(s, "kept");
}

TEST(ReadKeyList, AppendsTheNumbersOfTheLastOccurrence) {
  std::vector<double> xs;
  EXPECT_EQ(ReadKeyDoubleList("Xcoords = 1.0, 2.5 3;Xcoords=9;", "Xcoords", xs), 1u);
  EXPECT_EQ(xs, std::vector<double>{9.0});

  const struct {
    const char* text;
    std::vector<std::int32_t> after;
  } cases[] = {
      {"Level = 1,,2;", {5, 1, 2}},
      {"Level = 1\t2 ;", {5, 1, 2}},
      {"Level = 1, x;", {5, 1, 0}},       // not a number: 0
      {"Level = 1, 2,\n;", {5, 1, 2}},    // a lone line break adds nothing
      {"Symbol=P1;", {5}},                // missing key: unchanged
      {"Level=;", {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::int32_t> levels{5};
    // The returned size includes what the vector held before: 5 plus the numbers 1 and 2 gives 3,
    // and a missing key gives 1 instead of a throw.
    EXPECT_EQ(ReadKeyIntList(c.text, "Level", levels), c.after.size());
    EXPECT_EQ(levels, c.after);
  }
}

}  // namespace
