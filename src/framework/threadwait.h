#pragma once
// How long an idle OpenMP thread spins before it sleeps, when the user gave
// neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT.

// Spin iterations of the runtime, a pause instruction each (about 14 ns on
// current x86 cores, so some 70 us).
inline constexpr const char* kDefaultSpinCount = "5000";

// Called first thing in main(). Without either setting it sets
// GOMP_SPINCOUNT and starts the program anew in this process, because the
// runtime reads its settings only while it loads. Returns when a setting was
// given or the new start failed (the run goes on with the runtime's own
// default).
void UseDefaultThreadWait(char** argv);
