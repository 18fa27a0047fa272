// loop://: a port inside the program that returns every byte written to it,
// as a loop-back plug on a real port would, with the modem lines looped the
// same way: DTR drives DSR and DCD, RTS drives CTS. Needs no hardware and no
// other program. The rules of serial/PortBackend.h apply.
//
// The bytes go through a local socket pair: Write sends into one end, the
// event thread polls and reads the other. Its buffer (256 KiB) is the
// "device buffer": a writer that outruns the reader waits as on a device.
#pragma once

#include <atomic>
#include <mutex>

#include "serial/PortBackend.h"

class TLoopBackend : public TPortBackend {
  public:
    TLoopBackend() = default;
    ~TLoopBackend() override { Close(); }

    void Open(const TComSettings& s) override;
    void Apply(const TComSettings& s) override { (void)s; }
    int Purge() override;
    void Close() noexcept override;
    int PollFd() const override { return FIn; }
    long Read(char* data, std::size_t n) override;
    long Write(const char* data, std::size_t n) override;
    int SetLine(int bit, bool on) override;
    int GetLines(int& status) override;
    int GetCounts(TLineCounts& counts) override;
    int WaitLineChange() override;  // ENOTTY: the port polls the lines
    int SetBreak(bool on) override;
    // Bytes written that the port has not read back yet.
    std::optional<std::size_t> OutputPending() const override;

  private:
    int FIn = -1;   // read end (polled)
    int FOut = -1;  // write end
    mutable std::mutex FLock;
    bool FDTR = false;
    bool FRTS = false;
    TLineCounts FCounts;
};
