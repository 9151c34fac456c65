#include "routing/speicher.h"

void SP_class::SpeicherTimestep(double***, double**, const double*, std::vector<std::unique_ptr<AL_class>>&,
                                double, double, double, const ModelDate&) {}
void SP_class::WriteSpeicherRow(const ModelDate&) {}
void SP_class::FlushSpeicher() {}
