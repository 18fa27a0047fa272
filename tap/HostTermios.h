// THostTermios: the line settings a host program set on its end of a pty://
// pair (its termios: rate, data bits, parity, stop bits), read from a
// descriptor of the pair's slave side that the tap opens for this alone (it
// never reads from it, so no byte is taken from the host).
//
// Linux keeps a pseudo-terminal at 8 data bits without parity whatever the
// host sets (the pty driver clears CSIZE and PARENB), so only the rate and
// the stop bits say what the host asked for; the tap takes just those.
//
// A new pair starts at 38400 baud, 8 bits, 1 stop bit (Linux); Poll()
// reports the settings whenever they differ from the last seen, starting from
// those (so a host that set its line before the watch began is seen at the
// first Poll, and one that sets exactly those leaves the tap on side A's).
#pragma once

#include <optional>
#include <string>

#include "serial/ComSettings.h"

class THostTermios {
  public:
    THostTermios() = default;
    ~THostTermios();
    THostTermios(const THostTermios&) = delete;
    THostTermios& operator=(const THostTermios&) = delete;

    // peer: TComPort::PeerPath() of a pty:// port ("/dev/pts/N" or
    // "LINK -> /dev/pts/N"). False when there is nothing to watch.
    bool Open(const std::string& peer);
    void Close();
    bool Active() const { return FFd >= 0; }

    // The host's settings when they changed since the last call (Port left
    // empty; flow control is not taken), else nullopt.
    std::optional<TComSettings> Poll();

    // Termios flags and rate as settings (for tests): c_cflag and the output speed in bits/s.
    static TComSettings FromTermios(unsigned cflag, unsigned baud);

  private:
    int FFd = -1;
    std::string FLast;  // the termios bytes that matter, as last seen
};
