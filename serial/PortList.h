// The serial ports this system has, for the port selector.
#pragma once

#include <string>
#include <vector>

// Names (without "/dev/") of the real serial ports under sysroot's
// /sys/class/tty: USB adapters, ACM modems and UARTs that have hardware behind
// them (placeholder ttyS entries of type 0 are left out). Sorted with the
// case-insensitive comparison. Throws EComPort("Registry error") when the
// list cannot be read.
std::vector<std::string> SystemPortNames(const std::string& sysroot = "");
