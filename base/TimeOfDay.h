// The time of day: the local clock every part stamps with, and its text.
// Times of day are milliseconds since local midnight (0 .. 86 399 999).
#pragma once

#include <cstdint>
#include <string>

// Now, on the local wall clock, in milliseconds since local midnight. Any thread.
std::int64_t LocalTimeOfDayMs();

// "HH:MM:SS.mmm" of a time in milliseconds; a time beyond one day (a
// wall-clock time in milliseconds since some midnight) or before 0 is read
// modulo a day. Pure.
std::string TimeOfDayText(std::int64_t ms);
