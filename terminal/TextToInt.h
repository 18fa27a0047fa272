// Whole numbers typed into edits and read from the settings file.
#pragma once

#include <cstdint>
#include <string_view>

// A 32-bit signed number read from text, or fallback. Accepted: leading
// spaces (only spaces), then an optional '+'/'-' and decimal digits that fit
// 32 signed bits, or a hex mark ("$", "x", "X", "0x", "0X"; no sign before it)
// and 1..8 significant hex digits of either case (80000000..FFFFFFFF read as
// the negative numbers of that bit pattern). Empty text, anything trailing,
// or an overflow give fallback.
std::int32_t TextToIntOr(std::string_view text, std::int32_t fallback);
