// tcp://HOST:PORT: raw bytes over TCP (a ser2net "tcp" port, a console
// server's raw port, socat, ...). No line settings, no modem lines, no
// break: the far end owns the device. Threading, time-outs and failures as
// in serial/net/NetLink.h; the rules of serial/PortBackend.h apply.
#pragma once

#include <memory>

#include "serial/PortBackend.h"
#include "serial/net/NetLink.h"

class TTcpBackend : public TPortBackend {
  public:
    TTcpBackend() = default;
    ~TTcpBackend() override { Close(); }

    // Throws EComPort kind Open for a name it cannot read, or when connecting
    // fails within the grace time (kinds Open, Missing).
    void Open(const TComSettings& s) override;
    void Apply(const TComSettings& s) override { (void)s; }
    int Purge() override { return FLink ? FLink->Purge() : 0; }
    void Close() noexcept override { FLink.reset(); }
    int PollFd() const override { return FLink ? FLink->PollFd() : -1; }
    long Read(char* data, std::size_t n) override { return FLink->Read(data, n); }
    long Write(const char* data, std::size_t n) override { return FLink->Write(data, n); }
    int SetLine(int bit, bool on) override;
    int GetLines(int& status) override;
    int GetCounts(TLineCounts& counts) override;
    int WaitLineChange() override;
    int SetBreak(bool on) override;
    bool SendsBreaks() const override { return false; }
    // What the link has not got acknowledged yet (serial/net/NetLink.h).
    std::optional<std::size_t> OutputPending() const override {
        return FLink ? FLink->OutputPending() : std::nullopt;
    }
    bool DescribeFailure(int code, TComErrorKind& kind, std::string& text,
                         std::string& hint) const override;
    bool HoldsWhenFull() const override { return true; }
    void SetHost(TPortHost* host) override { FHost = host; }

  private:
    std::unique_ptr<TNetLink> FLink;
    TPortHost* FHost = nullptr;
};
