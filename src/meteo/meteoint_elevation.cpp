// Elevation regression: three straight segments in elevation with a
// horizontal trend plane, fitted from the station values each step (methods
// 10 and 11) or read from a regression file (2 and 3); and the nearest
// station corrected to the cell's elevation by lapse rates (method 12).
#include <cmath>

#include "meteo/meteoint.h"

// Fits value against altitude by least squares, separately for the stations at or below a lower
// inversion altitude Zl and those above it, and joins the two lines into segments kept in
// regressionFiles_[1]. A horizontal plane is then fitted to what the segments leave over.
// RegressionValue only reads that state, so the coefficients must be set before cells are
// evaluated. ThiessenWithGradient needs none of it and works straight from stationFiles_[0].
// Station and coefficient arrays count from 1; index 0 is ignored.
double Determinant3(const std::array<double, 4>& r1, const std::array<double, 4>& r2,
                    const std::array<double, 4>& r3) {
  return r1[1] * (r2[2] * r3[3] - r2[3] * r3[2]) - r1[2] * (r2[1] * r3[3] - r2[3] * r3[1]) +
         r1[3] * (r2[1] * r3[2] - r2[2] * r3[1]);
}

namespace {

// The sums of one altitude group and its altitude range.
struct AltitudeGroup {
  double n = 0.0, z = 0.0, v = 0.0, zz = 0.0, zv = 0.0;
  double zmin = 0.0, zmax = 0.0;

  void Add(double altitude, double value) {
    // The first altitude sets both bounds; otherwise the initial 0.0 would pass for a station
    // altitude.
    if (n == 0.0) {
      zmin = zmax = altitude;
    } else if (altitude < zmin) {
      zmin = altitude;
    } else if (altitude > zmax) {
      zmax = altitude;
    }
    n += 1.0;
    z += altitude;
    v += value;
    zz += altitude * altitude;
    zv += altitude * value;
  }
  // The group as a single point.
  void MakePoint(double altitude, double value) {
    *this = AltitudeGroup{};
    Add(altitude, value);
  }
  double PointZ() const { return z / n; }
  double PointV() const { return v / n; }
};

// Value of the three segments at z, without the trend plane.
double SegmentValue(const RegressionFileState& p, double z) {
  if (z < p.zLow) return p.a[1] + p.b[1] * z;
  if (z > p.zHigh) return p.a[3] + p.b[3] * z;
  return p.a[2] + p.b[2] * z;
}

}  // namespace

double meteointerpol::RegressionValue(int, int, double x, double y, double z) const {
  const RegressionFileState& p = regressionFiles_[1];
  const double lowest = -nodataValue_;
  if (p.a[1] < lowest) return MissingValue();
  // Without a plane, or without coordinates, the segments alone give the value.
  if (p.c0 >= lowest && x != nodata_ && y != nodata_) {
    const double trend = p.c0 + p.cx * x + p.cy * y;
    if (z < p.zLow) return trend + p.b[1] * z;
    // c0 already contains a[1], so a[1] is taken off again here; with a[1] = 5 and a flat plane c0
    // is 5 and the correction 0.
    if (z > p.zHigh) return p.a[3] + p.b[3] * z + (trend - p.a[1]);
    return p.a[2] + p.b[2] * z + (trend - p.a[1]);
  }
  return SegmentValue(p, z);
}

