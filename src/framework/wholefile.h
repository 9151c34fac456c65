#pragma once
// Writes a file whole or not at all: the bytes go to a side file that
// replaces the target only once they are all on disk, so a failed write
// never leaves a truncated target behind.

#include <string>
#include <string_view>

// 0 when the target holds the bytes, else the errno of the failing call (the
// target then keeps what it held before, and the side file is removed).
int WriteFileWhole(const std::string& path, std::string_view bytes);
