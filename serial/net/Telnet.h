// Telnet framing (RFC 854/855) as a model without I/O: the decoder takes the
// bytes that arrive from the network and splits them into data bytes and
// commands; the encoders build what goes out (data with 0xFF doubled,
// option negotiation, subnegotiations). Plain C++, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Telnet {
inline constexpr std::uint8_t SE = 240;
inline constexpr std::uint8_t NOP = 241;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t IAC = 255;

inline constexpr std::uint8_t OPT_BINARY = 0;
inline constexpr std::uint8_t OPT_ECHO = 1;
inline constexpr std::uint8_t OPT_SGA = 3;
inline constexpr std::uint8_t OPT_COM_PORT = 44;

// Data for the network: every 0xFF doubled.
void EncodeData(const char* p, std::size_t n, std::string& out);
// IAC verb option.
std::string Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload... IAC SE, with 0xFF in the payload doubled.
std::string Subnegotiation(std::uint8_t option, const std::string& payload);
}  // namespace Telnet

// One command found in the stream.
struct TTelnetCommand {
    std::uint8_t Verb = 0;    // WILL/WONT/DO/DONT, SB, or a lone command (NOP, GA, BRK, ...)
    std::uint8_t Option = 0;  // for WILL/WONT/DO/DONT and SB
    std::string Payload;      // SB only: the bytes after the option, 0xFF undoubled
    bool operator==(const TTelnetCommand&) const = default;
};

class TTelnetDecoder {
  public:
    // A subnegotiation longer than this keeps only its first bytes (a broken
    // or hostile peer cannot make the decoder grow without bound).
    static constexpr std::size_t kMaxPayload = 1024;

    // Takes network bytes in order: data bytes are appended to data, each
    // completed command to commands. A command may span calls.
    void Feed(const char* p, std::size_t n, std::string& data,
              std::vector<TTelnetCommand>& commands);
    // Back to the start state (a new connection).
    void Reset() { *this = TTelnetDecoder(); }

  private:
    enum class TState { Data, Iac, Option, Sb, SbData, SbIac };
    TState FState = TState::Data;
    TTelnetCommand FPending;
};
