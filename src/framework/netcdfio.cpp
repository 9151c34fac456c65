/*
 * Writes model grids to netCDF-4 files one time slice at a time and reads single slices back from
 * netCDF files. In memory a grid lies column after column, so the cell in zero-based column c and
 * row r is at c * nrows + r. A slice is written by BeginSlice, PutSliceRows for blocks of rows,
 * then EndSlice; WriteGrid runs that sequence for a whole grid. On reading, OpenFile walks the
 * header of a classic file before the library opens it and keeps the file open for later calls.
 * Failures are logged as FATAL and leave as a thrown int.
 */
#include "framework/netcdfio.h"

#include <netcdf>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "framework/diaglog.h"
#include "framework/rowblocks.h"

using netCDF::NcDim;
using netCDF::NcFile;
using netCDF::NcVar;
using netCDF::NcVarAtt;

namespace {

// Thrown as a plain int, so the handlers for std::exception below let it pass and a failure that
// was already logged is not logged again.
constexpr int kNetcdfErrorCode = 26;
// Distinct from kNetcdfErrorCode, so a caller can tell a full table of open files from a failed
// read.
constexpr int kTooManyFilesCode = 1100;
constexpr int kDeflateLevel = 3;
// The time step of "file<var>step" is read from at most this many characters.
constexpr std::size_t kTimeStepDigits = 10;

// Both separators count on every platform: "runs/out\tair.nc" gives "tair.nc". A name that ends in
// a separator gives an empty string.
std::string_view LastPathComponent(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A failure found by this layer rather than the library; reported like one.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Does not close an open slice; once slice_ may be set, go through FailSlice instead.
[[noreturn]] void FailWrite(DiagnosticsLog& log, const std::string& fileName, const char* text) {
  log << "FATAL: error creating " << fileName << " for writing in netCDF: " << text << "[end-entry]";
  throw kNetcdfErrorCode;
}

[[noreturn]] void FailRead(DiagnosticsLog& log, const std::string& fileName, const char* text) {
  log << "FATAL: exception occured when reading from netCDF file " << fileName
      << ". Internal message is: " << text << "[end-entry]";
  throw kNetcdfErrorCode;
}

// The netCDF library trusts the counts of a classic (CDF-1, -2, -5) header:
// one damaged count makes it allocate for a billion entries, and it crashes
// when that fails; a damaged name length overruns a name buffer; a damaged
// dimension length makes a grid of billions of cells that the file does not
// hold. So every count and length of the header must fit in the bytes the
// file holds, every name in the library's limit, and every variable's data
// in the file, before the library sees it.
class ClassicHeaderWalk {
 public:
  // Field widths follow the version: version 1 has 4-byte counts and 4-byte offsets, version 2 has
  // 4-byte counts and 8-byte offsets, version 5 has 8 bytes for both.
  ClassicHeaderWalk(const std::string& fileName, std::uint64_t size, int version)
      : in_(fileName, std::ios::binary), size_(size), count_(version == 5 ? 8 : 4),
        offset_(version == 1 ? 4 : 8) {}

  // Follows the order of the header: magic, record count, dimensions, global attributes,
  // variables. Nothing can be skipped, since each part starts where the one before it ends. Damage
  // throws LayoutError; a wrong list tag just ends the walk, so that the library reports it.
  void Walk() {
    pos_ = 4;
    in_.seekg(4);
    const std::uint64_t records = Number(count_);
    // A count with all bits set means the number of records was left open by a streaming writer,
    // so the ends of record variables cannot be computed.
    const bool streaming = records == (count_ == 4 ? 0xffffffffu : ~std::uint64_t{0});
    // The smallest entry is an empty name's length plus the dimension length, two counts, or 8
    // bytes when counts have 4.
    if (!List(0x0A, "dimensions", 2 * count_, [&] {
          Name();
          dimensions_.push_back(Number(count_));
        }))
      return;
    if (!AttributeList()) return;
    struct Extent {
      std::string name;
      std::uint64_t begin, bytes;  // bytes of one record for a record variable
      bool record;
    };
    std::vector<Extent> extents;
    // The smallest variable entry holds four counts (name length, number of dimensions, number of
    // attributes, stored size), the attribute tag and the type with 4 bytes each, and the offset:
    // 16 + 8 + 4 = 28 bytes in version 1.
    if (!List(0x0B, "variables", 4 * count_ + 8 + offset_, [&] {
          std::string name = Name();
          const std::uint64_t dimensionCount = Counted(count_, "dimension ids of a variable");
          std::uint64_t values = 1;
          bool known = true, record = false;
          // A zero length marks the record dimension only in first place, and is then left out of
          // the product so that values counts one record. In a later place it makes the product 0.
          for (std::uint64_t i = 0; i < dimensionCount; ++i) {
            const std::uint64_t id = Number(count_);
            if (id >= dimensions_.size())
              known = false;  // the library names a bad id
            else if (i == 0 && dimensions_[id] == 0)
              record = true;
            else
              values = Times(values, dimensions_[id]);
          }
          AttributeList();
          const std::uint64_t bytes = TypeBytes(Number(4));
          Number(count_);  // the stored size; the library computes its own
          const std::uint64_t begin = Number(offset_);
          // Variables with a bad dimension id or an unknown type are left out, because their size
          // cannot be computed; the library deals with them.
          if (known && bytes > 0) extents.push_back({std::move(name), begin, Times(values, bytes), record});
        }))
      return;

    // The library reads a file cut short as zeros, so every variable's data
    // must end within the file. Record variables follow each other in every
    // record, each padded to four bytes unless it is the only one.
    const auto recordVariables =
        std::count_if(extents.begin(), extents.end(), [](const Extent& e) { return e.record; });
    // Distance from one record to the next. Two record variables of 6 and 8 bytes give 8 + 8 = 16;
    // a single one of 6 bytes gives 6, as it is not padded.
    std::uint64_t recordBytes = 0;
    for (const Extent& e : extents)
      if (e.record) recordBytes = Plus(recordBytes, recordVariables == 1 ? e.bytes : Padded(e.bytes));
    for (const Extent& e : extents) {
      // Without records, or with an open record count, there is no last record whose end could be
      // tested.
      if (e.record && (streaming || records == 0)) continue;
      // The last record needs only the variable's own bytes, not a full record. With begin 100, 3
      // records of 16 bytes and 6 bytes of its own, the data end at 100 + 2 * 16 + 6 = 138.
      const std::uint64_t end =
          Plus(e.begin, e.record ? Plus(Times(records - 1, recordBytes), e.bytes) : e.bytes);
      if (end > size_)
        throw LayoutError("the data of variable " + e.name + " end " +
                          (end == kBeyond ? std::string("beyond") : "at byte " + std::to_string(end) + ", beyond") +
                          " the file's " + std::to_string(size_) + " bytes");
    }
  }

 private:
  static constexpr std::uint64_t kBeyond = ~std::uint64_t{0};  // a sum or product beyond any file

  // Sums and products stop at kBeyond instead of wrapping round; a wrapped value could look small
  // and pass the size test in Walk. The limit is tested by subtraction or division, which cannot
  // overflow themselves.
  static std::uint64_t Plus(std::uint64_t a, std::uint64_t b) { return a > kBeyond - b ? kBeyond : a + b; }
  static std::uint64_t Times(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > kBeyond / b ? kBeyond : a * b;
  }
  // Rounds up to a multiple of four: 6 becomes 8, 8 stays 8.
  static std::uint64_t Padded(std::uint64_t bytes) { return bytes > kBeyond - 3 ? kBeyond : (bytes + 3) / 4 * 4; }

  // Bytes of a value of a netCDF type, 0 for no type the format knows.
  static std::uint64_t TypeBytes(std::uint64_t type) {
    static constexpr std::uint64_t kTypeBytes[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
    // Index 0 and numbers past the table both give 0, which the callers take as unknown.
    return type < std::size(kTypeBytes) ? kTypeBytes[type] : 0;
  }

  // A list: its tag and count. Like the library, a count of zero is an
  // absent list whatever the tag. False when the tag of a list with entries
  // is another; the library then names the fault.
  template <typename Entry>
  bool List(std::uint64_t tag, const char* what, std::uint64_t minimumEntryBytes, Entry entry) {
    const std::uint64_t found = Number(4);
    // The count is read and bounded before the tag is judged, so an absent list still moves the
    // position past both fields.
    const std::uint64_t count = Counted(minimumEntryBytes, what);
    if (count == 0) return true;
    if (found != tag) return false;
    // Each call of entry must consume exactly one entry, as the next one is read from wherever it
    // leaves the position.
    for (std::uint64_t i = 0; i < count; ++i) entry();
    return true;
  }

  bool AttributeList() {
    // The smallest attribute is a name length, a 4-byte type and a value count, 12 bytes when
    // counts have 4. False means a wrong tag, as in List.
    return List(0x0C, "attributes", 2 * count_ + 4, [&] {
      Name();
      // An unknown type counts as one byte per value, which keeps Counted from dividing by zero.
      const std::uint64_t bytes = std::max<std::uint64_t>(TypeBytes(Number(4)), 1);
      Skip(Counted(bytes, "attribute values"), bytes);
    });
  }

  // The library's C++ layer copies a name into NC_MAX_NAME + 1 bytes.
  std::string Name() {
    const std::uint64_t at = pos_;
    const std::uint64_t length = Counted(1, "name characters");
    if (length > NC_MAX_NAME)
      throw LayoutError("damaged classic header: a name of " + std::to_string(length) + " characters at byte " +
                        std::to_string(at) + "; names end at " + std::to_string(NC_MAX_NAME));
    // The length has passed both limits by now, so a damaged one cannot cause a huge allocation.
    std::string name(length, '\0');
    in_.read(name.data(), static_cast<std::streamsize>(length));
    // The read above moved the stream but not pos_. Skip advances pos_ past the name and its
    // padding and seeks the stream there: a name of 5 characters takes 8 bytes.
    Skip(length, 1);
    return name;
  }

  // A count whose entries of at least entryBytes each must fit in the rest.
  std::uint64_t Counted(std::uint64_t entryBytes, const char* what) {
    const std::uint64_t at = pos_;
    const std::uint64_t count = Number(count_);
    // pos_ already stands behind the count, so only the bytes after it are available. In a file of
    // 100 bytes with pos_ at 40, entries of 12 bytes allow a count of at most 5. Padding can carry
    // pos_ past the end; the min keeps the subtraction from wrapping. entryBytes must not be zero.
    if (count > (size_ - std::min(pos_, size_)) / entryBytes)
      throw LayoutError("damaged classic header: " + std::to_string(count) + " " + what + " at byte " +
                        std::to_string(at) + " do not fit in the file's " + std::to_string(size_) + " bytes");
    return count;
  }

  // Skips count values of the given size, padded to four bytes.
  void Skip(std::uint64_t count, std::uint64_t bytes) {
    // Call this only with a count that Counted has checked for the same entry size; that keeps the
    // product within the file size and so free of overflow.
    pos_ += (count * bytes + 3) / 4 * 4;
    in_.seekg(static_cast<std::streamoff>(pos_));
  }

  // Reads a big-endian number of 4 or 8 bytes: 00 00 01 02 gives 258. Every field but the name
  // characters comes through here, so a header that is cut short ends in this exception.
  std::uint64_t Number(int bytes) {
    unsigned char b[8] = {};
    if (pos_ + static_cast<std::uint64_t>(bytes) > size_ || !in_.read(reinterpret_cast<char*>(b), bytes))
      throw LayoutError("damaged classic header: it ends at byte " + std::to_string(size_) +
                        ", before its last entry");
    pos_ += static_cast<std::uint64_t>(bytes);
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | b[i];
    return value;
  }

  std::ifstream in_;
  std::uint64_t size_;
  // Must match the stream position whenever Number is called; code that reads from in_ directly
  // has to finish with Skip.
  std::uint64_t pos_ = 0;
  int count_;   // bytes of a count or length
  int offset_;  // bytes of a variable's start offset
  std::vector<std::uint64_t> dimensions_;  // lengths; 0 marks the record dimension
};

// Throws LayoutError only for a damaged classic header. Files that cannot be read, have another
// magic (such as netCDF-4) or whose size is not available return silently and are left to the
// library.
void CheckClassicHeader(const std::string& fileName) {
  char magic[4] = {};
  std::ifstream probe(fileName, std::ios::binary);
  if (!probe.read(magic, 4) || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F') return;
  if (magic[3] != 1 && magic[3] != 2 && magic[3] != 5) return;  // the library names the version
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(fileName, error);
  if (error) return;
  ClassicHeaderWalk(fileName, size, magic[3]).Walk();
}

// The arguments turn the shuffle filter off and deflate on. It has to follow addVar directly,
// before data are put into the variable.
void Compress(const NcVar& var) { var.setCompression(false, true, kDeflateLevel); }

// The library keeps the chunks it read in a cache of the open file, and the
// reader keeps its files open for the run: a grid read once at set-up would
// stay there a second time. Chunks of a single time slice are dropped after
// the read (the next read takes another slice); chunks over several slices
// stay, as the next steps read them again.
void DropSliceChunks(const NcVar& var) {
  const int group = var.getParentGroup().getId();
  const int id = var.getId();
  int format = 0;
  // Only the netCDF-4 formats store chunks; for the others there is no chunk cache to empty.
  if (nc_inq_format(group, &format) != NC_NOERR ||
      (format != NC_FORMAT_NETCDF4 && format != NC_FORMAT_NETCDF4_CLASSIC))
    return;
  int storage = 0;
  std::vector<std::size_t> chunks(static_cast<std::size_t>(var.getDimCount()));
  if (chunks.empty() || nc_inq_var_chunking(group, id, &storage, chunks.data()) != NC_NOERR ||
      storage != NC_CHUNKED || chunks[0] != 1)
    return;
  std::size_t size = 0, elements = 0;
  float preemption = 0.0f;
  // Setting the cache anew empties it.
  if (nc_get_var_chunk_cache(group, id, &size, &elements, &preemption) == NC_NOERR)
    nc_set_var_chunk_cache(group, id, size, elements, preemption);
}

// First value of a numeric attribute; fallback when the attribute is empty.
double FirstAttributeValue(const NcVarAtt& att, double fallback) {
  const std::size_t length = att.getAttLength();
  if (length == 0) return fallback;
  // getValues writes every value of the attribute, so the buffer needs the full length although
  // only the first value is used.
  std::vector<double> values(length);
  att.getValues(values.data());
  return values[0];
}

// Values of a one-dimensional coordinate variable, read as doubles so that
// sub-unit spacings keep their cell size.
std::vector<double> ReadCoordinate(const NcVar& var, int count) {
  if (var.getDimCount() != 1)
    throw LayoutError("coordinate variable " + var.getName() + " is not one-dimensional");
  std::vector<double> values(static_cast<std::size_t>(count));
  // count comes from the grid's dimension. A coordinate variable with fewer values makes the
  // library throw, which ends in FailRead.
  var.getVar({0}, {values.size()}, values.data());
  return values;
}

int DimensionSize(const NcDim& dim) {
  const std::size_t size = dim.getSize();
  // Tested before the cast, since rows and columns are handled as int from here on.
  if (size > static_cast<std::size_t>(INT_MAX))
    throw LayoutError("dimension " + dim.getName() + " is too large");
  return static_cast<int>(size);
}

}  // namespace

// Cuts at the first dot and drops '_' and '-': "out/soil_temp-1.v2.nc" gives "soiltemp1".
// ReadNetcdfGrid tries this first as the variable name when none is given.
std::string FileBaseName(std::string_view name) {
  std::string_view base = LastPathComponent(name);
  base = base.substr(0, base.find('.'));
  std::string out;
  out.reserve(base.size());
  for (char c : base)
    if (c != '_' && c != '-') out += c;
  return out;
}

// Keeps '_' and '-' and drops only the dots: "soil_temp.nc" gives "soil_tempnc". It is the second
// guess at a variable name in ReadNetcdfGrid.
std::string FileNameWithoutDots(std::string_view name) {
  std::string out;
  for (char c : LastPathComponent(name))
    if (c != '.') out += c;
  return out;
}

std::string AppendNcSuffix(std::string_view name) {
  std::string out(name);
  out += ".nc";
  return out;
}

NetcdfWriter::NetcdfWriter(DiagnosticsLog& log) : log_(log) {}

// Takes effect in files created afterwards, because the x and y coordinates are written only at
// creation. This cell size gives their spacing; the one passed to BeginSlice goes only into an
// attribute.
void NetcdfWriter::SetOrigin(double x, double y, double cellsize) {
  originX_ = x;
  originY_ = y;
  cellsize_ = cellsize;
}

// An array and a row source exclude each other: setting one clears the other. The array is not
// copied and is read whenever a new file is created, so it must outlive those calls. It covers the
// whole grid, column after column.
void NetcdfWriter::SetLatitudeGrid(const double* values) { latitude_ = {values, nullptr}; }
void NetcdfWriter::SetLongitudeGrid(const double* values) { longitude_ = {values, nullptr}; }
void NetcdfWriter::SetLatitudeSource(NetcdfRowSource source) { latitude_ = {nullptr, std::move(source)}; }
void NetcdfWriter::SetLongitudeSource(NetcdfRowSource source) { longitude_ = {nullptr, std::move(source)}; }

// The two vectors run in parallel, entry i of both forming one pair, so they may only grow
// together.
void NetcdfWriter::AddFileVariable(const std::string& fileName, const std::string& varName) {
  pairFiles_.push_back(fileName);
  pairVariables_.push_back(varName);
}

// Asks whether this writer has begun the file, not whether it exists on disk. Names are compared
// as text, so two spellings of one path count as two files.
bool NetcdfWriter::FileWritten(const std::string& fileName) const {
  return std::find(filesWritten_.begin(), filesWritten_.end(), fileName) != filesWritten_.end();
}

bool NetcdfWriter::VariableWritten(const std::string& fileName, const std::string& varName) const {
  for (std::size_t i = 0; i < pairFiles_.size(); ++i)
    if (pairFiles_[i] == fileName && pairVariables_[i] == varName) return true;
  return false;
}

// State of the one slice that can be open between BeginSlice and EndSlice; index is its zero-based
// place along t. Destroying it closes the file.
struct NetcdfWriter::OpenSlice {
  std::unique_ptr<NcFile> file;
  NcVar data;
  std::string fileName;
  std::size_t index = 0;
  int nrows = 0, ncols = 0;
  bool isDouble = true;
};

// Stands after OpenSlice so that its complete type is known when slice_ is destroyed.
NetcdfWriter::~NetcdfWriter() = default;

namespace {

// Chunks of blockRows rows across all columns, leading dimensions by one.
void ChunkByRowBlocks(const NcVar& var, std::vector<std::size_t> leading, int ncols, int blockRows) {
  // With leading {1} the chunk is one time step, all columns and blockRows rows, matching the
  // order t, x, y. A block of blockRows rows starting on a block boundary then fills whole chunks,
  // and none has to be read back and compressed again.
  leading.push_back(static_cast<std::size_t>(ncols));
  leading.push_back(static_cast<std::size_t>(blockRows));
  var.setChunking(NcVar::nc_CHUNKED, leading);
}

}  // namespace

void NetcdfWriter::FailSlice(const std::string& fileName, const char* text) {
  // The name may be the open slice's own: keep a copy past its closing.
  const std::string name = fileName;
  slice_.reset();  // closes the file
  FailWrite(log_, name, text);
}

void NetcdfWriter::BeginSlice(bool isDouble, const std::string& fileName, const std::string& varName,
                              double nodata, double cellsize, int nrows, int ncols, int blockRows) {
  // A slice that was not ended is dropped here and its file closed, so at most one file is open
  // for writing.
  slice_.reset();
  if (fileName.size() > kMaxNetcdfNameLength || varName.size() > kMaxNetcdfNameLength)
    FailWrite(log_, fileName, "file or variable name longer than 2400 characters");
  // Must precede the clamp below, which needs an upper bound of at least 1.
  if (nrows < 1 || ncols < 1) FailWrite(log_, fileName, "the grid has no rows or no columns");
  try {
    OpenSliceOf(isDouble, fileName, varName, nodata, cellsize, nrows, ncols, std::clamp(blockRows, 1, nrows));
  } catch (const std::exception& e) {
    FailSlice(fileName, e.what());
  }
}

// Three cases: the first use of a file creates it with its coordinates, a known variable gets a
// further time step, and a new variable is added to a file that this writer already created.
void NetcdfWriter::OpenSliceOf(bool isDouble, const std::string& fileName, const std::string& varName,
                               double nodata, double cellsize, int nrows, int ncols, int blockRows) {
  auto slice = std::make_unique<OpenSlice>();
  slice->fileName = fileName;
  slice->nrows = nrows;
  slice->ncols = ncols;
  slice->isDouble = isDouble;
  const auto rows = static_cast<std::size_t>(nrows);
  const auto cols = static_cast<std::size_t>(ncols);
  const netCDF::NcType valueType =
      isDouble ? static_cast<const netCDF::NcType&>(netCDF::ncDouble) : netCDF::ncFloat;
  // Handed to slice_ before the file is opened, so that FailSlice finds and closes whatever a
  // failure below leaves open.
  slice_ = std::move(slice);
  OpenSlice& open = *slice_;

  if (!FileWritten(fileName)) {
    filesWritten_.push_back(fileName);
    AddFileVariable(fileName, varName);
    // Replaces a file left from an earlier run. The nc4 format is needed for compression and
    // chunking.
    open.file = std::make_unique<NcFile>(fileName, NcFile::replace, NcFile::nc4);
    NcFile& file = *open.file;
    const NcDim xDim = file.addDim("x", cols);
    const NcDim yDim = file.addDim("y", rows);
    // Without a size the dimension is unlimited and grows as slices are added.
    const NcDim tDim = file.addDim("t");

    // Left edges of the columns; lower edges of the rows, northern row first.
    std::vector<double> xs(cols), ys(rows);
    for (std::size_t i = 0; i < cols; ++i) xs[i] = originX_ + static_cast<double>(i) * cellsize_;
    // With originY_ 0, cell size 50 and 3 rows this gives 100, 50, 0. The descending order tells
    // ReadNetcdfGrid that no rows need flipping.
    for (std::size_t j = 0; j < rows; ++j)
      ys[j] = originY_ + static_cast<double>(nrows - 1) * cellsize_ - static_cast<double>(j) * cellsize_;

    const NcVar xVar = file.addVar("x", netCDF::ncDouble, xDim);
    Compress(xVar);
    xVar.putVar(xs.data());
    xVar.putAtt("units", "m East of reference point");
    const NcVar yVar = file.addVar("y", netCDF::ncDouble, yDim);
    Compress(yVar);
    yVar.putVar(ys.data());
    yVar.putAtt("units", "m North of reference point");

    const NcVar tVar = file.addVar("t", netCDF::ncDouble, tDim);
    tVar.putVar({0}, 0.0);

    // Written once per file and block by block, so that a row source never has to supply the whole
    // grid at once.
    auto putGeographic = [&](const char* name, const Geographic& grid, const char* units) {
      const NcVar var = file.addVar(name, netCDF::ncDouble, {xDim, yDim});
      ChunkByRowBlocks(var, {}, ncols, blockRows);
      Compress(var);
      var.putAtt("units", units);
      // Rows count from 1 here. 10 rows in blocks of 4 start at 1, 5 and 9, and the last block has
      // 2 rows.
      for (int first = 1; first <= nrows; first += blockRows) {
        const int count = std::min(blockRows, nrows - first + 1);
        const std::size_t cells = cols * static_cast<std::size_t>(count);
        // The buffer only grows and is reused by later blocks and files.
        if (doubleBlock_.size() < cells) doubleBlock_.resize(cells);
        double* block = doubleBlock_.data();
        if (grid.array != nullptr) {
          // Takes rows first to first + count - 1 out of each full column and packs them, so that
          // a column takes count values in the block. A row source has to fill the block in the
          // same layout.
          for (std::size_t c = 0; c < cols; ++c)
            std::copy_n(grid.array + c * rows + static_cast<std::size_t>(first - 1), count,
                        block + c * static_cast<std::size_t>(count));
        } else {
          grid.source(first, count, block);
        }
        var.putVar({0, static_cast<std::size_t>(first - 1)}, {cols, static_cast<std::size_t>(count)}, block);
      }
    };
    if (latitude_.Present()) putGeographic("lat", latitude_, "degrees north");
    if (longitude_.Present()) putGeographic("lon", longitude_, "degrees east");

    // With y as the last dimension the file order equals the column-after-column order in memory,
    // so blocks go out without transposing.
    open.data = file.addVar(varName, valueType, {tDim, xDim, yDim});
    ChunkByRowBlocks(open.data, {1}, ncols, blockRows);
    Compress(open.data);
    open.data.putAtt("missing_value", netCDF::ncDouble, nodata);
    open.data.putAtt("default_cellsize", netCDF::ncDouble, cellsize);
    open.index = 0;
  } else if (VariableWritten(fileName, varName)) {
    open.file = std::make_unique<NcFile>(fileName, NcFile::write);
    NcFile& file = *open.file;
    const NcDim tDim = file.getDim("t");
    const NcVar tVar = file.getVar("t");
    open.data = file.getVar(varName);
    if (tDim.isNull() || tVar.isNull() || open.data.isNull())
      throw LayoutError("the file lacks \"t\" or \"" + varName + "\"");
    // Indices start at 0, so the present length of t is the index of the slice to add: with 3
    // steps in the file it is 3.
    open.index = tDim.getSize();
    // Writing past the end extends t; the stored value is the index itself, not a model time.
    tVar.putVar({open.index}, static_cast<int>(open.index));
  } else {
    AddFileVariable(fileName, varName);
    open.file = std::make_unique<NcFile>(fileName, NcFile::write);
    NcFile& file = *open.file;
    const NcDim tDim = file.getDim("t");
    const NcDim xDim = file.getDim("x");
    const NcDim yDim = file.getDim("y");
    if (tDim.isNull() || xDim.isNull() || yDim.isNull())
      throw LayoutError("the file lacks one of the dimensions \"t\", \"x\", \"y\"");
    open.data = file.addVar(varName, valueType, {tDim, xDim, yDim});
    ChunkByRowBlocks(open.data, {1}, ncols, blockRows);
    Compress(open.data);
    open.data.putAtt("missing_value", netCDF::ncDouble, nodata);
    open.index = 0;
  }
}

// Takes rowCount values per column, column after column, with firstRow counted from 1. It needs an
// open slice, and a failure closes that slice before the exception leaves.
void NetcdfWriter::PutSliceRows(int firstRow, int rowCount, const double* values) {
  if (!slice_) FailWrite(log_, "", "no slice open");
  OpenSlice& open = *slice_;
  if (firstRow < 1 || rowCount < 1 || firstRow + rowCount - 1 > open.nrows)
    FailSlice(open.fileName, "rows outside the grid");
  const std::vector<std::size_t> start{open.index, 0, static_cast<std::size_t>(firstRow - 1)};
  const std::vector<std::size_t> count{1, static_cast<std::size_t>(open.ncols), static_cast<std::size_t>(rowCount)};
  try {
    if (open.isDouble) {
      open.data.putVar(start, count, values);
    } else {
      const std::size_t cells = static_cast<std::size_t>(open.ncols) * static_cast<std::size_t>(rowCount);
      if (floatBlock_.size() < cells) floatBlock_.resize(cells);
      // The caller hands over doubles for either type; they are narrowed here in a buffer that is
      // kept between calls.
      for (std::size_t i = 0; i < cells; ++i) floatBlock_[i] = static_cast<float>(values[i]);
      open.data.putVar(start, count, floatBlock_.data());
    }
  } catch (const std::exception& e) {
    FailSlice(open.fileName, e.what());
  }
}

// Does nothing without an open slice, so a second call is harmless.
void NetcdfWriter::EndSlice() {
  if (!slice_) return;
  const std::string fileName = slice_->fileName;
  try {
    // Closed explicitly because buffered data may fail to reach the file only now, and a
    // destructor could not pass that on as an exception.
    slice_->file->close();
  } catch (const std::exception& e) {
    FailSlice(fileName, e.what());
  }
  slice_.reset();
}

// Only the array chosen by isDouble is read. Float values pass through a double block and are
// narrowed again in PutSliceRows, which gives back the same floats.
void NetcdfWriter::WriteGrid(bool isDouble, const double* doubleValues, const float* floatValues,
                             const std::string& fileName, const std::string& varName,
                             double nodata, double cellsize, int nrows, int ncols) {
  if (isDouble ? doubleValues == nullptr : floatValues == nullptr)
    FailWrite(log_, fileName, "no grid values given");
  const int blockRows = RowsPerBlock(nrows, ncols);
  BeginSlice(isDouble, fileName, varName, nodata, cellsize, nrows, ncols, blockRows);
  const auto rows = static_cast<std::size_t>(nrows);
  std::vector<double> block;
  for (int first = 1; first <= nrows; first += blockRows) {
    const int count = std::min(blockRows, nrows - first + 1);
    block.resize(static_cast<std::size_t>(ncols) * static_cast<std::size_t>(count));
    for (std::size_t c = 0; c < static_cast<std::size_t>(ncols); ++c)
      for (int i = 0; i < count; ++i) {
        // With 10 rows, first 5 and count 4, column 2 and i = 1 read index 20 + 4 + 1 = 25 and go
        // to 2 * 4 + 1 = 9 in the block.
        const std::size_t from = c * rows + static_cast<std::size_t>(first - 1 + i);
        block[c * static_cast<std::size_t>(count) + static_cast<std::size_t>(i)] =
            isDouble ? doubleValues[from] : static_cast<double>(floatValues[from]);
      }
    PutSliceRows(first, count, block.data());
  }
  EndSlice();
}

NetcdfReader::NetcdfReader(DiagnosticsLog& log) : log_(log) {}
NetcdfReader::~NetcdfReader() = default;

// Files stay open until the reader is destroyed, and the table is keyed by the name as given. The
// returned reference belongs to the table, so callers must not close it.
NcFile& NetcdfReader::OpenFile(const std::string& fileName) {
  auto entry = openFiles_.find(fileName);
  if (entry == openFiles_.end()) {
    // Only a name not seen before can hit the limit; files already open remain readable.
    if (openFiles_.size() >= kMaxOpenNetcdfFiles) {
      log_ << "FATAL: more than " << static_cast<int>(kMaxOpenNetcdfFiles)
           << " different netCDF files can not be hold open at the same time. If you read time "
              "series of input grids from netCDF, please put all the single nc files into one "
              "large file or into some groups of files"
           << "[end-entry]";
      throw kTooManyFilesCode;
    }
    CheckClassicHeader(fileName);
    auto file = std::make_unique<NcFile>(fileName, NcFile::read);
    // Entered only after the check and the opening succeeded, so a failed file leaves no entry
    // behind.
    entry = openFiles_.emplace(fileName, std::move(file)).first;
  }
  currentFile_ = entry->second.get();
  return *currentFile_;
}

// Fills values column after column. name is cut down to the file name when it carries "<var>step".
// xll, yll and missingValue keep the caller's values when the file does not supply them, so set
// them beforehand; cellsize comes back as -1 when neither the attribute nor "y" gives one.
void ReadNetcdfGrid(NetcdfReader& reader, [[maybe_unused]] int flag, std::vector<double>& values,
                    std::string& name, int& nrows, int& ncols, double& xll, double& yll,
                    double& cellsize, double& missingValue, int& ntimes, int timeIndex) {
  DiagnosticsLog& log = reader.log_;
  nrows = 0;
  ncols = 0;
  ntimes = 1;
  if (name.size() > kMaxNetcdfNameLength) FailRead(log, name, "name longer than 2400 characters");

  // "file<var>step"; a '<' or '>' at the very start, or a '>' before the '<',
  // is part of a plain file name.
  std::string varName;
  bool explicitVariable = false;
  long long slice = timeIndex;
  const auto open = name.find('<');
  const auto close = name.find('>');
  // "tair.nc<tair>12" gives file "tair.nc", variable "tair" and slice 12, which replaces
  // timeIndex. Without digits after '>' strtoll gives 0, the first slice.
  if (open != std::string::npos && open > 0 && close != std::string::npos && close > open) {
    varName = name.substr(open + 1, close - open - 1);
    const std::string step = name.substr(close + 1, kTimeStepDigits);
    slice = std::strtoll(step.c_str(), nullptr, 10);
    explicitVariable = true;
    name.resize(open);
  }
  const std::string& fileName = name;
  if (slice < 0) FailRead(log, fileName, "negative time index");

  NcFile* file = nullptr;
  try {
    file = &reader.OpenFile(fileName);
  } catch (const std::exception& e) {
    FailRead(log, fileName, e.what());
  }

  try {
    // A dimension matches when its name contains the letter, tested in the order x, y, t, so "nx"
    // serves as x. If several match the same letter, the last one visited counts.
    for (const auto& [dimName, dim] : file->getDims()) {
      if (dimName.find('x') != std::string::npos)
        ncols = DimensionSize(dim);
      else if (dimName.find('y') != std::string::npos)
        nrows = DimensionSize(dim);
      else if (dimName.find('t') != std::string::npos)
        ntimes = DimensionSize(dim);
    }

    NcVar var;
    // A variable named by the caller must exist. Otherwise the two names derived from the file
    // name are tried, then the first variable that is not x, y or t.
    if (explicitVariable) {
      var = file->getVar(varName);
    } else {
      varName = FileBaseName(fileName);
      var = file->getVar(varName);
      if (var.isNull()) {
        varName = FileNameWithoutDots(fileName);
        var = file->getVar(varName);
      }
      if (var.isNull()) {
        log << "INFO: netcdf input file names should be provided as filename<varname>timestep "
               "(example: \"temperature.nc<tair>12\")."
            << "[end-entry]";
        for (const auto& [candidate, candidateVar] : file->getVars()) {
          if (candidate != "x" && candidate != "y" && candidate != "t") {
            var = candidateVar;
            break;
          }
        }
      }
    }
    if (var.isNull()) {
      log << "FATAL: cannot find variable \"" << varName << "\" in file \"" << fileName
          << "\" for reading from netCDF." << "[end-entry]";
      // An int, so the handler at the end of this block does not catch it and log a second
      // message.
      throw kNetcdfErrorCode;
    }

    // start and count below have exactly three entries, one for each dimension.
    if (var.getDimCount() != 3)
      throw LayoutError("variable " + var.getName() + " has " + std::to_string(var.getDimCount()) +
                        " dimensions; expected three, time first");
    if (ncols == 0) throw LayoutError("no dimension whose name contains \"x\", or it is empty");
    if (nrows == 0) throw LayoutError("no dimension whose name contains \"y\", or it is empty");

    double scale = 1.0;
    double offset = 0.0;
    bool hasMissing = false;
    double fileMissing = 0.0;
    // Negative means not known yet: the attribute comes first, then the spacing of "y".
    cellsize = -1.0;
    for (const auto& [attName, att] : var.getAtts()) {
      if (attName.find("scale_factor") != std::string::npos) {
        scale = FirstAttributeValue(att, scale);
      } else if (attName.find("add_offset") != std::string::npos) {
        offset = FirstAttributeValue(att, offset);
      } else if (attName.find("missing_value") != std::string::npos) {
        // An empty attribute leaves the caller's missingValue alone, and the scaling below then
        // treats every cell as data.
        if (att.getAttLength() > 0) {
          fileMissing = FirstAttributeValue(att, 0.0);
          missingValue = fileMissing;
          hasMissing = true;
        }
      } else if (attName.find("default_cellsize") != std::string::npos) {
        cellsize = FirstAttributeValue(att, cellsize);
      }
    }

    // Without a descending "y" the file is taken to store the southern row first.
    bool flipRows = true;
    const NcVar yVar = file->getVar("y");
    if (!yVar.isNull()) {
      const std::vector<double> ys = ReadCoordinate(yVar, nrows);
      // One row has no spacing to measure, so 10 stands in when the attribute is absent, and there
      // is nothing to flip.
      if (nrows == 1) {
        yll = ys[0];
        if (cellsize < 0) cellsize = 10.0;
        flipRows = false;
      } else if (ys[1] < ys[0]) {
        // yll is the y of the southern row, the last one here. For 100, 50, 0 this gives yll 0 and
        // cell size 50; the ascending 0, 50, 100 gives the same two values but is flipped.
        yll = ys[nrows - 1];
        if (cellsize < 0) cellsize = ys[0] - ys[1];
        flipRows = false;
      } else {
        yll = ys[0];
        if (cellsize < 0) cellsize = ys[1] - ys[0];
      }
    }
    const NcVar xVar = file->getVar("x");
    if (!xVar.isNull()) xll = ReadCoordinate(xVar, ncols)[0];

    const auto rows = static_cast<std::size_t>(nrows);
    const auto cols = static_cast<std::size_t>(ncols);
    // True for files in the writer's order t, x, y. The names must be exactly "x" here, unlike the
    // search for dimension sizes above.
    const bool columnOrder = var.getDim(1).getName() == "x";
    const bool rowOrder = !columnOrder && var.getDim(2).getName() == "x";
    // A slice past the end of t is not tested here; the library refuses it with an exception that
    // ends in FailRead.
    const std::vector<std::size_t> start{static_cast<std::size_t>(slice), 0, 0};
    const std::vector<std::size_t> count =
        columnOrder ? std::vector<std::size_t>{1, cols, rows} : std::vector<std::size_t>{1, rows, cols};
    std::vector<double> block(rows * cols);
    if (var.getType().getId() == NC_DOUBLE) {
      var.getVar(start, count, block.data());
    } else {
      std::vector<float> narrow(block.size());
      var.getVar(start, count, narrow.data());
      std::copy(narrow.begin(), narrow.end(), block.begin());
    }
    DropSliceChunks(var);
    // Missing cells keep their stored value so that they still match the
    // returned (unscaled) missing value.
    if (scale != 1.0 || offset != 0.0) {
      // With scale 0.1 and offset 273 a stored 50 becomes 278, while a cell equal to the missing
      // value is left as it is.
      for (double& v : block)
        if (!(hasMissing && v == fileMissing)) v = v * scale + offset;
    }

    // The block already has the memory layout, so at most each column is reversed to bring the
    // northern row first.
    if (columnOrder) {
      if (flipRows)
        for (std::size_t c = 0; c < cols; ++c)
          std::reverse(block.begin() + static_cast<std::ptrdiff_t>(c * rows),
                       block.begin() + static_cast<std::ptrdiff_t>((c + 1) * rows));
      values = std::move(block);
    } else if (rowOrder) {
      values.assign(rows * cols, 0.0);
      for (std::size_t i = 0; i < rows; ++i) {
        // Transposes from row order while placing the rows: with 3 rows stored south first, file
        // row 0 goes to row 2 of each column.
        const std::size_t row = flipRows ? rows - 1 - i : i;
        for (std::size_t c = 0; c < cols; ++c) values[c * rows + row] = block[i * cols + c];
      }
    } else {
      // Neither dimension is named "x", so the order is not known and the values are passed on as
      // stored, without flipping.
      values = std::move(block);
    }
  } catch (const std::exception& e) {
    FailRead(log, fileName, e.what());
  }
}
