#pragma once
// How a value of the per-subbasin parameter table of "[unsatzon_model]" is
// stored.

#include "framework/subbasintable.h"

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
