#include "routing/speicher.h"

void SP_class::FlushSpeicher() {}
