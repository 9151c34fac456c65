#pragma once
// Reader of GIF87a/GIF89a rasters whose palette indices encode a quantity:
// decodes the image into a grid of indices, resamples any grid onto the model
// grid and maps indices to values. Our own decoder; no giflib at run time.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// Carries the text that the grid reader puts into "FATAL: error reading GIF
// <name> (<text>)".
class GifDecodeError : public std::runtime_error {
 public:
  explicit GifDecodeError(const std::string& text) : std::runtime_error(text) {}
};

// Default index-to-value relations of a model object.
constexpr double kGifDefaultFactor = 8.916787e-5;
constexpr double kGifDefaultExponent = 0.0767528404;
constexpr int kGifDefaultThreshold = 127;

class GifReader {
 public:
  explicit GifReader(const std::string& path);
  ~GifReader();
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;

  // Logical screen width and height. Throws GifDecodeError for a short file,
  // a screen with a zero side or one too large to hold as doubles.
  void ReadSize(int& width, int& height);

  // Fills raster rows 1..height, columns 1..width (1-based, allocated by the
  // caller for the screen size of ReadSize; may be null) with palette
  // indices, index 255 as -9999. Throws GifDecodeError on malformed data; the
  // raster then holds what was decoded so far.
  void Decode(double** raster);
  // Pixels of the screen that the fullest image of the last Decode filled
  // (counted only when a raster was given).
  long long DecodedPixels() const { return decodedPixels_; }

  // Fills target rows firstTargetRow..lastTargetRow, columns
  // firstTargetCol..lastTargetCol (cell size cellsize, lower left corner
  // (xll, yll)) by bilinear interpolation from the source raster whose lower
  // left corner is (x0, y0) and whose cells are squares of srcCellsize. The
  // sample point of a target cell is its lower left corner. Cells whose mask
  // value is <= -9999 get the mask value. Throws GifDecodeError when
  // srcCellsize is not positive.
  static void ResampleToGrid(double** raster, int firstCol, int lastCol, int firstRow, int lastRow,
                             double x0, double y0, double srcCellsize, double xll, double yll,
                             double cellsize, double** target, int firstTargetCol,
                             int lastTargetCol, int firstTargetRow, int lastTargetRow,
                             double** mask);

  // As ResampleToGrid, for grids of class codes (land use, soil, zones),
  // whose codes must not be averaged: a target cell takes the code of the
  // source cell under its centre, nodata where its centre lies outside the
  // source. Throws GifDecodeError when srcCellsize is not positive.
  static void NearestCellToGrid(double** raster, int firstCol, int lastCol, int firstRow, int lastRow,
                                double x0, double y0, double srcCellsize, double xll, double yll,
                                double cellsize, double** target, int firstTargetCol, int lastTargetCol,
                                int firstTargetRow, int lastTargetRow, double** mask);

  // Index p to value in place: 0 -> 0, p <= threshold -> f1*exp(x1*p),
  // p <= 250 -> f2*exp(x2*p), 251..254 -> -9999; values <= -9999 stay.
  static void PixelsToValues(double** grid, int firstCol, int lastCol, int firstRow, int lastRow,
                             double f1, double x1, double f2, double x2, int threshold);

 private:
  struct CodeEntry {
    std::int32_t prefix;  // -1 for a root
    std::uint8_t character;
    std::uint8_t first;   // first character of the entry's string
  };

  void OpenStream();
  void ReadBytes(unsigned char* destination, std::size_t count);
  unsigned char ReadByte();
  unsigned char ReadScreenDescriptor();  // returns the packed byte
  void ReadColourTable(unsigned char packed);
  void SkipSubBlocks();
  void DecodeImage();
  void ResetCodeTable();
  void AppendEntry(int prefix, std::uint8_t character);
  void EmitCode(int code);
  void WritePixel(std::uint8_t character);

  std::string path_;
  std::ifstream in_;
  std::vector<unsigned char> block_;      // one data sub-block
  std::vector<CodeEntry> table_;
  std::vector<std::uint8_t> stringBuf_;   // one code's string, reversed
  std::vector<unsigned char> colourTable_;

  int initialWidth_ = 0;   // LZW minimum code size + 1
  int codeWidth_ = 0;
  int threshold_ = 0;      // table size - 1 at which the code width grows
  std::uint32_t codeMask_ = 0;
  int clearCode_ = 0;
  int endCode_ = 0;

  int width_ = 0;
  int height_ = 0;
  double** raster_ = nullptr;  // not owned
  int row_ = 1;
  int column_ = 1;
  long long decodedPixels_ = 0;  // the most that one image of the file filled
};
