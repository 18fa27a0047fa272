#include "serial/net/TcpBackend.h"

#include <cerrno>

#include "serial/PortName.h"

namespace {

class TRawProtocol : public TNetProtocol {
  public:
    void FromNetwork(const char* p, std::size_t n, std::string& toLocal,
                     std::string& toNet) override {
        (void)toNet;
        toLocal.append(p, n);
    }
    void ToNetwork(const char* p, std::size_t n, std::string& toNet) override {
        toNet.append(p, n);
    }
};

}  // namespace

void TTcpBackend::Open(const TComSettings& s) {
    const TPortName name = ParsePortName(s.Port);
    if (name.Kind != TPortKind::Tcp) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, EINVAL, s.Port,
                       "The port name cannot be read: " + name.Problem + ".");
    }
    auto link = std::make_unique<TNetLink>(name.Host, name.Port, std::make_unique<TRawProtocol>());
    link->Start(s.Port, FHost);
    FLink = std::move(link);
}

int TTcpBackend::SetLine(int bit, bool on) {
    (void)bit;
    (void)on;
    return ENOTTY;
}

int TTcpBackend::GetLines(int& status) {
    status = 0;
    return ENOTTY;
}

int TTcpBackend::GetCounts(TLineCounts& counts) {
    (void)counts;
    return ENOTTY;
}

int TTcpBackend::WaitLineChange() {
    return ENOTTY;
}

int TTcpBackend::SetBreak(bool on) {
    (void)on;
    return ENOTTY;
}

bool TTcpBackend::DescribeFailure(int code, TComErrorKind& kind, std::string& text,
                                  std::string& hint) const {
    return FLink && FLink->DescribeFailure(code, kind, text, hint);
}
