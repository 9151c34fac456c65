// The buffered ASCII value reader against fscanf("%lf") on the same files, and
// the block writer against fprintf("%g").
#include "framework/asciigrid.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Every value that successive fscanf("%lf") calls take from the file, up to
// the first refusal.
std::vector<double> ScanfValues(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::vector<double> values;
  double v = 0.0;
  while (std::fscanf(file, "%lf", &v) == 1) values.push_back(v);
  std::fclose(file);
  return values;
}

std::vector<double> ReaderValues(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  AsciiValueReader reader(file);
  std::vector<double> values;
  double v = 0.0;
  while (reader.Next(v)) values.push_back(v);
  std::fclose(file);
  return values;
}

void ExpectSameValues(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Bit for bit: NaN signs and signed zeros count.
    std::uint64_t a, b;
    std::memcpy(&a, &got[i], 8);
    std::memcpy(&b, &want[i], 8);
    if (std::isnan(got[i]) && std::isnan(want[i])) EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << i;
    else ASSERT_EQ(a, b) << "value " << i << ": " << got[i] << " vs " << want[i];
  }
}

// Tokens "%lf" takes, refuses or takes in part; the files below mix them.
const char* const kTokens[] = {
    "0",     "-0",       "+5",        ".5",        "-.5e1", "1.e2",   "1e",         "1e+",       "1e++5",
    "1ee5",  "1.5.5",    "00012",     "0x10",      "0X1P-2", "0x.8",  "0x1.8p1x",   "0x1p+",     "inf",
    "-Infinity", "infinityx", "nanx", "NaN",       "-nan",  "1e400",  "-1e400",     "1e-400",    "4.9e-324",
    "2.2250738585072011e-308", "9007199254740993", "-9999", "1e-7",   "1e15",       "123456.5",  "5.x",
    "1-2",   "1+2",      "0.e5",      "1.5E",      "1,5",   "x",      "-",          ".",         "0x",
    "nan(7)", "in",      "infin",     "--5",       "e5",    "0xg",    "00x10",      "1e5x",      "1e-x",
};
const char* const kSeparators[] = {" ", "\t", "\n", "\r\n", "  \t ", "\v\f"};

// A file of count tokens: valid numbers of every length, and from
// mixedFrom on also the odd tokens above; an optional token far longer than
// a read block.
std::string MakeText(std::mt19937_64& random, int count, int mixedFrom, const std::string& longToken) {
  std::string text;
  char number[64];
  for (int i = 0; i < count; ++i) {
    if (i == count / 2 && !longToken.empty()) text += longToken;
    if (i >= mixedFrom && random() % 4 == 0) {
      text += kTokens[random() % std::size(kTokens)];
    } else {
      std::uint64_t bits = random();
      double v;
      std::memcpy(&v, &bits, 8);
      if (!std::isfinite(v) || random() % 2 == 0) v = static_cast<double>(random() % 2000000) / 100.0 - 9999.0;
      static const char* const kFormats[] = {"%.17g", "%g", "%.2f", "%.0f", "%a", "%e"};
      std::snprintf(number, sizeof number, kFormats[random() % std::size(kFormats)], v);
      text += number;
    }
    text += kSeparators[random() % std::size(kSeparators)];
  }
  return text;
}

struct ReaderCase {
  const char* label;
  int count;      // tokens
  int mixedFrom;  // first token that may be odd
  std::string longToken;
};

TEST(AsciiValueReaderTest, ReadsWhatFscanfReadsAcrossBlockBoundaries) {
  const ReaderCase cases[] = {
      {"empty", 0, 0, ""},
      {"only numbers, several blocks", 300000, 300000, ""},
      {"odd tokens late in a long file", 200000, 190000, ""},
      {"odd tokens from the start", 5000, 0, ""},
      {"digits longer than a block", 200000, 200000, std::string(3000000, '7') + ".25 "},
      {"zeros longer than a block", 200000, 200000, "0." + std::string(1500000, '0') + "3e1500001 "},
      {"space longer than a block", 200000, 200000, std::string(2500000, ' ')},
  };
  std::mt19937_64 random(20261212);
  for (const ReaderCase& t : cases) {
    SCOPED_TRACE(t.label);
    for (int variant = 0; variant < 3; ++variant) {
      testsupport::WriteFile("values.txt", MakeText(random, t.count, t.mixedFrom, t.longToken));
      ExpectSameValues(ReaderValues("values.txt"), ScanfValues("values.txt"));
    }
  }
}

TEST(AsciiValueReaderTest, EachOddTokenAloneAndBeforeANumber) {
  for (const char* token : kTokens) {
    SCOPED_TRACE(token);
    for (const char* tail : {"", " 7", "\n7 8"}) {
      testsupport::WriteFile("token.txt", std::string(token) + tail);
      ExpectSameValues(ReaderValues("token.txt"), ScanfValues("token.txt"));
    }
  }
}

