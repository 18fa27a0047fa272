#include "serial/net/Rfc2217Backend.h"

#include <sys/ioctl.h>

#include <cerrno>

#include "serial/LineSpeed.h"
#include "serial/PortName.h"

// The session on the link's thread, plus the line change counters.
class TRfc2217Backend::TProtocol : public TNetProtocol {
  public:
    TProtocol(const TRfc2217Line& line, bool dtr, bool rts) : FLine(line), FDTR(dtr), FRTS(rts) {}

    void Start(std::string& toNet) override {
        Session.Start(FLine, FDTR, FRTS);
        toNet += Session.TakeOutgoing();
    }
    void FromNetwork(const char* p, std::size_t n, std::string& toLocal,
                     std::string& toNet) override {
        const std::uint64_t seen = Session.ModemStateCount();
        Session.Receive(p, n, toLocal);
        toNet += Session.TakeOutgoing();
        if (Session.ModemStateCount() != seen) {
            Count(Session.ModemState());
        }
    }
    void ToNetwork(const char* p, std::size_t n, std::string& toNet) override {
        Session.SendData(p, n);
        toNet += Session.TakeOutgoing();
    }
    int Ready() const override {
        switch (Session.State()) {
            case TRfc2217Session::TState::Ready:
                return 1;
            case TRfc2217Session::TState::Refused:
                return -ENOPROTOOPT;
            default:
                return 0;
        }
    }
    bool MaySend() const override { return !Session.Suspended(); }
    void TakeQueued(std::string& toNet) override { toNet += Session.TakeOutgoing(); }
    std::string RefusalHint(const std::string& endpoint) const override {
        return "The server at " + endpoint +
               " does not offer RFC 2217 (Com Port Control); for a raw port use tcp://.";
    }

    TRfc2217Session Session;
    TLineCounts Counts;

  private:
    // Every change of a line counts once; a ring counts when it ends (the
    // trailing-edge bit) or when it is seen to start.
    void Count(std::uint8_t state) {
        using namespace Rfc2217;
        const std::uint8_t changed = state ^ FLast;
        if (changed & MODEM_CTS || state & 0x01) ++Counts.CTS;
        if (changed & MODEM_DSR || state & 0x02) ++Counts.DSR;
        if (changed & MODEM_CD || state & 0x08) ++Counts.RLSD;
        if ((state & MODEM_RI && !(FLast & MODEM_RI)) || state & 0x04) ++Counts.Ring;
        FLast = state;
    }

    TRfc2217Line FLine;
    bool FDTR;
    bool FRTS;
    std::uint8_t FLast = 0;
};

TRfc2217Line TRfc2217Backend::LineOf(const TComSettings& s, const std::string& port) {
    auto refuse = [&port]() {
        return EComPort(TComErrorKind::Settings, ComMsg::State, EINVAL, port);
    };
    TRfc2217Line line;
    const long rate = BaudRateOf(s);
    if (rate < 0) throw refuse();
    line.Baud = static_cast<std::uint32_t>(rate);
    const int bits = FindValueName(kDataBitsNames, s.DataBits);
    const int stop = FindValueName(kStopBitsNames, s.StopBits);
    const int parity = FindValueName(kParityNames, s.Parity);
    if (bits < 0 || stop < 0 || parity < 0) throw refuse();
    line.DataSize = static_cast<std::uint8_t>(5 + bits);
    static constexpr std::uint8_t kStop[] = {1, 3, 2};  // "1", "1.5", "2"
    line.StopSize = kStop[stop];
    line.Parity = static_cast<std::uint8_t>(1 + parity);  // None, Odd, Even, Mark, Space
    const bool hardware = s.Flow.ControlRTS == TRTSFlowControl::rtsHandshake || s.Flow.OutCTSFlow;
    line.OutFlow = hardware            ? Rfc2217::FLOW_OUT_HARDWARE
                   : s.Flow.XonXoffOut ? Rfc2217::FLOW_OUT_XONXOFF
                                       : Rfc2217::FLOW_OUT_NONE;
    line.InFlow = hardware           ? Rfc2217::FLOW_IN_HARDWARE
                  : s.Flow.XonXoffIn ? Rfc2217::FLOW_IN_XONXOFF
                                     : Rfc2217::FLOW_IN_NONE;
    return line;
}

void TRfc2217Backend::Open(const TComSettings& s) {
    const TPortName name = ParsePortName(s.Port);
    if (name.Kind != TPortKind::Rfc2217) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, EINVAL, s.Port,
                       "The port name cannot be read: " + name.Problem + ".");
    }
    const TRfc2217Line line = LineOf(s, s.Port);
    // The port sets DTR and RTS right after opening; these are the states it
    // will ask for, so the first SET-CONTROL already carries them.
    const bool dtr = s.ControlDTR != TDTRFlowControl::dtrDisable;
    const TRTSFlowControl c = s.Flow.ControlRTS;
    const bool rts = c == TRTSFlowControl::rtsEnable || c == TRTSFlowControl::rtsHandshake;
    auto protocol = std::make_unique<TProtocol>(line, dtr, rts);
    TProtocol* raw = protocol.get();
    auto link = std::make_unique<TNetLink>(name.Host, name.Port, std::move(protocol));
    link->Start(s.Port, FHost);
    FLink = std::move(link);
    FProtocol = raw;
}

void TRfc2217Backend::Close() noexcept {
    FLink.reset();
    FProtocol = nullptr;
}

void TRfc2217Backend::Apply(const TComSettings& s) {
    const TRfc2217Line line = LineOf(s, s.Port);
    if (FLink) {
        FLink->WithProtocol([&](TNetProtocol&) { FProtocol->Session.SetLine(line); });
    }
}

int TRfc2217Backend::SetLine(int bit, bool on) {
    if (!FLink) return EBADF;
    FLink->WithProtocol([&](TNetProtocol&) {
        if (bit == TIOCM_DTR) {
            FProtocol->Session.SetDTR(on);
        } else if (bit == TIOCM_RTS) {
            FProtocol->Session.SetRTS(on);
        }
    });
    return 0;
}

int TRfc2217Backend::GetLines(int& status) {
    status = 0;
    if (!FLink) return EBADF;
    std::uint8_t state = 0;
    FLink->InspectProtocol([&](const TNetProtocol&) { state = FProtocol->Session.ModemState(); });
    if (state & Rfc2217::MODEM_CTS) status |= TIOCM_CTS;
    if (state & Rfc2217::MODEM_DSR) status |= TIOCM_DSR;
    if (state & Rfc2217::MODEM_RI) status |= TIOCM_RI;
    if (state & Rfc2217::MODEM_CD) status |= TIOCM_CD;
    return 0;
}

int TRfc2217Backend::GetCounts(TLineCounts& counts) {
    if (!FLink) return EBADF;
    FLink->InspectProtocol([&](const TNetProtocol&) { counts = FProtocol->Counts; });
    return 0;
}

int TRfc2217Backend::WaitLineChange() {
    return ENOTTY;
}

int TRfc2217Backend::SetBreak(bool on) {
    if (!FLink) return EBADF;
    FLink->WithProtocol([&](TNetProtocol&) { FProtocol->Session.SetBreak(on); });
    return 0;
}

bool TRfc2217Backend::DescribeFailure(int code, TComErrorKind& kind, std::string& text,
                                      std::string& hint) const {
    return FLink && FLink->DescribeFailure(code, kind, text, hint);
}
