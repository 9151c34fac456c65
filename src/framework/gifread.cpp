#include "framework/gifread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kNodata = -9999.0;
constexpr std::size_t kMaxCodeTableSize = 4096;  // 12-bit LZW codes
constexpr int kMaxCodeWidth = 12;
// 2^27 cells are 1 GB of doubles: a larger screen would rather bring the OOM
// killer than a clean allocation failure.
constexpr long long kMaxScreenCells = 1LL << 27;

constexpr unsigned char kTrailer = 0x3B;
constexpr unsigned char kExtensionIntroducer = 0x21;
constexpr unsigned char kImageSeparator = 0x2C;
constexpr unsigned char kGraphicControlLabel = 0xF9;
constexpr unsigned char kPlainTextLabel = 0x01;
constexpr unsigned char kCommentLabel = 0xFE;
constexpr unsigned char kApplicationLabel = 0xFF;

GifDecodeError InvalidTypeId(unsigned char id) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
  return GifDecodeError(std::string("invalid extension type ID \"0x") + hex + "\" found");
}

GifDecodeError InvalidCode() { return GifDecodeError("invalid LZW code"); }

// Clamps in floating point before the conversion, so that far-away or NaN
// sample points never overflow an int.
int ClampIndex(double index, int first, int last) {
  if (!(index >= first)) return first;
  if (index > last) return last;
  return static_cast<int>(index);
}

double ClampFraction(double f) {
  if (!(f >= 0.0)) return 0.0;
  return f > 1.0 ? 1.0 : f;
}

}  // namespace

GifReader::GifReader(const std::string& path) : path_(path), block_(255) {
  stringBuf_.reserve(kMaxCodeTableSize);
  table_.reserve(kMaxCodeTableSize);
}

GifReader::~GifReader() = default;

void GifReader::OpenStream() {
  in_.close();
  in_.clear();
  in_.open(path_, std::ios::binary);
  if (!in_) throw GifDecodeError("cannot open file");
}

void GifReader::ReadBytes(unsigned char* destination, std::size_t count) {
  if (count == 0) return;
  in_.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(count));
  if (in_.gcount() != static_cast<std::streamsize>(count)) {
    throw GifDecodeError("unexpected end of file");
  }
}

unsigned char GifReader::ReadByte() {
  unsigned char byte = 0;
  ReadBytes(&byte, 1);
  return byte;
}

unsigned char GifReader::ReadScreenDescriptor() {
  unsigned char signature[6];
  unsigned char screen[7];
  ReadBytes(signature, sizeof signature);
  ReadBytes(screen, sizeof screen);
  width_ = screen[0] | (screen[1] << 8);
  height_ = screen[2] | (screen[3] << 8);
  if (width_ == 0 || height_ == 0) throw GifDecodeError("image has a zero width or height");
  if (static_cast<long long>(width_) * height_ > kMaxScreenCells) {
    throw GifDecodeError("image too large");
  }
  // No LZW code is shorter than a bit nor stands for more pixels than the
  // table has entries: a larger screen cannot be filled, and is refused
  // before the caller allocates it.
  const std::streampos here = in_.tellg();
  in_.seekg(0, std::ios::end);
  const long long bytes = static_cast<long long>(in_.tellg());
  in_.seekg(here);
  if (bytes >= 0 && static_cast<long long>(width_) * height_ > bytes * 8 * static_cast<long long>(kMaxCodeTableSize)) {
    throw GifDecodeError("a file of " + std::to_string(bytes) + " bytes cannot hold " + std::to_string(width_) +
                         " x " + std::to_string(height_) + " pixels");
  }
  return screen[4];
}

void GifReader::ReadSize(int& width, int& height) {
  OpenStream();
  ReadScreenDescriptor();
  in_.close();
  width = width_;
  height = height_;
}

void GifReader::ReadColourTable(unsigned char packed) {
  // Read and kept, never used: the indices are the data.
  colourTable_.resize(3u << ((packed & 0x07) + 1));
  ReadBytes(colourTable_.data(), colourTable_.size());
}

void GifReader::SkipSubBlocks() {
  for (unsigned size = ReadByte(); size != 0; size = ReadByte()) {
    ReadBytes(block_.data(), size);
  }
}

void GifReader::Decode(double** raster) {
  raster_ = raster;
  decodedPixels_ = 0;
  OpenStream();
  const unsigned char packed = ReadScreenDescriptor();
  if (packed & 0x80) ReadColourTable(packed);

  for (;;) {
    const unsigned char introducer = ReadByte();
    if (introducer == kTrailer) break;
    if (introducer == kImageSeparator) {
      DecodeImage();
      continue;
    }
    if (introducer != kExtensionIntroducer) throw InvalidTypeId(introducer);

    const unsigned char label = ReadByte();
    if (label == kGraphicControlLabel) {
      const unsigned size = ReadByte();
      ReadBytes(block_.data(), size);
      if (ReadByte() != 0) {
        throw GifDecodeError(
            "Graphics COntrol extension found, but block end not found as 0x00 after " +
            std::to_string(size) + " bytes\n");
      }
    } else if (label == kPlainTextLabel || label == kCommentLabel || label == kApplicationLabel) {
      SkipSubBlocks();
    } else {
      throw InvalidTypeId(label);
    }
  }
  in_.close();
}