TEST(BlockTextWriterTest, WritesWhatFprintfWrites) {
  std::mt19937_64 random(7);
  std::vector<double> values = {1e-7, -9999.0, 0.1, 1e15, -0.0, DBL_MAX, -DBL_MAX, DBL_MIN,
                                std::numeric_limits<double>::denorm_min(), 1234565.0, 999999.5, 0.0001,
                                1e-5, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                // Each layout: zeros before the point, after it, a bare exponent.
                                100000.0, 120000.0, 5.0, 50.0, 0.5, 0.05, 0.0005, 0.00005, 1e6, 1.5e6,
                                123456789.0, 1.25e-5, -1e-4, 999999.4, 999999.6, 99999.95, 0.000999999,
                                -123.456, 1e100, -2.5e-100};
  // Random bit patterns, decimals of up to eight digits, and numbers of one
  // to seven significant digits over the whole range of exponents.
  for (int i = 0; i < 300000; ++i) {
    std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, 8);
    const double digits = static_cast<double>(random() % (i % 3 == 0 ? 10000000 : 1000000));
    if (i % 3 == 1) v = static_cast<double>(random() % 100000000) / std::pow(10.0, random() % 12);
    if (i % 3 == 2)
      v = std::strtod((std::to_string(static_cast<long long>(digits)) + "e" +
                       std::to_string(static_cast<int>(random() % 640) - 320)).c_str(),
                      nullptr);
    values.push_back(i % 6 < 3 ? v : -v);
  }
  // Doubles next to the boundaries of the sixth digit, where rounding
  // carries or ties.
  for (const char* boundary : {"9.999995e-300", "1.234565e-5", "1.000005", "9.999995e5", "5.000005e300"}) {
    double v = std::strtod(boundary, nullptr);
    for (int step = 0; step < 20; ++step) v = std::nextafter(v, 0.0);
    for (int step = 0; step < 40; ++step, v = std::nextafter(v, DBL_MAX)) values.push_back(v);
  }
  // Magnitudes spread evenly over the decades from 1e-17 to 1e18, and their
  // neighbours at the powers of ten, where the decimal exponent changes.
  std::uniform_real_distribution<double> decades(-17.0, 18.0);
  for (int i = 0; i < 200000; ++i) {
    const double v = std::pow(10.0, decades(random));
    values.push_back(i % 2 == 0 ? v : -v);
  }
  for (int e = -17; e <= 18; ++e) {
    double v = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    for (int step = 0; step < 3; ++step) v = std::nextafter(v, 0.0);
    for (int step = 0; step < 6; ++step, v = std::nextafter(v, DBL_MAX)) values.push_back(v);
  }
  // Exact ties of the sixth digit, which "%g" rounds to even, and their
  // neighbours.
  for (double tie : {100000.5, 100001.5, 10000.25, 10000.75, 1000.125, 1000.375, 12345650.0, 12345750.0,
                     2.0000025, 0.12345625, 3.0517578125e-05, 1.52587890625e-05, 4503599627370497.0}) {
    values.push_back(tie);
    values.push_back(-tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, DBL_MAX));
  }
  std::FILE* out = std::fopen("block.txt", "wb");
  BlockTextWriter text(out);
  std::FILE* reference = std::fopen("printf.txt", "wb");
  for (double v : values) {
    text.PutG(v);
    text.Put("\t");
    std::fprintf(reference, "%g\t", v);
  }
  ASSERT_TRUE(text.Flush());
  std::fclose(out);
  std::fclose(reference);
  EXPECT_TRUE(testsupport::ReadFile("block.txt") == testsupport::ReadFile("printf.txt"));
}

// Runs of repeated values take the text made for the first of them; values
// that print alike but differ in their bits, and a short text after a long
// one, must not take another value's text.
TEST(RepeatingFormatGTest, PrintsEachValueAsPrintfDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {
      -9999.0, -9999.0, -9999.0, 0.0, -0.0, -0.0, 0.0, 1.0, 1.0000001, 1.0000001, 1.0, -1.23456789e-308,
      -1.23456789e-308, 5e-324, 5e-324, 7.0, 7.0, nan, nan, -nan, -nan, inf, inf, -inf, 0.1, 0.1, 2.5e16,
      2.5e16, 1e-5, 1e-5, 9.9999e-5, 100000.5, 100000.5, 3.0, -9999.0};
  RepeatingFormatG format;
  std::string text, expected;
  char value[BlockTextWriter::kMaxValueChars];
  char reference[64];
  for (double v : values) {
    std::memset(value, '#', sizeof value);
    text.append(value, format.Put(v, value));
    text.push_back('\t');
    expected.append(reference, static_cast<std::size_t>(std::snprintf(reference, sizeof reference, "%g", v)));
    expected.push_back('\t');
  }
  EXPECT_EQ(text, expected);
}

TEST(BlockTextWriterTest, ReportsAFailedWrite) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  BlockTextWriter text(full);
  text.PutG(1.5);
  EXPECT_FALSE(text.Flush());
  std::fclose(full);
}

}  // namespace
