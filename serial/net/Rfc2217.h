// The client side of Telnet with the Com Port Control option (RFC 2217) as a
// model without I/O: network bytes go in, data bytes and the bytes to send
// back come out. The network backend owns the socket, the time-outs and the
// threads; this class only keeps the protocol state. One thread at a time.
//
// Start() asks for binary mode both ways, suppress-go-ahead and the com port
// option. Once the server agrees to the option (DO COM-PORT-OPTION) the session
// sends the line settings, the masks for line and modem state notifications
// and the DTR/RTS states; before that, changes are only remembered. A server
// that refuses the option (DONT) leaves the session in state Refused.
// Whether the server's device has modem lines shows in HasModemLines(): the
// server answered a DTR/RTS SET-CONTROL, or reported a modem line raised
// (ser2net over a pseudo-terminal does neither: a port without modem lines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/net/Telnet.h"

namespace Rfc2217 {
// Client-to-server commands; the server's answers are these plus 100.
inline constexpr std::uint8_t SET_BAUDRATE = 1;
inline constexpr std::uint8_t SET_DATASIZE = 2;
inline constexpr std::uint8_t SET_PARITY = 3;
inline constexpr std::uint8_t SET_STOPSIZE = 4;
inline constexpr std::uint8_t SET_CONTROL = 5;
inline constexpr std::uint8_t NOTIFY_LINESTATE = 6;
inline constexpr std::uint8_t NOTIFY_MODEMSTATE = 7;
inline constexpr std::uint8_t FLOWCONTROL_SUSPEND = 8;
inline constexpr std::uint8_t FLOWCONTROL_RESUME = 9;
inline constexpr std::uint8_t SET_LINESTATE_MASK = 10;
inline constexpr std::uint8_t SET_MODEMSTATE_MASK = 11;
inline constexpr std::uint8_t PURGE_DATA = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t FLOW_OUT_NONE = 1;
inline constexpr std::uint8_t FLOW_OUT_XONXOFF = 2;
inline constexpr std::uint8_t FLOW_OUT_HARDWARE = 3;
inline constexpr std::uint8_t BREAK_ON = 5;
inline constexpr std::uint8_t BREAK_OFF = 6;
inline constexpr std::uint8_t DTR_ON = 8;
inline constexpr std::uint8_t DTR_OFF = 9;
inline constexpr std::uint8_t RTS_ON = 11;
inline constexpr std::uint8_t RTS_OFF = 12;
inline constexpr std::uint8_t FLOW_IN_NONE = 14;
inline constexpr std::uint8_t FLOW_IN_XONXOFF = 15;
inline constexpr std::uint8_t FLOW_IN_HARDWARE = 16;

// NOTIFY-MODEMSTATE bits.
inline constexpr std::uint8_t MODEM_CD = 0x80;
inline constexpr std::uint8_t MODEM_RI = 0x40;
inline constexpr std::uint8_t MODEM_DSR = 0x20;
inline constexpr std::uint8_t MODEM_CTS = 0x10;
inline constexpr std::uint8_t MODEM_LINES = 0xF0;

// Masks the session asks for: every modem line and its changes; overrun,
// parity, framing errors and break on the line.
inline constexpr std::uint8_t kModemStateMask = 0xFF;
inline constexpr std::uint8_t kLineStateMask = 0x1E;
}  // namespace Rfc2217

// Line settings in the option's own values.
struct TRfc2217Line {
    std::uint32_t Baud = 9600;
    std::uint8_t DataSize = 8;                      // 5..8
    std::uint8_t Parity = 1;                        // 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::uint8_t StopSize = 1;                      // 1 one, 2 two, 3 one and a half
    std::uint8_t OutFlow = Rfc2217::FLOW_OUT_NONE;  // 1, 2 or 3
    std::uint8_t InFlow = Rfc2217::FLOW_IN_NONE;    // 14, 15 or 16
    bool operator==(const TRfc2217Line&) const = default;
};

class TRfc2217Session {
  public:
    enum class TState { Idle, Negotiating, Ready, Refused };

    // A new connection: remembers the settings and queues the opening requests.
    void Start(const TRfc2217Line& line, bool dtr, bool rts);

    // Takes bytes from the network: data bytes are appended to data, commands
    // are answered (answers queued in the outgoing bytes).
    void Receive(const char* p, std::size_t n, std::string& data);

    // Queues data for the server (0xFF doubled).
    void SendData(const char* p, std::size_t n) { Telnet::EncodeData(p, n, FOutgoing); }

    // Changes of the line and the output lines: sent at once when Ready, only
    // the fields that changed; before that remembered for the agreement.
    void SetLine(const TRfc2217Line& line);
    void SetDTR(bool on);
    void SetRTS(bool on);
    // BREAK on or off; ignored unless Ready.
    void SetBreak(bool on);

    // Bytes waiting to go to the server; taken by the caller.
    const std::string& Outgoing() const { return FOutgoing; }
    std::string TakeOutgoing();

    TState State() const { return FState; }
    bool HasModemLines() const { return FControlAnswered || (FModemState & Rfc2217::MODEM_LINES); }
    // The last NOTIFY-MODEMSTATE (0 until one came).
    std::uint8_t ModemState() const { return FModemState; }
    // Number of NOTIFY-MODEMSTATE received (a caller sees each, even a repeat).
    std::uint64_t ModemStateCount() const { return FModemStateCount; }
    std::uint8_t LineState() const { return FLineState; }
    // The server asked to stop sending data (FLOWCONTROL-SUSPEND) until it resumes.
    bool Suspended() const { return FSuspended; }
    // The line values the server last confirmed (each answer carries the value
    // now in effect on its device), empty until it answered.
    struct TConfirmed {
        std::optional<std::uint32_t> Baud;
        std::optional<std::uint8_t> DataSize, Parity, StopSize;
    };
    const TConfirmed& Confirmed() const { return FConfirmed; }
    // Commands received that were not part of the negotiation (for tests).
    std::size_t OtherCommands() const { return FOtherCommands; }

  private:
    // Q-method-light per option: what we have asked for or agreed to.
    enum class TOpt : std::uint8_t { No, WantYes, Yes, WantNo };
    struct TOption {
        TOpt Us = TOpt::No;   // WILL/WONT side (we perform it)
        TOpt Him = TOpt::No;  // DO/DONT side (the server performs it)
    };
    static bool WeSupport(std::uint8_t option);  // options we are willing to perform
    static bool HeMay(std::uint8_t option);      // options we want the server to perform
    void HandleCommand(const TTelnetCommand& c);
    void HandleComPort(const std::string& payload);
    void OnAgreed();
    void SendLineField(std::uint8_t cmd, const TRfc2217Line& line);
    void SendControl(std::uint8_t value);
    void SendSub(std::uint8_t cmd, const std::string& value);

    TState FState = TState::Idle;
    TTelnetDecoder FDecoder;
    std::vector<TTelnetCommand> FCommands;
    TOption FOptions[256];
    std::string FOutgoing;
    TRfc2217Line FLine;
    bool FDTR = false;
    bool FRTS = false;
    bool FControlAnswered = false;
    std::uint8_t FModemState = 0;
    std::uint64_t FModemStateCount = 0;
    std::uint8_t FLineState = 0;
    bool FSuspended = false;
    TConfirmed FConfirmed;
    std::size_t FOtherCommands = 0;
};
