#include "serial/PortBackend.h"

#include <cerrno>

#include "serial/ComError.h"
#include "serial/DeviceBackend.h"
#include "serial/LoopBackend.h"
#include "serial/PortSchemes.h"
#include "serial/PtyBackend.h"
#include "serial/net/Rfc2217Backend.h"
#include "serial/net/TcpBackend.h"

int TPortBackend::MarkBreaks(bool on) {
    return on ? ENOTTY : 0;
}

namespace {

using TFactory = std::unique_ptr<TPortBackend> (*)(TSysCalls& sys);

template <class T>
std::unique_ptr<TPortBackend> Make(TSysCalls&) {
    return std::make_unique<T>();
}

// The backend of each kind of port a scheme names (serial/PortSchemes.h).
struct TMaker {
    TPortKind Kind;
    TFactory Make;
};
constexpr TMaker kMakers[] = {
    {TPortKind::Tcp, Make<TTcpBackend>},
    {TPortKind::Rfc2217, Make<TRfc2217Backend>},
    {TPortKind::Loop, Make<TLoopBackend>},
    {TPortKind::Pty, Make<TPtyBackend>},
};

}  // namespace

std::unique_ptr<TPortBackend> MakePortBackend(const std::string& name, TSysCalls& sys) {
    if (const TPortScheme* scheme = FindPortScheme(name)) {
        for (const TMaker& m : kMakers) {
            if (m.Kind == scheme->Kind) return m.Make(sys);
        }
    }
    if (IsUrlPortName(name)) {
        const std::size_t sep = name.find("://");
        throw EComPort(TComErrorKind::Open, ComMsg::Open, EPROTONOSUPPORT, name,
                       "No kind of port is known for \"" + name.substr(0, sep + 3) + "\".");
    }
    return std::make_unique<TDeviceBackend>(sys);
}
