// Modbus RTU: reading a frame (unit, function, address, count, values,
// exception, CRC), pairing requests with their responses, and a holding
// register table that answers as a Modbus RTU slave.
//
// Who calls it: the frame decoder panel and kavlin-cli (`--decode modbus`),
// the reply engine (frames/Replies.h) for the register table. Frames come from
// TFramer in idle-gap mode ("gap:auto" is Modbus's 3.5 character times).
// Nothing here throws except ParseRegisterTable; bytes are never changed.
//
// Layouts read (after unit and function; every frame ends with CRC-16/MODBUS,
// low byte first):
//   request  01 02 03 04   address, count
//            05 06         address, value
//            0F 10         address, count, byte count, data
//   response 01 02 03 04   byte count, data (coil bits lowest first / registers)
//            05 06         address, value (the request echoed)
//            0F 10         address, count
//   exception  function + 80, exception code
// Other functions are read as unit, function and data bytes.
// Requests and responses of 01..04 look alike; TModbusRole says which is
// meant. Guess takes an 8-byte frame as a request and anything else as a
// response (the pairing model knows better: it expects a response after a
// request).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frames/Decoded.h"

enum class TModbusRole { Request, Response, Guess };

struct TModbusPdu {
    bool Read = false;     // the layout fitted: the fields below are filled
    bool CrcGood = false;  // the last two bytes are the frame's CRC-16/MODBUS
    bool Request = false;  // read as a request (else a response)
    std::uint8_t Unit = 0;
    std::uint8_t Function = 0;  // without the exception bit
    bool Exception = false;
    std::uint8_t ExceptionCode = 0;
    bool HasAddress = false;
    std::uint16_t Address = 0;
    std::uint16_t Count = 0;            // registers or coils (read responses: from the byte count)
    std::vector<std::uint16_t> Values;  // registers, or coil bits 0/1, or the one written value
    std::string Data;                   // other functions: the data bytes
    std::string Problem;                // why the layout did not fit
};

TModbusPdu ParseModbusRtu(std::string_view frame, TModbusRole role);
// "Read holding registers", ... ; "Function 0x2B" for others.
std::string ModbusFunctionName(std::uint8_t function);
// "Illegal data address", ... ; "Exception 0x0C" for others.
std::string ModbusExceptionName(std::uint8_t code);

// Summary like "Unit 1: read holding registers 100..102 (3)",
// "Unit 1: holding registers 10, 20, 30", "Unit 1: exception 02 illegal data
// address (read holding registers)", with ", CRC bad" added when it is.
// Fields: Unit, Function, Address, Count, Values, Exception, CRC. Good: the
// layout fitted and the CRC is good.
TDecoded DescribeModbus(const TModbusPdu& pdu);
TDecoded DecodeModbusRtu(std::string_view frame, TModbusRole role);
// DescribeModbus in parts, for a frame list that makes the summary of every
// frame (appended to out, no allocation beyond out's growth) but the fields
// only of the frame whose tooltip is shown.
void AppendModbusSummary(std::string& out, const TModbusPdu& pdu);
TDecodedFields ModbusFields(const TModbusPdu& pdu);
bool ModbusGood(const TModbusPdu& pdu);

// What a response's reading takes from the request it answers: a read
// response carries no address, and its coil or input bits come in whole
// bytes (only the asked ones are kept).
struct TModbusAsked {
    std::uint16_t Address = 0;
    std::uint16_t Count = 0;
};

// Pairs each request with the response that follows it from the same unit
// (same function, or its exception) within the time-out. Give it every frame
// in order with the frame's arrival times (TFrame::First and Last). A frame
// that does not answer the open request is read as a new request (or as
// TModbusRole::Guess has it when it is none). Broadcasts (unit 0) expect no
// response.
struct TModbusExchange {
    TModbusPdu Pdu;
    bool Response = false;                     // this frame answered the request before it
    std::optional<TModbusPdu> RequestPdu;      // that request, when Response
    TModbusAsked Asked;                        // from that request, when Response
    std::chrono::nanoseconds ResponseTime{0};  // response's first byte - request's last byte
};

// A frame read again as the pairing read it, from its bytes alone and, for
// a response, what its request asked (nullopt: it answered nothing). The
// same Pdu as TModbusPairing::Feed gave.
TModbusPdu ReadPairedModbus(std::string_view frame, const std::optional<TModbusAsked>& asked);

class TModbusPairing {
  public:
    explicit TModbusPairing(std::chrono::nanoseconds timeout = std::chrono::seconds(1))
        : FTimeout(timeout) {}
    TModbusExchange Feed(std::string_view frame, std::chrono::nanoseconds first,
                         std::chrono::nanoseconds last);
    std::uint64_t Pairs() const { return FPairs; }
    std::uint64_t Unanswered() const { return FUnanswered; }  // requests with no response

  private:
    std::chrono::nanoseconds FTimeout;
    std::optional<TModbusPdu> FOpen;
    std::chrono::nanoseconds FOpenLast{0};
    std::uint64_t FPairs = 0;
    std::uint64_t FUnanswered = 0;
};

// A holding register table of one unit: registers Start .. Start+size-1.
struct TRegisterTable {
    std::uint8_t Unit = 1;
    std::uint16_t Start = 0;
    std::vector<std::uint16_t> Values;
};

class EModbus : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Text form (settings and `--registers`): words and numbers split by spaces,
//   unit N      1..247 (default 1)
//   start A     first register address (default 0)
//   count N     number of registers (default: as many as values)
//   values V... the first registers' values (decimal or 0x hex), the rest 0
// e.g. "unit 17 start 100 count 10 values 1 2 3". Throws EModbus naming the
// bad word or number: "register table: 5 values for 3 registers",
// "register table: registers 65530 to 65539 run past address 65535", ...
TRegisterTable ParseRegisterTable(std::string_view text);
// The text form of a table, which ParseRegisterTable reads back as the same
// table: "unit 17 start 100 count 4 values 16 65535" (zeros at the end left
// to count).
std::string RegisterTableText(const TRegisterTable& table);

// Answers requests for its unit as a slave: 03 read holding registers, 06
// write single register, 16 (0x10) write multiple registers. Other functions
// get exception 01, a count out of range 03, addresses outside the table 02.
// Frames with a bad CRC, for other units, or not requests are not answered
// (nullopt); broadcasts (unit 0) write and are not answered.
class TModbusSlave {
  public:
    explicit TModbusSlave(TRegisterTable table) : FTable(std::move(table)) {}
    std::optional<std::string> Answer(std::string_view frame);
    const TRegisterTable& Table() const { return FTable; }
    std::uint64_t Answered() const { return FAnswered; }
    std::uint64_t Ignored() const { return FIgnored; }

  private:
    TRegisterTable FTable;
    std::uint64_t FAnswered = 0;
    std::uint64_t FIgnored = 0;
};
