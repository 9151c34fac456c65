#include "framework/gifread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::WriteFile;

constexpr double kNodata = -9999.0;

// A 1-based double** grid; every row is its own allocation so that a column
// overrun is caught by AddressSanitizer.
class Grid {
 public:
  Grid(int rows, int cols, double fill = 0.0)
      : rows_(rows), cols_(cols), data_(rows + 1), pointers_(rows + 1, nullptr) {
    for (int r = 1; r <= rows; ++r) {
      data_[r].assign(cols + 1, fill);
      pointers_[r] = data_[r].data();
    }
  }
  double** get() { return pointers_.data(); }
  double& at(int r, int c) { return data_[r][c]; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_, cols_;
  std::vector<std::vector<double>> data_;
  std::vector<double*> pointers_;
};

using Bytes = std::vector<std::uint8_t>;

void WriteBytes(const std::string& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

void Append(Bytes& to, std::initializer_list<int> values) {
  for (int v : values) to.push_back(static_cast<std::uint8_t>(v));
}

// Header of a GIF89a file with a 2-entry global colour table.
Bytes ScreenHeader(int width, int height) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Append(b, {width & 0xFF, width >> 8, height & 0xFF, height >> 8, 0x80, 0, 0});
  Append(b, {0, 0, 0, 255, 255, 255});
  return b;
}

// Packs LZW codes of the given widths least significant bit first, as the
// GIF89a standard (appendix F) lays them out.
class CodeWriter {
 public:
  void Put(int code, int width) {
    bits_ |= static_cast<std::uint64_t>(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  Bytes Finish() {
    if (count_ > 0) bytes_.push_back(static_cast<std::uint8_t>(bits_ & 0xFF));
    return bytes_;
  }

 private:
  Bytes bytes_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// Image descriptor, minimum code size, the data in sub-blocks of 255 bytes.
void AppendImage(Bytes& to, int width, int height, int minimumCodeSize, const Bytes& data) {
  Append(to, {0x2C, 0, 0, 0, 0, width & 0xFF, width >> 8, height & 0xFF, height >> 8, 0});
  to.push_back(static_cast<std::uint8_t>(minimumCodeSize));
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    to.push_back(static_cast<std::uint8_t>(n));
    to.insert(to.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  }
  to.push_back(0);
}

// A one-row image with minimum code size 2 from hand-chosen codes, all of 3
// bits (the table must stay below 8 entries).
Bytes SmallImage(std::initializer_list<int> codes, int width = 4) {
  CodeWriter writer;
  for (int code : codes) writer.Put(code, 3);
  Bytes b = ScreenHeader(width, 1);
  AppendImage(b, width, 1, 2, writer.Finish());
  b.push_back(0x3B);
  return b;
}

std::string DecodeError(const std::string& path) {
  GifReader reader(path);
  int width = 0, height = 0;
  try {
    reader.ReadSize(width, height);
    Grid raster(height, width);
    reader.Decode(raster.get());
  } catch (const GifDecodeError& e) {
    return e.what();
  }
  return "";
}

// Decodes a file sized by ReadSize into a fresh raster.
Grid DecodeFile(const std::string& path) {
  GifReader reader(path);
  int width = 0, height = 0;
  reader.ReadSize(width, height);
  Grid raster(height, width, -1.0);
  reader.Decode(raster.get());
  return raster;
}

// Palette indices as giflib reads them: rows of the hex or ascii raster that
// `gifbuild -d` prints for the first image.
std::vector<std::vector<int>> GiflibIndices(const std::string& path) {
  EXPECT_EQ(RunCommand("gifbuild -d " + path + " > giflib_dump.txt"), 0);
  std::istringstream dump(ReadFile("giflib_dump.txt"));
  std::map<char, int> keys;
  std::string line;
  std::vector<std::vector<int>> rows;
  while (std::getline(dump, line)) {
    const auto is = line.find(" is ");
    if (line.find("rgb ") != std::string::npos && is != std::string::npos) {
      const int index = static_cast<int>(keys.size());
      keys[line[is + 4]] = index;
    }
    int width = 0, height = 0;
    if (std::sscanf(line.c_str(), "image bits %d by %d", &width, &height) == 2) {
      const bool hex = line.find("hex") != std::string::npos;
      for (int r = 0; r < height && std::getline(dump, line); ++r) {
        std::vector<int> row;
        for (int c = 0; c < width; ++c) {
          row.push_back(hex ? std::stoi(line.substr(2 * c, 2), nullptr, 16) : keys.at(line[c]));
        }
        rows.push_back(row);
      }
      break;
    }
  }
  return rows;
}

void ExpectRasterMatchesIndices(Grid& raster, const std::vector<std::vector<int>>& indices) {
  ASSERT_EQ(static_cast<int>(indices.size()), raster.rows());
  for (int r = 1; r <= raster.rows(); ++r) {
    ASSERT_EQ(static_cast<int>(indices[r - 1].size()), raster.cols());
    for (int c = 1; c <= raster.cols(); ++c) {
      const int index = indices[r - 1][c - 1];
      ASSERT_EQ(raster.at(r, c), index == 255 ? kNodata : index) << "row " << r << " col " << c;
    }
  }
}

// Two colours, keys '.' = 0 and 'X' = 1; an application extension (netscape
// loop) before the image, a comment of two sub-blocks and a graphic control
// extension after it.
const char* const kTwoColourSpec =
    "screen width 5\nscreen height 3\nscreen colors 2\nscreen background 0\n"
    "screen map\nrgb 000 000 000 is .\nrgb 255 255 255 is X\nend\n"
    "netscape loop 0\n"
    "image\nimage top 0\nimage left 0\nimage bits 5 by 3\n"
    "X..X.\n.XX..\n....X\n"
    "comment\nfirst comment sub-block\nsecond line\nend\n"
    "graphics control\ndisposal mode 0\ndelay 10\ntransparent index 1\nend\n";

std::string BuildWithGifbuild(const std::string& description, const std::string& name) {
  WriteFile(name + ".txt", description);
  EXPECT_EQ(RunCommand("gifbuild " + name + ".txt > " + name + ".gif"), 0);
  return name + ".gif";
}

TEST(GifReader, DecodesGifbuildTwoColourImageWithExtensions) {
  TARVEL_NEED_PROGRAMS("giflib-tools", "gifbuild");
  const std::string path = BuildWithGifbuild(kTwoColourSpec, "two");
  const Bytes bytes = ReadBytes(path);
  ASSERT_NE(std::find(bytes.begin(), bytes.end(), 0xFE), bytes.end()) << "comment missing";

  GifReader reader(path);
  int width = 0, height = 0;
  reader.ReadSize(width, height);
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 3);
  Grid raster = DecodeFile(path);
  // Row 1 is the top line of the picture.
  ExpectRasterMatchesIndices(raster, {{1, 0, 0, 1, 0}, {0, 1, 1, 0, 0}, {0, 0, 0, 0, 1}});
  ExpectRasterMatchesIndices(raster, GiflibIndices(path));
}

TEST(GifReader, SecondImageRestartsAtRowOne) {
  TARVEL_NEED_PROGRAMS("giflib-tools", "gifbuild");
  const std::string description =
      "screen width 3\nscreen height 2\nscreen colors 4\n"
      "screen map\nrgb 0 0 0 is a\nrgb 1 1 1 is b\nrgb 2 2 2 is c\nrgb 3 3 3 is d\nend\n"
      "image\nimage bits 3 by 2\nabc\ncba\n"
      "image\nimage left 1\nimage top 1\nimage bits 2 by 1\ndd\n";
  Grid raster = DecodeFile(BuildWithGifbuild(description, "two_images"));
  // Position of the second image is not interpreted: it overwrites from (1, 1).
  ExpectRasterMatchesIndices(raster, {{3, 3, 2}, {2, 1, 0}});
}

// 128 x 128 random indices make the codes grow to 12 bits before the writer's
// first clear code; index 255 must come back as nodata.
TEST(GifReader, DecodesGdalWritten256ColourRandomImage) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_translate");
  constexpr int kSide = 128;
  std::vector<std::vector<int>> indices(kSide, std::vector<int>(kSide));
  std::uint32_t state = 12345;
  for (auto& row : indices) {
    for (int& index : row) {
      state = state * 1664525u + 1013904223u;
      index = static_cast<int>(state >> 24);
    }
  }
  indices[0][0] = 255;  // make sure nodata is present
  std::ostringstream asc;
  asc << "ncols " << kSide << "\nnrows " << kSide << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  for (const auto& row : indices) {
    for (int index : row) asc << index << ' ';
    asc << '\n';
  }
  WriteFile("random.asc", asc.str());
  ASSERT_EQ(RunCommand("gdal_translate -q -of GIF -ot Byte random.asc random.gif"), 0);

  Grid raster = DecodeFile("random.gif");
  ExpectRasterMatchesIndices(raster, indices);
  if (testsupport::CheckWith({"gifbuild"}, "giflib-tools")) ExpectRasterMatchesIndices(raster, GiflibIndices("random.gif"));
}

// A 64 x 64 image with minimum code size 8 whose codes are all single
// pixels until the table is full (4096 entries), then go on with 12-bit codes
// without a clear code, which giflib and GDAL never write.
struct FullTableImage {
  Bytes file;
  std::vector<int> pixels;
};

FullTableImage MakeFullTableImage() {
  constexpr int kSide = 64;
  constexpr int kRootCodes = kSide * kSide - 4;
  std::vector<int> roots(kRootCodes);
  for (int i = 0; i < kRootCodes; ++i) roots[i] = (i * 37 + 11) % 256;

  CodeWriter writer;
  int width = 9;
  int tableSize = 258;
  writer.Put(256, width);  // clear
  for (int i = 0; i < kRootCodes; ++i) {
    writer.Put(roots[i], width);
    // Each code after the first adds one entry until the table is full.
    if (i > 0 && tableSize < 4096) {
      ++tableSize;
      if (tableSize == (1 << width) && width < 12) ++width;
    }
  }
  EXPECT_EQ(tableSize, 4096);
  EXPECT_EQ(width, 12);
  // Entry 257 + i holds the pixels of codes i - 1 and i.
  writer.Put(4095, 12);
  writer.Put(300, 12);
  writer.Put(257, 12);  // end

  FullTableImage image;
  image.pixels = roots;
  for (int entry : {4095, 300}) {
    image.pixels.push_back(roots[entry - 258]);
    image.pixels.push_back(roots[entry - 257]);
  }
  image.file = {'G', 'I', 'F', '8', '9', 'a'};
  Append(image.file, {kSide, 0, kSide, 0, 0x87, 0, 0});
  for (int i = 0; i < 256; ++i) Append(image.file, {i, i, i});
  AppendImage(image.file, kSide, kSide, 8, writer.Finish());
  image.file.push_back(0x3B);
  return image;
}

TEST(GifReader, DecodesFullCodeTableWithoutGrowingIt) {
  const FullTableImage image = MakeFullTableImage();
  WriteBytes("full.gif", image.file);
  Grid raster = DecodeFile("full.gif");
  for (int k = 0; k < static_cast<int>(image.pixels.size()); ++k) {
    const int index = image.pixels[k];
    ASSERT_EQ(raster.at(k / 64 + 1, k % 64 + 1), index == 255 ? kNodata : index) << "pixel " << k;
  }
  if (testsupport::CheckWith({"gifbuild"}, "giflib-tools")) ExpectRasterMatchesIndices(raster, GiflibIndices("full.gif"));
}

// Hand-built 4 x 1 images, minimum code size 2: clear 4, end 5, first free 6.
TEST(GifReader, DecodesLegalCodeSequences) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<double> pixels;
  };
  const std::vector<Case> cases = {
      {"string of the code being defined", SmallImage({4, 1, 6, 5}), {1, 1, 1, -1}},
      {"clear as first code", SmallImage({4, 4, 2, 3, 5}), {2, 3, -1, -1}},
      {"end code as first code (empty image)", SmallImage({4, 5}), {-1, -1, -1, -1}},
      {"no clear code at the start", SmallImage({0, 1, 5}), {0, 1, -1, -1}},
      {"pixels beyond the screen are dropped", SmallImage({4, 1, 6, 5}, 2), {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("small.gif", c.file);
    Grid raster = DecodeFile("small.gif");
    ASSERT_EQ(raster.cols(), static_cast<int>(c.pixels.size()));
    for (int col = 1; col <= raster.cols(); ++col) {
      EXPECT_EQ(raster.at(1, col), c.pixels[col - 1]) << col;
    }
    GifReader withoutRaster("small.gif");
    EXPECT_NO_THROW(withoutRaster.Decode(nullptr));
  }
}

Bytes WithExtension(std::initializer_list<int> extension) {
  Bytes b = ScreenHeader(4, 1);
  Append(b, extension);
  Bytes image = SmallImage({4, 1, 5});
  b.insert(b.end(), image.begin() + 19, image.end());
  return b;
}

TEST(GifReader, RefusesMalformedFilesWithText) {
  struct Case {
    const char* what;
    Bytes file;
    std::string text;
  };
  Bytes truncated = SmallImage({4, 1, 6, 5});
  truncated.pop_back();
  Bytes hugeScreen = ScreenHeader(65535, 65535);
  Bytes zeroHeight = ScreenHeader(4, 0);
  // A code stands for at most 4096 pixels: 20 bytes hold at most 655360.
  Bytes emptyScreen = ScreenHeader(8000, 8000);
  emptyScreen.push_back(0x3B);
  Bytes bigCodeSize = SmallImage({4, 1, 5});
  bigCodeSize[19 + 10] = 12;
  const std::vector<Case> cases = {
      {"graphic control without terminator",
       WithExtension({0x21, 0xF9, 4, 1, 10, 0, 1, 7, 0}),
       "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
      {"unknown extension label", WithExtension({0x21, 0xF8, 0}),
       "invalid extension type ID \"0xF8\" found"},
      {"unknown block byte", WithExtension({0x00}), "invalid extension type ID \"0x0\" found"},
      {"code greater than the table size", SmallImage({4, 0, 7, 5}), "invalid LZW code"},
      {"first code above the end code", SmallImage({4, 6, 5}), "invalid LZW code"},
      {"first code after a clear above the end code", SmallImage({4, 1, 4, 7}),
       "invalid LZW code"},
      {"missing trailer", truncated, "unexpected end of file"},
      {"screen larger than 2^27 cells", hugeScreen, "image too large"},
      {"screen of zero height", zeroHeight, "image has a zero width or height"},
      {"screen of 8000 x 8000 in 20 bytes", emptyScreen, "a file of 20 bytes cannot hold 8000 x 8000 pixels"},
      {"minimum code size above 11", bigCodeSize, "invalid LZW minimum code size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("bad.gif", c.file);
    EXPECT_EQ(DecodeError("bad.gif"), c.text);
    GifReader reader("bad.gif");
    EXPECT_THROW(reader.Decode(nullptr), GifDecodeError);
  }
}

// Every proper prefix lacks the trailer, so every one must end with the same
// text and never read past the end of the file.
TEST(GifReader, EveryTruncationEndsWithUnexpectedEndOfFile) {
  std::vector<Bytes> files = {SmallImage({4, 1, 6, 5}), MakeFullTableImage().file};
  if (testsupport::CheckWith({"gifbuild"}, "giflib-tools")) files.push_back(ReadBytes(BuildWithGifbuild(kTwoColourSpec, "two")));
  for (const Bytes& file : files) {
    for (std::size_t length = 0; length < file.size(); length += 1 + length / 64) {
      WriteBytes("cut.gif", Bytes(file.begin(), file.begin() + static_cast<long>(length)));
      GifReader reader("cut.gif");
      Grid raster(64, 64);
      try {
        reader.Decode(raster.get());
        ADD_FAILURE() << "no error at length " << length;
      } catch (const GifDecodeError& e) {
        EXPECT_EQ(std::string(e.what()), "unexpected end of file") << "length " << length;
      }
    }
  }
}

// Damaged bytes anywhere must give a clean result or a text, never an access
// outside the raster or the file (run under AddressSanitizer in CI).
TEST(GifReader, DamagedBytesNeverCrash) {
  std::vector<Bytes> files = {SmallImage({4, 1, 6, 5}), MakeFullTableImage().file};
  if (testsupport::CheckWith({"gifbuild"}, "giflib-tools")) files.push_back(ReadBytes(BuildWithGifbuild(kTwoColourSpec, "two")));
  for (const Bytes& original : files) {
    const std::size_t step = original.size() > 200 ? 97 : 1;
    for (std::size_t at = 0; at < original.size(); at += step) {
      for (int value : {0x00, 0xFF, original[at] ^ 0x55, original[at] + 1}) {
        Bytes file = original;
        file[at] = static_cast<std::uint8_t>(value);
        WriteBytes("damaged.gif", file);
        DecodeError("damaged.gif");
      }
    }
  }
}

// Values from Python's math.exp with the default relations
// f = 8.916787e-5, x = 0.0767528404 and threshold 127.
TEST(GifReader, PixelsToValuesWithDefaultRelations) {
  struct Case {
    double index, value, tolerance;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},
      {127, 1.5259557663, 1e-9},
      {128, 1.6476891418, 1e-9},
      {250, 19210.654288, 1e-6},
      {251, kNodata, 0},
      {254, kNodata, 0},
      {kNodata, kNodata, 0},
      {-10000, -10000, 0},
  };
  Grid grid(1, static_cast<int>(cases.size()));
  for (int c = 1; c <= grid.cols(); ++c) grid.at(1, c) = cases[c - 1].index;
  GifReader::PixelsToValues(grid.get(), 1, grid.cols(), 1, 1, kGifDefaultFactor,
                            kGifDefaultExponent, kGifDefaultFactor, kGifDefaultExponent,
                            kGifDefaultThreshold);
  for (int c = 1; c <= grid.cols(); ++c) {
    EXPECT_NEAR(grid.at(1, c), cases[c - 1].value, cases[c - 1].tolerance)
        << "index " << cases[c - 1].index;
  }
}

TEST(GifReader, PixelsToValuesSplitsAtThreshold) {
  // Constant relations 1 and 2 show which branch a value takes.
  struct Case {
    double index, value;
  };
  const std::vector<Case> cases = {{0, 0},   {-3, 1},     {0.5, 1},      {10, 1},
                                   {10.5, 2}, {250, 2}, {250.5, kNodata}};
  Grid grid(static_cast<int>(cases.size()), 1);
  for (int r = 1; r <= grid.rows(); ++r) grid.at(r, 1) = cases[r - 1].index;
  GifReader::PixelsToValues(grid.get(), 1, 1, 1, grid.rows(), 1.0, 0.0, 2.0, 0.0, 10);
  for (int r = 1; r <= grid.rows(); ++r) {
    EXPECT_EQ(grid.at(r, 1), cases[r - 1].value) << "index " << cases[r - 1].index;
  }
}

TEST(GifReader, ResamplingReproducesLinearField) {
  // Bilinear interpolation is exact for a + b x + c y (analytic).
  constexpr int kRows = 6, kCols = 8;
  constexpr double x0 = 1000, y0 = 2000, s = 10;
  auto field = [](double x, double y) { return 3.5 + 0.25 * (x - 1000) - 0.125 * (y - 2000); };
  Grid source(kRows, kCols);
  for (int i = 1; i <= kRows; ++i) {
    for (int j = 1; j <= kCols; ++j) {
      source.at(i, j) = field(x0 + (j - 0.5) * s, y0 + (kRows - i + 0.5) * s);
    }
  }
  // Sample points (lower left corners) from (1007.3, 2006.1) to (1070.2, 2050.5)
  // all lie between the outer cell centres (1005 .. 1075, 2005 .. 2055).
  constexpr int kTargetRows = 13, kTargetCols = 18;
  constexpr double xll = 1007.3, yll = 2006.1, cs = 3.7;
  Grid target(kTargetRows, kTargetCols);
  GifReader::ResampleToGrid(source.get(), 1, kCols, 1, kRows, x0, y0, s, xll, yll, cs,
                            target.get(), 1, kTargetCols, 1, kTargetRows, nullptr);
  for (int r = 1; r <= kTargetRows; ++r) {
    for (int c = 1; c <= kTargetCols; ++c) {
      const double x = xll + (c - 1) * cs, y = yll + (kTargetRows - r) * cs;
      EXPECT_NEAR(target.at(r, c), field(x, y), 1e-12) << r << ' ' << c;
    }
  }
}

TEST(GifReader, ResamplingIdenticalGeometryAveragesAtLowerLeftCorner) {
  // The sample point is the lower left corner of the target cell, so the
  // same geometry averages the (up to) four cells that meet there.
  Grid source(3, 3), target(3, 3);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 3; ++c) source.at(r, c) = 10 * r + c;
  }
  GifReader::ResampleToGrid(source.get(), 1, 3, 1, 3, 0, 0, 1, 0, 0, 1, target.get(), 1, 3, 1, 3,
                            nullptr);
  EXPECT_DOUBLE_EQ(target.at(2, 2), (21 + 22 + 31 + 32) / 4.0);
  EXPECT_DOUBLE_EQ(target.at(1, 3), (12 + 13 + 22 + 23) / 4.0);
  EXPECT_DOUBLE_EQ(target.at(1, 1), (11 + 21) / 2.0);
  EXPECT_DOUBLE_EQ(target.at(3, 1), 31);
}

double ResampleAt(Grid& source, double x, double y) {
  // A one-cell target samples exactly at its lower left corner (x, y).
  Grid target(1, 1);
  GifReader::ResampleToGrid(source.get(), 1, source.cols(), 1, source.rows(), 0, 0, 1, x, y, 1,
                            target.get(), 1, 1, 1, 1, nullptr);
  return target.at(1, 1);
}

TEST(GifReader, ResamplingClampsToEdgesAndHitsCorners) {
  // Raster rows top down: 1 2 / 3 4; centres at 0.5 and 1.5.
  Grid source(2, 2);
  source.at(1, 1) = 1, source.at(1, 2) = 2, source.at(2, 1) = 3, source.at(2, 2) = 4;
  struct Case {
    double x, y, value;
  };
  const std::vector<Case> cases = {
      {-50, 0.5, 3},  {-50, 1.5, 1},  {50, 0.5, 4},   {50, 1.5, 2},   {0.5, -50, 3},
      {1.5, -50, 4},  {0.5, 50, 1},   {-50, -50, 3},  {50, 50, 2},    {1e300, -1e300, 4},
      {-50, 1.0, 2},  {1.0, 77, 1.5}, {0.5, 0.5, 3},  {1.5, 0.5, 4},  {0.5, 1.5, 1},
      {1.5, 1.5, 2},  {1.0, 1.0, 2.5}, {1.25, 0.75, 3.25},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ResampleAt(source, c.x, c.y), c.value) << c.x << ", " << c.y;
  }
}

