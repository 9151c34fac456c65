// Compiles the header on its own: it includes or declares all it uses.
#include "meteo/precicor.h"
