// Frame checks: the catalogue of checksums and CRCs a frame may carry, with
// computing, appending (in the byte order each protocol puts on the wire) and
// verifying a received frame.
//
// Who calls it: the framer's owner (window panel, kavlin-cli `--check TOKEN`),
// the reply rules (a reply may get a check appended), the Modbus model.
// Everything is plain functions over byte strings; no state, any thread.
//
// The catalogue (token: parameters, wire form, "123456789" check value):
//   crc16modbus  CRC-16/MODBUS      poly 8005 reflected, init FFFF      low byte first   4B37
//   crc16ccitt   CRC-16/CCITT-FALSE poly 1021, init FFFF                high byte first  29B1
//   crc16xmodem  CRC-16/XMODEM      poly 1021, init 0000                high byte first  31C3
//   crc16kermit  CRC-16/KERMIT      poly 1021 reflected, init 0000      low byte first   2189
//   crc32        CRC-32 (IEEE)      poly 04C11DB7 reflected, FFFFFFFF in and out
//                                                                       low byte first   CBF43926
//   crc8         CRC-8/SMBUS        poly 07, init 00                    one byte         F4
//   sum8         8-bit sum of the bytes                                 one byte         DD
//   xor8         XOR of the bytes, as NMEA 0183 computes it             one byte         31
// (NMEA writes its XOR as "*HH" text; the NMEA decoder checks that form. Here
// xor8 is the raw byte, as binary protocols append it.)
//
// CRCs are table driven (one 256-entry table per algorithm, built once).
// Failure: FindCheck gives nullopt for an unknown token; ParseCheck throws
// ECheck naming the token and the known ones. Verify never throws: a frame too
// short for its check is reported as not good.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

enum class TCheckKind {
    Crc16Modbus,
    Crc16Ccitt,
    Crc16Xmodem,
    Crc16Kermit,
    Crc32,
    Crc8,
    Sum8,
    Xor8
};

struct TCheckInfo {
    TCheckKind Kind;
    const char* Token;         // the name in settings and on the command line
    const char* Title;         // the catalogue name
    int Width;                 // bytes on the wire
    bool LowFirst;             // wire order of a multi-byte check
    std::uint32_t CheckValue;  // of the nine bytes "123456789"
};

class ECheck : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Every entry, in the order above.
const std::vector<TCheckInfo>& CheckCatalogue();
const TCheckInfo& CheckInfo(TCheckKind kind);
// By token, case-insensitive ("CRC32" finds crc32).
std::optional<TCheckKind> FindCheck(std::string_view token);
// Like FindCheck, but an unknown token throws ECheck:
// "unknown check "crc99"; known: crc16modbus, ...".
TCheckKind ParseCheck(std::string_view token);

// The check value of the bytes.
std::uint32_t ComputeCheck(TCheckKind kind, std::string_view bytes);
// CRC-16/MODBUS carried on over more bytes, for a frame that grows: from
// 0xFFFF, Crc16ModbusOver(Crc16ModbusOver(0xFFFF, a), b) equals
// ComputeCheck(Crc16Modbus, a + b). Over a whole frame that ends in its own
// CRC (low byte first, as on the wire) it gives 0.
std::uint16_t Crc16ModbusOver(std::uint16_t crc, std::string_view bytes);
// The check value as it goes on the wire (Width bytes, in wire order).
std::string CheckBytes(TCheckKind kind, std::string_view bytes);
// bytes followed by their check.
std::string AppendCheck(TCheckKind kind, std::string_view bytes);

struct TCheckResult {
    bool Good = false;
    bool TooShort = false;       // the frame is shorter than the check itself
    std::uint32_t Received = 0;  // the check the frame carries
    std::uint32_t Computed = 0;  // the check of the bytes before it
};
// A received frame whose last Width bytes are the check of the bytes before.
TCheckResult VerifyCheck(TCheckKind kind, std::string_view frame);
