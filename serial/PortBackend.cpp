#include "serial/PortBackend.h"

#include <cerrno>
#include <string_view>

#include "serial/ComPort.h"
#include "serial/DeviceBackend.h"
#include "serial/LoopBackend.h"
#include "serial/PtyBackend.h"
#include "serial/net/Rfc2217Backend.h"
#include "serial/net/TcpBackend.h"

namespace {

using TFactory = std::unique_ptr<TPortBackend> (*)(const std::string& name, TSysCalls& sys);

struct TScheme {
    std::string_view Prefix;  // compared without regard to ASCII letter case
    TFactory Make;
};

template <class T>
std::unique_ptr<TPortBackend> Make(const std::string&, TSysCalls&) {
    return std::make_unique<T>();
}

// One line per kind of port named by a scheme, each from its own file pair.
constexpr TScheme kSchemes[] = {
    {"tcp://", Make<TTcpBackend>},
    {"rfc2217://", Make<TRfc2217Backend>},
    {"loop://", Make<TLoopBackend>},
    {"pty://", Make<TPtyBackend>},
};

}  // namespace

std::unique_ptr<TPortBackend> MakePortBackend(const std::string& name, TSysCalls& sys) {
    for (const TScheme& s : kSchemes) {
        if (s.Make && name.size() >= s.Prefix.size() &&
            CompareTextNoCase(std::string_view(name).substr(0, s.Prefix.size()), s.Prefix) == 0) {
            return s.Make(name, sys);
        }
    }
    const std::size_t scheme = name.find("://");
    if (scheme != std::string::npos && name.find('/') == scheme + 1 && scheme > 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, EPROTONOSUPPORT, name,
                       "No kind of port is known for \"" + name.substr(0, scheme + 3) + "\".");
    }
    return std::make_unique<TDeviceBackend>(sys);
}