TEST(GifReader, ResamplingRenormalisesOverValidCorners) {
  // Raster rows top down: 1 nodata / 3 4.
  Grid source(2, 2);
  source.at(1, 1) = 1, source.at(1, 2) = kNodata, source.at(2, 1) = 3, source.at(2, 2) = 4;
  struct Case {
    double x, y, value;
  };
  const std::vector<Case> cases = {
      {1.5, 1.5, kNodata},        // exact hit on the nodata corner
      {0.5, 1.5, 1},              // exact hit on a valid corner
      {1.0, 1.0, 8.0 / 3.0},      // equal weights over the three valid corners
      {1.5, 1.0, 4},              // half weight on nodata at the right edge
      {50, 50, kNodata},          // clamped onto the nodata cell
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ResampleAt(source, c.x, c.y), c.value) << c.x << ", " << c.y;
  }
  Grid empty(2, 2, kNodata);
  EXPECT_EQ(ResampleAt(empty, 1.0, 1.0), kNodata);
}

TEST(GifReader, ResamplingKeepsMaskedCells) {
  Grid source(2, 2, 7.0), target(2, 2), mask(2, 2, 1.0);
  mask.at(1, 2) = kNodata;
  mask.at(2, 1) = -10000;
  GifReader::ResampleToGrid(source.get(), 1, 2, 1, 2, 0, 0, 1, 0, 0, 1, target.get(), 1, 2, 1, 2,
                            mask.get());
  EXPECT_EQ(target.at(1, 1), 7.0);
  EXPECT_EQ(target.at(1, 2), kNodata);
  EXPECT_EQ(target.at(2, 1), -10000);
  EXPECT_EQ(target.at(2, 2), 7.0);
}

