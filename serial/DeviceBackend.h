// A serial device over POSIX termios: /dev/ttyUSB0, /dev/pts/3, "COM1", any
// path. The backend of every port name without a scheme (serial/PortBackend.h
// gives the threading and result rules).
//
// Open takes the device for exclusive use among serial programs the way the
// kernel cleans up after a crash: flock on the device (dropped when the
// process dies) and, where /var/lock is writable, a UUCP lock file
// LCK..<name> holding our pid (removed at close; a lock file of a process
// that no longer runs is ignored and replaced). The terminal is never put in
// exclusive mode (TIOCEXCL would outlive a killed program).
//
// The terminal settings found at open (termios: speed, raw mode, VMIN, ...)
// are put back at close, on every path that closes (error, Ctrl+C, the
// destructor), so a later `cat` or shell on the device finds it as it was.
#pragma once

#include <termios.h>

#include <atomic>
#include <string>

#include "serial/PortBackend.h"

struct stat;

// True for the slave side of a Unix98 pseudo-terminal (Linux character
// devices of majors 136..143): its output queue always reads empty, and the
// program at the other end may not have read what was written. False on
// other systems.
bool IsPseudoTerminalSlave(const struct stat& st);

class TDeviceBackend : public TPortBackend {
  public:
    explicit TDeviceBackend(TSysCalls& sys) : FSys(sys) {}
    ~TDeviceBackend() override;

    void Open(const TComSettings& s) override;
    void Apply(const TComSettings& s) override;
    int Purge() override;
    void Close() noexcept override;
    int PollFd() const override { return FFd; }
    long Read(char* data, std::size_t n) override;
    long Write(const char* data, std::size_t n) override;
    int SetLine(int bit, bool on) override;
    int GetLines(int& status) override;
    int GetCounts(TLineCounts& counts) override;
    int WaitLineChange() override;
    int SetBreak(bool on) override;
    // Marks breaks with PARMRK (IGNBRK, BRKINT and INPCK stay off, so only
    // breaks and the byte FF are marked); Apply keeps the mark flag. Not on a
    // pseudo-terminal's slave, which never receives a break (its reads stay
    // on the kernel's fast raw path).
    bool CanMarkBreaks() const override { return !FPtySlave; }
    int MarkBreaks(bool on) override;
    // The driver's output queue (TIOCOUTQ), plus 1 while the transmitter
    // still shifts out a byte where the driver says so (TIOCSERGETLSR). A
    // pseudo-terminal's slave keeps no count (the bytes wait on the master's
    // side, out of reach): nullopt, as for a driver that refuses TIOCOUTQ.
    std::optional<std::size_t> OutputPending() const override;
    // The output speed the driver reports (TCGETS2), or -1.
    long LineSpeed() const override;

  private:
    TSysCalls& FSys;
    int FFd = -1;
    std::string FPort;      // as named
    std::string FLockFile;  // our UUCP lock file, or empty
    termios FFound{};       // the settings found at open
    bool FHaveFound = false;
    bool FPtySlave = false;  // the device is a pseudo-terminal's slave (found at open)
    std::atomic<bool> FMarkBreaks{false};  // set on the event thread, read by Apply
};