void GifReader::ResetCodeTable() {
  table_.clear();
  for (int code = 0; code <= endCode_; ++code) {
    const auto character = static_cast<std::uint8_t>(code % 256);
    table_.push_back({-1, character, character});
  }
  codeWidth_ = initialWidth_;
  threshold_ = (1 << initialWidth_) - 1;
  codeMask_ = static_cast<std::uint32_t>(threshold_);
}

void GifReader::AppendEntry(int prefix, std::uint8_t character) {
  // A full table is valid GIF: the encoder may go on with 12-bit codes
  // without a clear code, and no entry is added then.
  if (table_.size() >= kMaxCodeTableSize) return;
  table_.push_back({prefix, character, table_[prefix].first});
  if (static_cast<int>(table_.size()) == threshold_ + 1 && codeWidth_ < kMaxCodeWidth) {
    ++codeWidth_;
    threshold_ = 2 * threshold_ + 1;
    codeMask_ = 2 * codeMask_ + 1;
  }
}

void GifReader::WritePixel(std::uint8_t character) {
  if (raster_ == nullptr || row_ > height_) return;
  raster_[row_][column_] = character == 255 ? kNodata : static_cast<double>(character);
  if (++column_ > width_) {
    column_ = 1;
    ++row_;
  }
}

void GifReader::EmitCode(int code) {
  // Every prefix is a smaller code, so the chain ends at a root.
  stringBuf_.clear();
  for (int c = code; c >= 0; c = table_[c].prefix) stringBuf_.push_back(table_[c].character);
  for (auto it = stringBuf_.rbegin(); it != stringBuf_.rend(); ++it) WritePixel(*it);
}

void GifReader::DecodeImage() {
  unsigned char descriptor[9];
  ReadBytes(descriptor, sizeof descriptor);
  if (descriptor[8] & 0x80) ReadColourTable(descriptor[8]);

  const int minimumCodeSize = ReadByte();
  // Larger sizes would need more than 4096 codes after a reset.
  if (minimumCodeSize > kMaxCodeWidth - 1) throw GifDecodeError("invalid LZW minimum code size");
  clearCode_ = 1 << minimumCodeSize;
  endCode_ = clearCode_ + 1;
  initialWidth_ = minimumCodeSize + 1;
  ResetCodeTable();

  // Position and interlacing are not interpreted: pixels fill the screen in
  // stream order, and every image starts again at the top left.
  row_ = 1;
  column_ = 1;
  bool firstCode = true;
  int previous = -1;
  std::uint64_t bits = 0;
  int bitCount = 0;

  for (unsigned size = ReadByte(); size != 0; size = ReadByte()) {
    ReadBytes(block_.data(), size);
    bool endCodeSeen = false;
    for (unsigned i = 0; i < size && !endCodeSeen; ++i) {
      bits |= static_cast<std::uint64_t>(block_[i]) << bitCount;
      bitCount += 8;
      while (bitCount >= codeWidth_) {
        const int code = static_cast<int>(bits & codeMask_);
        bits >>= codeWidth_;
        bitCount -= codeWidth_;

        if (code == clearCode_) {
          ResetCodeTable();
          firstCode = true;
          continue;
        }
        if (code == endCode_) {
          endCodeSeen = true;
          break;
        }
        if (firstCode) {
          if (code > endCode_) throw InvalidCode();
          EmitCode(code);
          firstCode = false;
        } else if (code < static_cast<int>(table_.size())) {
          EmitCode(code);
          AppendEntry(previous, table_[code].first);
        } else if (code == static_cast<int>(table_.size())) {
          AppendEntry(previous, table_[previous].first);
          EmitCode(code);
        } else {
          throw InvalidCode();
        }
        previous = code;
      }
    }
    if (endCodeSeen) {
      // The rest of the sub-block and its bits are padding.
      bits = 0;
      bitCount = 0;
    }
  }
  const long long filled = row_ > height_ ? static_cast<long long>(width_) * height_
                                          : static_cast<long long>(row_ - 1) * width_ + column_ - 1;
  decodedPixels_ = std::max(decodedPixels_, filled);
}

