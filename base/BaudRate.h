// A baud rate as text (typed into an editable rate box, a command-line
// value, a rate name of the port's settings) read as a number of bits per
// second. Pure functions, no state; callable
// from any thread.
//
// Accepted: decimal digits only (leading zeros allowed), optionally with
// spaces before and after; the value must lie in kMinBaudRate ..
// kMaxBaudRate. No sign, no hex mark, no separators, no suffix ("115k").
// Anything else is an error whose message names the text as typed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

inline constexpr std::uint32_t kMinBaudRate = 50;
inline constexpr std::uint32_t kMaxBaudRate = 20000000;

// A text that is not a usable rate; what() is the message shown to the user:
//   baud rate '12x' is not a whole number
//   baud rate '' is not a whole number          (empty or only spaces)
//   baud rate '45' is below 50
//   baud rate '30000000' is above 20000000      (also for any longer number)
class EBaudRate : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The rate text names. Throws EBaudRate.
std::uint32_t ParseBaudRate(std::string_view text);