void meteointerpol::RegressFromStations(std::int32_t) {
  if (regressionFiles_.size() < 2) regressionFiles_.resize(2);
  RegressionFileState& p = regressionFiles_[1];
  const StationFileState& file = stationFiles_[0];
  const int n = file.stationCount;
  const double lowest = -nodataValue_;
  const double missing = MissingValue();
  const double zl = lowerInversion_, zu = upperInversion_;
  const auto valid = [&](int i) { return file.values[static_cast<std::size_t>(i)] > lowest; };
  const auto altitude = [&](int i) { return file.altitude[static_cast<std::size_t>(i)]; };
  const auto value = [&](int i) { return file.values[static_cast<std::size_t>(i)]; };

  AltitudeGroup below, above;
  double zBelow = -1e8, zAbove = 1e9;  // nearest altitudes of any station on either side of Zl
  for (int i = 1; i <= n; ++i) {
    const double z = altitude(i);
    if (z < zl && z > zBelow) zBelow = z;
    if (z > zl && z < zAbove) zAbove = z;
    if (!valid(i)) continue;
    (z <= zl ? below : above).Add(z, value(i));
  }
  // Lends the station next to Zl to the other group, when overlap is on or that group has a single
  // point. With Zl = 800 and stations at 500, 700 and 1000, the upper group holds only 1000 and
  // also receives 700, so it can form a line.
  for (int i = 1; i <= n; ++i) {
    if (!valid(i)) continue;
    const double z = altitude(i);
    if (z == zBelow && (overlap_ >= 1 || above.n == 1.0)) above.Add(z, value(i));
    if (z == zAbove && (overlap_ > 0 || below.n == 1.0)) below.Add(z, value(i));
  }
  // A group on one altitude has no line, whatever residue its sums leave.
  for (AltitudeGroup* g : {&below, &above})
    if (g->n > 1.0 && (g->zmax - g->zmin < clusterRange_ || g->zmax == g->zmin)) g->MakePoint(g->PointZ(), g->PointV());
  // Two single points far enough apart give both groups the same line; otherwise the upper group
  // is emptied and the lower point becomes a constant. The points are read before Add, which would
  // turn them into averages.
  if (below.n == 1.0 && above.n == 1.0) {
    const double zB = below.PointZ(), zA = above.PointZ();
    if (zA - zB >= clusterRange_ && zA != zB) {
      const double vB = below.PointV(), vA = above.PointV();
      below.Add(zA, vA);
      above.MakePoint(zB, vB);
      above.Add(zA, vA);
    } else {
      above = AltitudeGroup{};
    }
  }
  // A single point at Zl gives no line through it and the other line's value at Zl.
  if (below.n == 1.0 && above.n > 0.0 && below.PointZ() == zl) below = AltitudeGroup{};
  if (above.n == 1.0 && below.n > 1.0 && above.PointZ() == zl) above = AltitudeGroup{};

  std::array<double, 4>& a = p.a;
  std::array<double, 4>& b = p.b;
  // Makes the two lines segments 2 and 3, copying from the top down so nothing is overwritten
  // early. a[1] stays, as the plane is measured against it.
  const auto shiftUp = [&] {
    a[3] = a[2];
    b[3] = b[2];
    a[2] = a[1];
    b[2] = b[1];
    b[1] = 0.0;
  };
  if (below.n == 0.0 && above.n == 0.0) {
    a[1] = b[1] = a[2] = b[2] = missing;
    p.zLow = p.zHigh = missing;
    shiftUp();
  } else {
    const auto fit = [&](const AltitudeGroup& g, double& intercept, double& slope) {
      intercept = slope = missing;
      if (g.n <= 1.0) return;
      // Sum of squared altitude deviations. Points (500, 10) and (1000, 5) give s = 125000, slope
      // -1250 / 125000 = -0.01 and intercept 15.
      const double s = g.zz - g.z * g.z / g.n;
      if (s == 0.0) return;
      slope = (g.zv - g.z * g.v / g.n) / s;
      intercept = (g.v - g.z * slope) / g.n;
    };
    fit(below, a[1], b[1]);
    fit(above, a[2], b[2]);
    if (below.n == 0.0) {
      a[1] = a[2];
      b[1] = b[2];
      if (above.n == 1.0) {
        a[1] = a[2] = above.PointV();
        b[1] = b[2] = 0.0;
      }
    } else if (below.n == 1.0) {
      const double zB = below.PointZ(), vB = below.PointV();
      if (above.n == 0.0) {
        a[1] = a[2] = vB;
        b[1] = b[2] = 0.0;
      } else {
        b[1] = (zl * b[2] + a[2] - vB) / (zl - zB);
        a[1] = a[2] + (b[2] - b[1]) * zl;
      }
    } else if (above.n == 0.0) {
      a[2] = a[1];
      b[2] = b[1];
    } else if (above.n == 1.0) {
      const double zA = above.PointZ(), vA = above.PointV();
      b[2] = (zl * b[1] + a[1] - vA) / (zl - zA);
      a[2] = a[1] + (b[1] - b[2]) * zl;
    }

    // Altitude where the lines meet: 15 - 0.01z and 10 - 0.005z cross at -5 / -0.005 = 1000. Equal
    // slopes would divide by zero, so Zl stands in.
    const double crossing = a[2] > lowest && b[2] != b[1] ? (a[2] - a[1]) / (b[1] - b[2]) : zl;
    if (crossing >= zl - tolerance_ && crossing <= zu + tolerance_) {
      p.zHigh = crossing;
      p.zLow = 0.0;
      shiftUp();
    } else {
      p.zLow = zl;
      p.zHigh = zu;
      if (zl > 0.0) {
        a[3] = a[2];
        b[3] = b[2];
        // The middle segment links the lower line at Zl to the upper line at Zu, which must differ
        // from Zl. From 10 at 800 to 15 at 1000 the slope is 0.025 and the intercept -10.
        b[2] = (a[3] + b[3] * zu - a[1] - b[1] * zl) / (zu - zl);
        a[2] = a[1] + (b[1] - b[2]) * zl;
      } else {
        shiftUp();
      }
    }
  }
  if (lapseRate_ > -9998.0) {
    // Swaps the top slope but keeps the value at zHigh: 10 - 0.005z with rate -0.0065 and zHigh =
    // 1000 becomes 11.5 - 0.0065z, still 5 there.
    a[3] = a[3] + p.zHigh * (b[3] - lapseRate_);
    b[3] = lapseRate_;
  }

  // Trend plane through the residuals. The sums are centred on the mean
  // station position: raw sums of projected coordinates cancel most digits.
  p.c0 = p.cx = p.cy = missing;
  double count = 0.0, meanX = 0.0, meanY = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (!valid(i)) continue;
    count += 1.0;
    meanX += file.x[static_cast<std::size_t>(i)];
    meanY += file.y[static_cast<std::size_t>(i)];
  }
  // Three stations would fix the plane's three coefficients exactly; returning here leaves c0
  // missing, so only the segments apply.
  if (count <= 3.0) return;
  meanX /= count;
  meanY /= count;
  double sr = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0, sxr = 0.0, syr = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (!valid(i)) continue;
    const double r = value(i) - SegmentValue(p, altitude(i)) + a[1];
    const double x = file.x[static_cast<std::size_t>(i)] - meanX, y = file.y[static_cast<std::size_t>(i)] - meanY;
    sr += r;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
    sxr += x * r;
    syr += y * r;
  }
  // Centred coordinates sum to zero, hence the zeros beside count.
  const double d = Determinant3({0, count, 0, 0}, {0, 0, sxx, sxy}, {0, 0, sxy, syy});
  // Stations on one line: the determinant is rounding noise and the plane arbitrary.
  if (!(d > 1e-12 * count * sxx * syy)) return;
  const double cx = Determinant3({0, count, sr, 0}, {0, 0, sxr, sxy}, {0, 0, syr, syy}) / d;
  const double cy = Determinant3({0, count, 0, sr}, {0, 0, sxx, sxr}, {0, 0, sxy, syr}) / d;
  // Moves the intercept from the mean position back to the coordinate origin, because
  // RegressionValue uses plain x and y.
  const double c0 = sr / count - cx * meanX - cy * meanY;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(c0)) return;
  p.c0 = c0;
  p.cx = cx;
  p.cy = cy;
}

