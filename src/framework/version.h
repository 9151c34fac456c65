#pragma once

// Version text shown in the start-up banner.
extern const char* const kTarvelVersion;