TEST(GifReader, ResamplingRefusesNonPositiveSourceCellSize) {
  Grid source(2, 2), target(2, 2);
  for (double size : {0.0, -1.0, std::nan("")}) {
    EXPECT_THROW(GifReader::ResampleToGrid(source.get(), 1, 2, 1, 2, 0, 0, size, 0, 0, 1,
                                           target.get(), 1, 2, 1, 2, nullptr),
                 GifDecodeError)
        << size;
  }
}

// Class codes (land use, soil, zones) are taken from the source cell under
// the target cell's centre, never averaged.
TEST(GifReader, ClassGridTakesTheCodeUnderEachCellCentre) {
  // Source: 2 x 3 cells of 2 m from (1, 0); target: 4 x 8 cells of 1 m from
  // (0, 0): column 1 lies left of the source, column 8 right of it.
  Grid source(2, 3), target(4, 8), mask(4, 8, 1.0);
  const double codes[2][3] = {{2, 4, 10}, {7, 4, 2}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) source.at(r, c) = codes[r - 1][c - 1];
  mask.at(4, 8) = kNodata;
  GifReader::NearestCellToGrid(source.get(), 1, 3, 1, 2, 1, 0, 2, 0, 0, 1, target.get(), 1, 8, 1, 4,
                               mask.get());
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 8; ++c) {
      // Centre (c - 0.5, 4.5 - r); source cell from the top and from x = 1.
      const int row = 1 + static_cast<int>((4 - (4.5 - r)) / 2);
      const double x = c - 0.5 - 1;
      double expected = x < 0 || x >= 6 ? kNodata : codes[row - 1][static_cast<int>(x / 2)];
      if (r == 4 && c == 8) expected = kNodata;  // masked
      EXPECT_EQ(target.at(r, c), expected) << r << ' ' << c;
    }
  }
}

TEST(GifReader, ClassGridOfTheSameGeometryStaysAsItIs) {
  // Bilinear resampling averages such a grid at the lower left corners.
  Grid source(3, 3), target(3, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) source.at(r, c) = 10 * r + c;
  GifReader::NearestCellToGrid(source.get(), 1, 3, 1, 3, 0, 0, 1, 0, 0, 1, target.get(), 1, 3, 1, 3, nullptr);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(target.at(r, c), 10 * r + c);
  EXPECT_THROW(GifReader::NearestCellToGrid(source.get(), 1, 3, 1, 3, 0, 0, 0, 0, 0, 1, target.get(), 1, 3, 1, 3,
                                            nullptr),
               GifDecodeError);
}

}  // namespace
