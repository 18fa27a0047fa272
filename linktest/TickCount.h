// The system's millisecond tick: 32 bits unsigned, monotonic, wrapping.
#pragma once

#include <cstdint>

std::uint32_t TickCount();
