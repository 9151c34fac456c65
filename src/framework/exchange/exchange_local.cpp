#include "framework/exchange.h"

#include <cstdlib>

namespace exchange {

namespace {
bool initialised = false;
}

void Init(int*, char***) { initialised = true; }
void Finalize() { initialised = false; }
bool IsInitialised() { return initialised; }
int Rank() { return 0; }
int Size() { return 1; }
bool IsMpiBuild() { return false; }
void Barrier() {}
void Abort(int code) { std::exit(code); }

}  // namespace exchange
