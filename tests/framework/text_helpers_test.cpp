#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ctrlread.h"

namespace {

struct PrefixCase {
  const char* directory;
  const char* name;
  const char* expected;
};

TEST(PrefixDefaultPath, PrefixesOnlyRelativeNamesWithoutSeparator) {
  const PrefixCase cases[] = {
      {"/data/in/", "meteo/temp.dat", "/data/in/meteo/temp.dat"},
      {"/data/in/", "/abs/temp.dat", "/abs/temp.dat"},
      {"/data/in/", "~/temp.dat", "~/temp.dat"},
      // No separator is inserted: control files rely on a final slash.
      {"/data/in", "temp.dat", "/data/intemp.dat"},
      {"", "temp.dat", "temp.dat"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    EXPECT_TRUE(PrefixDefaultPath(c.directory, name)) << c.name;
    EXPECT_EQ(name, c.expected);
  }
}

TEST(PrefixDefaultPath, RefusesResultOfMoreThan2400Characters) {
  const std::string directory(2000, 'd');
  std::string fits(400, 'n');
  EXPECT_TRUE(PrefixDefaultPath(directory, fits));
  EXPECT_EQ(fits.size(), 2400u);

  const std::string tooLong(401, 'n');
  std::string name = tooLong;
  EXPECT_FALSE(PrefixDefaultPath(directory, name));
  EXPECT_EQ(name, tooLong);

  std::string absolute = "/" + std::string(2400, 'a');
  EXPECT_FALSE(PrefixDefaultPath(directory, absolute));
}

struct SplitCase {
  const char* text;
  const char* delimiters;
  bool keepEmpty;
  std::vector<std::string> expected;
};

TEST(SplitTokens, SplitsAtDelimitersAndKeepsQuotedTokens) {
  const SplitCase cases[] = {
      {"a b;;c", "; ", false, {"a", "b", "c"}},
      {"  a  ", " ", false, {"a"}},
      {"", " ", false, {}},
      {";;", ";", false, {}},
      {"\"x y\" z", " ", false, {"\"x y\"", "z"}},
      // Without the closing quote the token runs to the end.
      {"\"x y z", " ", false, {"\"x y z"}},
      // An escaped quote does not close; an escaped backslash does not escape.
      {"\"a\\\" b\" c", " ", false, {"\"a\\\" b\"", "c"}},
      {"\"a\\\\\" b", " ", false, {"\"a\\\\\"", "b"}},
      // The character right after a closing quote is skipped whatever it is.
      {"\"x\"yz w", " ", false, {"\"x\"", "z", "w"}},
      // A quote is an ordinary character when it is a delimiter.
      {"\"x y\"", "\" ", false, {"x", "y"}},
      {"a;b;", ";", true, {"a", "b", ""}},
      {";;", ";", true, {"", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens;
    EXPECT_EQ(SplitTokens(c.text, c.delimiters, tokens, c.keepEmpty), c.expected.size()) << c.text;
    EXPECT_EQ(tokens, c.expected) << c.text;
  }
}

TEST(SplitTokens, AppendsToTokensAlreadyPresent) {
  std::vector<std::string> tokens{"old"};
  EXPECT_EQ(SplitTokens("a b", " ", tokens, false), 3u);
  EXPECT_EQ(tokens, (std::vector<std::string>{"old", "a", "b"}));
}

TEST(FindSubstringOffset, GivesZeroForMissingAndLeadingPattern) {
  EXPECT_EQ(FindSubstringOffset("a#b", "#"), 1);
  EXPECT_EQ(FindSubstringOffset("#b", "#"), 0);
  EXPECT_EQ(FindSubstringOffset("ab", "#"), 0);
  EXPECT_EQ(FindSubstringOffset("x = $(sym)", "$("), 4);
}

struct CutCase {
  int start;
  int length;
  const char* expected;
};

TEST(CutSubstringInPlace, KeepsInclusiveRangeAndIgnoresInvalidBounds) {
  const CutCase cases[] = {
      {2, 1, "cd"},
      {2, 10, "cdef"},
      {0, 0, "a"},
      {6, 3, ""},  // start at the end: the empty tail
      {7, 1, "abcdef"},  // beyond the end: unchanged
      {-1, 2, "abcdef"},
      {1, -1, "abcdef"},
      {5, 2147483647, "f"},
  };
  for (const auto& c : cases) {
    std::string text = "abcdef";
    EXPECT_EQ(&CutSubstringInPlace(text, c.start, c.length), &text);
    EXPECT_EQ(text, c.expected) << c.start << "," << c.length;
  }
}

}  // namespace