void GifReader::ResampleToGrid(double** raster, int firstCol, int lastCol, int firstRow,
                               int lastRow, double x0, double y0, double srcCellsize, double xll,
                               double yll, double cellsize, double** target, int firstTargetCol,
                               int lastTargetCol, int firstTargetRow, int lastTargetRow,
                               double** mask) {
  if (!(srcCellsize > 0.0)) throw GifDecodeError("source cell size must be positive");
  const double half = srcCellsize / 2.0;

#pragma omp parallel for schedule(runtime)
  for (int r = firstTargetRow; r <= lastTargetRow; ++r) {
    const double y = yll + (lastTargetRow - r) * cellsize;
    // Source row whose centre lies at or below y, and the row above it.
    const double rowBelow = lastRow - std::floor((y - (y0 + half)) / srcCellsize);
    const int u = ClampIndex(rowBelow, firstRow, lastRow);
    const int v = ClampIndex(rowBelow - 1.0, firstRow, lastRow);
    const double yu = y0 + (lastRow - u + 0.5) * srcCellsize;
    // Clamped corners repeat the edge value, so the fraction may be limited
    // to the cell without changing the result; this keeps edge values exact.
    const double fy = ClampFraction((y - yu) / srcCellsize);
    const double* lower = raster[u];
    const double* upper = raster[v];

    for (int c = firstTargetCol; c <= lastTargetCol; ++c) {
      if (mask != nullptr && mask[r][c] <= kNodata) {
        target[r][c] = mask[r][c];
        continue;
      }
      const double x = xll + (c - firstTargetCol) * cellsize;
      const double columnLeft = firstCol + std::floor((x - (x0 + half)) / srcCellsize);
      const int j = ClampIndex(columnLeft, firstCol, lastCol);
      const int jr = ClampIndex(columnLeft + 1.0, firstCol, lastCol);
      const double xj = x0 + (j - firstCol + 0.5) * srcCellsize;
      const double fx = ClampFraction((x - xj) / srcCellsize);

      const double ll = lower[j];
      const double lr = lower[jr];
      const double ul = upper[j];
      const double ur = upper[jr];
      if (ll > kNodata && lr > kNodata && ul > kNodata && ur > kNodata) {
        target[r][c] = (1 - fx) * (1 - fy) * ll + fx * (1 - fy) * lr + (1 - fx) * fy * ul +
                       fx * fy * ur;
        continue;
      }
      // Some corners are nodata: bilinear weights renormalised over the valid
      // ones. No weight on a valid corner (which includes an exact hit on a
      // nodata corner) gives nodata.
      const double values[4] = {ll, lr, ul, ur};
      const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double weightSum = 0.0;
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) {
        if (values[k] > kNodata) {
          weightSum += weights[k];
          sum += weights[k] * values[k];
        }
      }
      target[r][c] = weightSum > 0.0 ? sum / weightSum : kNodata;
    }
  }
}

void GifReader::NearestCellToGrid(double** raster, int firstCol, int lastCol, int firstRow, int lastRow,
                                  double x0, double y0, double srcCellsize, double xll, double yll,
                                  double cellsize, double** target, int firstTargetCol, int lastTargetCol,
                                  int firstTargetRow, int lastTargetRow, double** mask) {
  if (!(srcCellsize > 0.0)) throw GifDecodeError("source cell size must be positive");
  const double top = y0 + (lastRow - firstRow + 1) * srcCellsize;
  const double rowCount = lastRow - firstRow + 1;
  const double columnCount = lastCol - firstCol + 1;

#pragma omp parallel for schedule(runtime)
  for (int r = firstTargetRow; r <= lastTargetRow; ++r) {
    const double y = yll + (lastTargetRow - r + 0.5) * cellsize;
    // Source rows counted from the top; a centre on a border takes the cell below it.
    const double fromTop = std::floor((top - y) / srcCellsize);
    const bool rowInside = fromTop >= 0.0 && fromTop < rowCount;
    const double* row = rowInside ? raster[firstRow + static_cast<int>(fromTop)] : nullptr;
    for (int c = firstTargetCol; c <= lastTargetCol; ++c) {
      if (mask != nullptr && mask[r][c] <= kNodata) {
        target[r][c] = mask[r][c];
        continue;
      }
      const double x = xll + (c - firstTargetCol + 0.5) * cellsize;
      const double fromLeft = std::floor((x - x0) / srcCellsize);
      target[r][c] = row != nullptr && fromLeft >= 0.0 && fromLeft < columnCount
                         ? row[firstCol + static_cast<int>(fromLeft)]
                         : kNodata;
    }
  }
}

void GifReader::PixelsToValues(double** grid, int firstCol, int lastCol, int firstRow,
                               int lastRow, double f1, double x1, double f2, double x2,
                               int threshold) {
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = firstCol; c <= lastCol; ++c) {
      double& p = grid[r][c];
      if (p <= kNodata || p == 0.0) continue;
      if (p <= threshold) {
        p = f1 * std::exp(x1 * p);
      } else if (p <= 250.0) {
        p = f2 * std::exp(x2 * p);
      } else {
        p = kNodata;  // indices 251..254 carry no value
      }
    }
  }
}
