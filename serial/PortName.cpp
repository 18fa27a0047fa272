#include "serial/PortName.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "serial/ComSettings.h"
#include "serial/PortSchemes.h"

namespace {

TPortName Invalid(std::string problem) {
    TPortName n;
    n.Kind = TPortKind::Invalid;
    n.Problem = std::move(problem);
    return n;
}

bool IsHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// "HOST:PORT" with an optional trailing "/".
TPortName ParseHostPort(TPortKind kind, std::string_view rest) {
    // Takes off one slash only: "host:23//" leaves "23/", which fails the digit check below.
    if (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    TPortName n;
    n.Kind = kind;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return Invalid("missing \"]\" after the IPv6 address");
        }
        // For "[::1]:2000" close is 4, so three characters from index 1 give "::1".
        n.Host = std::string(rest.substr(1, close - 1));
        // An address, optionally with a zone ("fe80::1%eth0").
        const std::string addr = n.Host.substr(0, n.Host.find('%'));
        if (addr.empty() ||
            addr.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
            addr.find(':') == std::string::npos) {
            return Invalid("not an IPv6 address in brackets");
        }
        rest.remove_prefix(close + 1);
        if (rest.empty() || rest.front() != ':') {
            return Invalid("missing port number");
        }
        portText = rest.substr(1);
    } else {
        // Searching from the end makes "::1:2000" split into "::1" and "2000"; the colon left in
        // the host then leads to the message about brackets.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return Invalid("missing port number");
        }
        n.Host = std::string(rest.substr(0, colon));
        if (n.Host.find(':') != std::string::npos) {
            return Invalid("an IPv6 address needs brackets, e.g. [::1]:2000");
        }
        if (n.Host.empty()) {
            return Invalid("missing host name");
        }
        if (!std::all_of(n.Host.begin(), n.Host.end(), IsHostChar)) {
            return Invalid("not a host name");
        }
        portText = rest.substr(colon + 1);
    }
    if (portText.empty()) {
        return Invalid("missing port number");
    }
    // These checks must come before std::stoul: five digits cannot overflow it, and digits alone
    // keep out the signs and spaces it would accept. Leading zeros pass within the limit, so
    // "00080" is port 80.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                            [](char c) { return c >= '0' && c <= '9'; })) {
        return Invalid("port number must be 1 to 65535");
    }
    const unsigned long port = std::stoul(std::string(portText));
    if (port < 1 || port > 65535) {
        return Invalid("port number must be 1 to 65535");
    }
    n.Port = static_cast<std::uint16_t>(port);
    return n;
}

}  // namespace

std::string PortDevicePath(const std::string& name) {
    if (name.empty()) {
        return name;
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    if (name.size() > 3 && name.size() <= 12 && CompareTextNoCase(name.substr(0, 3), "COM") == 0 &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long long n = std::stoll(name.substr(3));
        if (n >= 1) {
            return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return "/dev/" + name;
}

bool IsUrlPortName(const std::string& name) {
    const std::size_t sep = name.find("://");
    if (sep == std::string::npos || sep == 0) {
        return false;
    }
    return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(sep),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

TPortName ParsePortName(const std::string& name) {
    if (name.empty()) {
        return Invalid("no port name");
    }
    if (!IsUrlPortName(name)) {
        TPortName n;
        n.Kind = TPortKind::Device;
        n.Path = name;
        return n;
    }
    const std::string_view s(name);
    const TPortScheme* scheme = FindPortScheme(s);
    if (scheme == nullptr) {
        return Invalid("unknown kind of port (tcp://, rfc2217://, loop:// or pty://)");
    }
    const std::string_view rest = s.substr(scheme->Prefix.size());
    switch (scheme->Kind) {
        case TPortKind::Tcp:
        case TPortKind::Rfc2217:
            return ParseHostPort(scheme->Kind, rest);
        case TPortKind::Loop: {
            if (!rest.empty()) {
                return Invalid("loop:// takes nothing after it");
            }
            TPortName n;
            n.Kind = TPortKind::Loop;
            return n;
        }
        case TPortKind::Pty: {
            TPortName n;
            n.Kind = TPortKind::Pty;
            n.Path = std::string(rest);
            if (!n.Path.empty() && n.Path.front() != '/') {
                return Invalid(
                    "the link name of pty:// must be an absolute path, e.g. pty:///tmp/ttyV0");
            }
            if (n.Path.size() > 1 && n.Path.back() == '/') {
                return Invalid("the link name of pty:// must name a file");
            }
            if (n.Path == "/") {
                return Invalid("the link name of pty:// must name a file");
            }
            return n;
        }
        case TPortKind::Device:
        case TPortKind::Invalid:
            break;
    }
    return Invalid("unknown kind of port (tcp://, rfc2217://, loop:// or pty://)");
}
