/*
 * Defines the version string that the header declares as extern.
 */
#include "framework/version.h"

const char* const kTarvelVersion = "0.1";
