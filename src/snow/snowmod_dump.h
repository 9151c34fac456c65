#pragma once
// The snow model's dump file of a cell with an inconsistent snow layer
// stack: its name and its bytes.

#include <cstddef>
#include <string>

#include "framework/modelobj.h"

namespace snowdump {

// "MPI_<process>_[swes(<i>)_][swel(<j>)_]dump_row_<r>_col_<c>_<YYYY><MM><DD><HH>.dmp";
// a layer of 0 leaves its part out.
std::string DumpFileName(int process, int solidLayer, int liquidLayer, int row, int column, const ModelDate& date);

// The values as little-endian doubles, then minute, hour, day, month and year
// as little-endian 4-byte integers (the low 32 bits of each).
std::string EncodeDumpRecord(const double* values, std::size_t count, const ModelDate& date);

}  // namespace snowdump
