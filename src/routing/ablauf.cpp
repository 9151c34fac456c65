#include "routing/ablauf.h"

void AL_class::RescaleToArea(double factor, double newArea) {
  Qmin *= factor;
  Qmax *= factor;
  area = newArea;
}

void AL_class::FlushAblaufBuffer() {}
