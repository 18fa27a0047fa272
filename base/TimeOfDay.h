// The time of day: the local clock every part stamps with, and its text.
// Times of day are milliseconds since local midnight (0 .. 86 399 999).
#pragma once

#include <cstdint>
#include <string>

// Now, on the local wall clock, in milliseconds since local midnight. Any thread.
std::int64_t LocalTimeOfDayMs();

// Now, on the local wall clock with its date: milliseconds since 1970-01-01
// 00:00 local time (the epoch shifted by the zone's offset from UTC), so that
// modulo a day it is the time of day and divided by a day the local date.
// The receive view, its log and the window's events stamp with it. Any thread.
std::int64_t LocalWallClockMs();

// The local zone's offset from UTC now, in milliseconds (east positive).
// The three clocks look the zone up once a second in each thread: a zone
// changed while the program runs (TZ) counts from the next second on.
std::int64_t LocalUtcOffsetMs();

// "HH:MM:SS.mmm" of a time in milliseconds; a time beyond one day (a
// wall-clock time in milliseconds since some midnight) or before 0 is read
// modulo a day. Pure.
std::string TimeOfDayText(std::int64_t ms);