double meteointerpol::ThiessenWithGradient(double x, double y, double z, double rate, double inversion,
                                           double upper) const {
  const StationFileState& file = stationFiles_[0];
  double best = 1e20, result = MissingValue();
  for (int i = 1; i <= file.stationCount; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const double v = file.values[k];
    if (v < -nodataValue_) continue;
    const double dx = file.x[k] - x, dy = file.y[k] - y;
    const double d = dx * dx + dy * dy;
    // Squared distances suffice for comparing; of equally near stations the first one stays.
    if (!(d < best)) continue;
    best = d;
    const double zs = file.altitude[k];
    if (inversion <= -9998.0) {
      result = v + (z - zs) * rate;
    } else if (zs <= inversion) {
      // Each side of the inversion uses its own rate. From 10 at 500 to a cell at 1000, with
      // inversion 800 and rates -0.01 and -0.005, the result is 10 - 3 - 1 = 6.
      result = z <= inversion ? v + (z - zs) * rate : v + (inversion - zs) * rate + (z - inversion) * upper;
    } else {
      result = z > inversion ? v + (z - zs) * upper : v + (inversion - zs) * upper + (z - inversion) * rate;
    }
    // For this type a station zero stays zero at any elevation.
    if (pType_ == 1 && v == 0.0) result = 0.0;
  }
  return result;
}
