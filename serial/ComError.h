// The port's error: EComPort, the kinds of failure callers decide on
// (reconnect, exit codes) and the leading texts of its messages. Every kind of
// port throws it (serial/ComPort.h, the backends behind serial/PortBackend.h),
// so a backend includes this header, not the port's.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// What went wrong; callers decide on this (reconnect, exit codes).
enum class TComErrorKind {
    Open,        // the open failed for another reason (no terminal, set-up refused, ...)
    Busy,        // another program (or window) holds the port
    Missing,     // no such device
    Permission,  // the user may not open it
    Settings,    // line settings refused
    Overflow,    // received bytes dropped: the receive store was full
    Gone,        // the device vanished (unplugged, hung up, connection closed)
    IO,          // a read, write or line request failed
    Timeout,     // a write ran into its time-out with bytes left (see Written())
};

// A port error. what() reads
//   "<text> <port>: <strerror> (error code: N)"  (without " <port>" when none)
// followed by "\n<hint>" when there is a hint for the user.
class EComPort : public std::runtime_error {
  public:
    EComPort(TComErrorKind kind, const std::string& text, int code, const std::string& port = {},
             const std::string& hint = {}, std::size_t written = 0);
    // Without a port name; kind IO (for errors outside the port, e.g. the port list).
    EComPort(const std::string& text, int code);
    TComErrorKind Kind() const { return FKind; }
    int Code() const { return FCode; }                 // errno
    const std::string& Text() const { return FText; }  // the leading text, e.g. ComMsg::Open
    const std::string& Port() const { return FPort; }  // as named by the user; may be empty
    const std::string& Hint() const { return FHint; }  // may be empty
    std::size_t Written() const { return FWritten; }   // bytes out before a write failed

  private:
    TComErrorKind FKind;
    std::string FText;
    int FCode;
    std::string FPort;
    std::string FHint;
    std::size_t FWritten;
};

// Message texts of the port's errors.
namespace ComMsg {
inline constexpr const char* Open = "Unable to open com port";
inline constexpr const char* Setup = "SetupComm function failed";
inline constexpr const char* State = "SetCommState function failed";
inline constexpr const char* Timeouts = "SetCommTimeouts failed";
inline constexpr const char* Purge = "PurgeComm function failed";
inline constexpr const char* ClearError = "ClearCommError function failed";
inline constexpr const char* ModemStatus = "GetCommModemStatus function failed";
inline constexpr const char* Escape = "EscapeCommFunction function failed";
inline constexpr const char* Read = "ReadFile function failed";
inline constexpr const char* Write = "WriteFile function failed";
inline constexpr const char* Break = "Unable to send break";
inline constexpr const char* Registry = "Registry error";
}  // namespace ComMsg
