#pragma once
// Per-subbasin parameter tables of the soil models' sections: a code line
// names the subbasins that read a value of their own from each parameter line
// (the others copy the rank below), and the lines are read one at a time, so
// that a line short of values never takes them from the line that follows.

#include <cstdio>
#include <string>
#include <vector>

// Ranks 1..n; the codes of the code line are marked one after another.
class SubbasinColumns {
 public:
  explicit SubbasinColumns(int n) : listed_(static_cast<std::size_t>(n) + 1, false) {}

  // Marks the rank of the next code of the code line. Ranks skipped since the
  // previous code copy its values. When the first code is not the smallest,
  // the first column belongs to the smallest subbasin and is copied up to
  // that code, so that no subbasin is left with parameters of 0.
  void MarkListed(int rank) {
    listed_[rank] = true;
    if (first_ && rank > 1) {
      listed_[1] = true;
      for (int k = 2; k <= rank; ++k) listed_[k] = false;
    } else {
      for (int k = previousRank_ + 1; k < rank; ++k) listed_[k] = false;
    }
    first_ = false;
    previousRank_ = rank;
  }
  bool Listed(int rank) const { return listed_[rank]; }

 private:
  std::vector<bool> listed_;
  bool first_ = true;
  int previousRank_ = 1;  // rank of the code before, the smallest at the start
};

// The next line that holds more than blanks, however long, without its line
// end; false at the end of the file.
bool ReadTableLine(std::FILE* file, std::string& line);
// The next number of the line from position at, which moves past it.
bool NextTableInt(const std::string& line, std::size_t& at, int& value);
bool NextTableDouble(const std::string& line, std::size_t& at, double& value);

// Reads one parameter line into target[1..n]: convert(rank, value) for each
// listed rank in turn, the others copy the rank below. Returns 0, or the
// first listed rank whose value the line does not hold.
template <typename Convert>
int ReadSubbasinRow(std::FILE* file, const SubbasinColumns& columns, int n, std::vector<double>& target,
                    Convert convert) {
  std::string line;
  const bool haveLine = ReadTableLine(file, line);
  std::size_t at = 0;
  for (int k = 1; k <= n; ++k) {
    if (!columns.Listed(k)) {
      target[k] = target[k - 1];
      continue;
    }
    double value = 0.0;
    if (!haveLine || !NextTableDouble(line, at, value)) return k;
    target[k] = convert(k, value);
  }
  return 0;
}
