// The shared-file writes of the local test binaries: one process, no one to
// wait for. Apart from the test main, so that the benchmarks that use the
// test kits link it without its main.
#include "support/test_support.h"

namespace testsupport {

void OnProcessZeroAlone(const std::function<void()>& write) { write(); }
void WriteShared(const std::string& path, const std::string& content) { WriteFile(path, content); }

}  // namespace testsupport
