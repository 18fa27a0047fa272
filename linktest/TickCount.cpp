#include "linktest/TickCount.h"

#include <time.h>

std::uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds since an arbitrary start, kept to the low 32 bits so the
    // counter wraps to 0 after about 49.7 days like the classic tick count.
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}
