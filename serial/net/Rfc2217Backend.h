// rfc2217://HOST:PORT: Telnet with the Com Port Control option (a ser2net
// "telnet(rfc2217)" port, a console server). The line settings go to the
// server when the option is agreed and whenever they change; DTR and RTS
// through SET-CONTROL; BREAK; the input lines from NOTIFY-MODEMSTATE. A
// server whose device has no modem lines shows all lines low, without error.
// Threading, time-outs and failures as in serial/net/NetLink.h; the rules of
// serial/PortBackend.h apply. The protocol itself is serial/net/Rfc2217.h.
#pragma once

#include <memory>

#include "serial/PortBackend.h"
#include "serial/net/NetLink.h"
#include "serial/net/Rfc2217.h"

class TRfc2217Backend : public TPortBackend {
  public:
    TRfc2217Backend() = default;
    ~TRfc2217Backend() override { Close(); }

    // Throws EComPort kind Open for a name it cannot read, kind Settings for
    // line settings the option cannot carry, and when connecting or the
    // negotiation fails within the grace time (kinds Open, Missing).
    void Open(const TComSettings& s) override;
    // Sends the fields that changed (kind Settings when they cannot be
    // carried; nothing is sent then).
    void Apply(const TComSettings& s) override;
    int Purge() override { return FLink ? FLink->Purge() : 0; }
    void Close() noexcept override;
    int PollFd() const override { return FLink ? FLink->PollFd() : -1; }
    long Read(char* data, std::size_t n) override { return FLink->Read(data, n); }
    long Write(const char* data, std::size_t n) override { return FLink->Write(data, n); }
    int SetLine(int bit, bool on) override;
    int GetLines(int& status) override;
    int GetCounts(TLineCounts& counts) override;
    int WaitLineChange() override;
    int SetBreak(bool on) override;
    // What the link has not got acknowledged yet (serial/net/NetLink.h).
    std::optional<std::size_t> OutputPending() const override {
        return FLink ? FLink->OutputPending() : std::nullopt;
    }
    bool DescribeFailure(int code, TComErrorKind& kind, std::string& text,
                         std::string& hint) const override;
    bool HoldsWhenFull() const override { return true; }
    void SetHost(TPortHost* host) override { FHost = host; }

    // The option's values for the settings; throws EComPort kind Settings.
    static TRfc2217Line LineOf(const TComSettings& s, const std::string& port);

    class TProtocol;

  private:
    std::unique_ptr<TNetLink> FLink;
    TProtocol* FProtocol = nullptr;  // owned by FLink
    TPortHost* FHost = nullptr;
};
