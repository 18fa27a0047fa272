// Where the running program's file is; the bridge looks for its library there.
#pragma once

#include <string>

// Folder of the running executable (from /proc/self/exe) with a trailing '/';
// "" when it cannot be read.
std::string ExecutableFolder();
