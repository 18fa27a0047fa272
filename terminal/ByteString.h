// "Send Hex" text read as the bytes it names.
//
// One value (the text holds no two values apart) keeps the single-byte rule:
// the whole text goes through TextToIntOr(text, 0) and its low eight bits are
// the byte, so "65" is 'A', "$41" is 'A', "-1" is 0xFF, and an empty or
// invalid text ("abc", "7 ") is byte 0.
//
// Several values, separated by spaces and/or commas (runs of them count as
// one separator; separators at either end are ignored), are read strictly:
// each one is either
//   - a hex pair: one or two hex digits without a mark ("01 02 FF", "d a"),
//     so bare values are hex here, as in a hex dump, or
//   - a marked hex number "$0D", "0x7E", "0X7e", "x7E" or "X7E" (1..2
//     significant digits, value 0..FF).
// Anything else (a decimal value such as "300", a sign, a third digit, a
// letter beyond F) is an error naming the value and its place; nothing is
// sent then.
//
// A check as the last value: the name of a check of frames/Checks.h
// (crc16modbus, crc16ccitt, crc16xmodem, crc16kermit, crc32, crc8, sum8,
// xor8; letter case does not matter) appends that check of the bytes before
// it, in its wire order: "01 03 00 00 00 01 crc16modbus" is the six bytes
// and 84 0A. The values before it are read by the rule for several values
// (hex), however many there are ("41 crc8" is 41 and its CRC-8); a check
// name alone, or anywhere but last, is an error. Pure functions, no state;
// callable from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A text that names no bytes; Message() is the message shown to the user.
// It quotes the bad value as typed, which may hold any byte, NUL too: what()
// ends at the first NUL, Message() holds all of it.
class EByteString : public std::runtime_error {
  public:
    explicit EByteString(const std::string& message)
        : std::runtime_error(message), FMessage(message) {}
    const std::string& Message() const { return FMessage; }

  private:
    std::string FMessage;
};

// The bytes the text names (at least one). Throws EByteString for a bad value
// among several.
std::string ParseByteString(std::string_view text);
