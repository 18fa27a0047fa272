// The one small interface behind TComPort: what differs between kinds of port
// (a termios device, a network port, a loop-back, ...). TComPort keeps the
// event thread, the receive store, the event order and the error kinds; a
// backend only moves bytes and line states.
//
// Threading: Open, Apply, Purge, Write, SetLine, SetBreak, OutputPending and
// Close are called on the UI thread; Read and MarkBreaks on the event thread; GetLines and
// GetCounts on either (never at the same time as Close). PollFd is fixed from Open to Close: the
// event thread polls it for input (and for room to write).
//
// Results: calls that can fail without it being an error the user must see
// return errno values (0 = done); Open and Apply throw EComPort with their
// kind and text, and leave nothing open when Open throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/ComSettings.h"

class TPortHost;
class TSysCalls;
enum class TComErrorKind;

// Counters of line changes (TIOCGICOUNT), for catching pulses between polls.
struct TLineCounts {
    std::uint32_t CTS = 0;
    std::uint32_t DSR = 0;
    std::uint32_t Ring = 0;
    std::uint32_t RLSD = 0;
    // Receive errors the driver counted, where it counts them (a UART, an
    // FTDI adapter); ReceiveErrors false where it does not (pseudo-terminals,
    // network and loop-back ports, most ACM modems report zeros or nothing).
    bool ReceiveErrors = false;
    std::uint32_t Frame = 0, Parity = 0, Overrun = 0, BufOverrun = 0, Break = 0;
    bool operator==(const TLineCounts&) const = default;
};

class TPortBackend {
  public:
    virtual ~TPortBackend() = default;

    // Opens the port named in s.Port and applies the line settings.
    virtual void Open(const TComSettings& s) = 0;
    // Applies changed line settings to the open port (kind Settings on refusal).
    virtual void Apply(const TComSettings& s) = 0;
    // Discards bytes queued both ways before the port closes (so that the
    // close does not wait for a line that may never take them); 0 or errno.
    // A backend whose close never waits may keep what is on its way out.
    virtual int Purge() = 0;
    // Releases everything Open took (locks included); never fails.
    virtual void Close() noexcept = 0;

    // The descriptor the event thread polls.
    virtual int PollFd() const = 0;
    // Reads up to n received bytes without waiting: the count (> 0), 0 when
    // nothing is waiting now, or -errno (-EIO when the far end is gone).
    virtual long Read(char* data, std::size_t n) = 0;
    // Writes up to n bytes without waiting: the count taken (> 0), 0 when the
    // port cannot take more now, or -errno.
    virtual long Write(const char* data, std::size_t n) = 0;

    // Raises or lowers one output line (TIOCM_DTR or TIOCM_RTS); 0 or errno
    // (ENOTTY or EINVAL: the port has no modem lines).
    virtual int SetLine(int bit, bool on) = 0;
    // The input lines as TIOCM_ bits; 0 or errno as above.
    virtual int GetLines(int& status) = 0;
    // Change counters of the input lines; 0 or errno (ENOTTY: not counted).
    virtual int GetCounts(TLineCounts& counts) = 0;
    // Waits until an input line changes (TIOCMIWAIT); 0, or errno (ENOTTY:
    // not supported; EINTR: interrupted). Blocks: called on a thread of its own.
    virtual int WaitLineChange() = 0;
    // Starts or ends a break; 0 or errno.
    virtual int SetBreak(bool on) = 0;
    // False for a port that can never send a break (its SetBreak answers
    // ENOTTY: a pseudo-terminal pair, a plain TCP port).
    virtual bool SendsBreaks() const { return true; }
    // Breaks received. A backend that can tell a break on the line from data
    // marks what it reads the way termios PARMRK does (serial/BreakMarks.h:
    // FF FF for the byte FF, FF 00 00 for a break) while marking is on;
    // MarkBreaks switches that (0, or errno; ENOTTY: the backend cannot). Off
    // after Open. Called on the event thread (Apply keeps the marking as set).
    virtual bool CanMarkBreaks() const { return false; }
    virtual int MarkBreaks(bool on);
    // Bytes written that have not yet left the port: still in the driver's
    // output queue, the transmitter, or the backend's own buffers on the way
    // out (at least 1 while anything is left, even where the exact count is
    // not known). nullopt: the port cannot tell. Never waits.
    virtual std::optional<std::size_t> OutputPending() const = 0;

    // ---- ports beyond local devices (network, loop-back, pseudo-terminal pairs)
    // A failure the backend found on its own (a network port that could not
    // connect, or lost its connection) for which Read returned -code: its
    // kind, leading text (a ComMsg) and hint. False: the port's usual mapping.
    virtual bool DescribeFailure(int code, TComErrorKind& kind, std::string& text,
                                 std::string& hint) const {
        (void)code;
        (void)kind;
        (void)text;
        (void)hint;
        return false;
    }
    // What another program opens to talk to this port (a pty:// pair's
    // slave path and link), or empty.
    virtual std::string PeerPath() const { return {}; }
    // The port is hosted (serial/PortHost.h; called before Open, on the UI
    // thread, which is the host's): a backend with a thread of its own (a
    // network port's link) lets the host do that thread's work instead.
    virtual void SetHost(TPortHost* host) { (void)host; }
    // True when the far end waits while the port does not read (a network
    // connection: TCP holds the bytes back): the port then stops reading
    // while its receive store is full instead of dropping what arrives.
    virtual bool HoldsWhenFull() const { return false; }
    // The line's speed in bits per second as the open port reports it after
    // the settings were applied (a driver that cannot make the rate asked
    // for reports the one it made), or -1 where the port cannot tell.
    virtual long LineSpeed() const { return -1; }
};

// Makes the backend for a port name: "tcp://", "rfc2217://", "loop://" and
// "pty://" names get their own kinds of port (serial/PortSchemes.h);
// anything else is a device path or tty name (serial/DeviceBackend.h).
// Throws EComPort (kind Open) for a scheme no backend serves.
std::unique_ptr<TPortBackend> MakePortBackend(const std::string& name, TSysCalls& sys);
