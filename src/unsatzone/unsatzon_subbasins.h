#pragma once
// The per-subbasin parameter table of "[unsatzon_model]": which subbasin
// ranks read a value of their own from each parameter line (the others copy
// the rank below), and how a read value is stored.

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

enum class SubbasinConversion { kNone, kHoursToMinutes, kReciprocal };

// kHoursToMinutes: 60 v, but 0.06 (minutes) below 0.001 h. kReciprocal: 1/v,
// and 0 for v <= 0, so that a value of 0 never becomes an infinite factor.
inline double ConvertSubbasinValue(double value, SubbasinConversion conversion) {
  switch (conversion) {
    case SubbasinConversion::kHoursToMinutes:
      return value < 0.001 ? 0.06 : 60.0 * value;
    case SubbasinConversion::kReciprocal:
      return value > 0.0 ? 1.0 / value : 0.0;
    case SubbasinConversion::kNone:
      break;
  }
  return value;
}
