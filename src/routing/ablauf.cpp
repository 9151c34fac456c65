#include "routing/ablauf.h"

void AL_class::RescaleToArea(double factor, double newArea) {
  Qmin *= factor;
  Qmax *= factor;
  area = newArea;
}

double AL_class::ComputeAblauf(double**, double&, double&, const ModelDate&) { return 0.0; }
void AL_class::BufferAblaufRow(const ModelDate&, double, const double*) {}
void AL_class::FlushAblaufBuffer() {}
