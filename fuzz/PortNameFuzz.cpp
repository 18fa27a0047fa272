// Port names against the rules of serial/PortName.h:
// - a name without a scheme ("letters or digits" then "://") is a device, its
//   path the name as given; an empty name is invalid;
// - tcp:// and rfc2217:// (any letter case) take HOST:PORT, PORT 1..65535,
//   an optional "/" after it, an IPv6 host in brackets; loop:// nothing;
//   pty:// nothing or an absolute path naming a file;
// - an invalid name always says what is wrong;
// - a name built from valid parts parses back to those parts.
//
// Input: a mode byte; even: the rest is a name as typed; odd: parts to build
// a name from.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "serial/PortName.h"

namespace {

bool HasScheme(const std::string& name) {
    const std::size_t sep = name.find("://");
    if (sep == std::string::npos || sep == 0) {
        return false;
    }
    for (std::size_t i = 0; i < sep; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Checks a parse of any name against the rules that hold for every name.
void CheckAny(const std::string& name, const TPortName& p) {
    FUZZ_CHECK(IsUrlPortName(name) == HasScheme(name));
    if (name.empty()) {
        FUZZ_CHECK(p.Kind == TPortKind::Invalid);
    } else if (!HasScheme(name)) {
        FUZZ_CHECK(p.Kind == TPortKind::Device && p.Path == name);
    } else {
        FUZZ_CHECK(p.Kind != TPortKind::Device);
    }
    FUZZ_CHECK((p.Kind == TPortKind::Invalid) == !p.Problem.empty());
    const std::string scheme = Lower(name.substr(0, name.find("://") + 3));
    switch (p.Kind) {
        case TPortKind::Tcp:
        case TPortKind::Rfc2217: {
            FUZZ_CHECK(scheme == (p.Kind == TPortKind::Tcp ? "tcp://" : "rfc2217://"));
            FUZZ_CHECK(p.Port >= 1 && !p.Host.empty());
            // Built again from its parts, the name reads the same.
            const bool v6 = p.Host.find(':') != std::string::npos;
            const std::string again =
                scheme + (v6 ? "[" + p.Host + "]" : p.Host) + ":" + std::to_string(p.Port);
            const TPortName q = ParsePortName(again);
            FUZZ_CHECK(q.Kind == p.Kind && q.Host == p.Host && q.Port == p.Port);
            break;
        }
        case TPortKind::Loop:
            FUZZ_CHECK(Lower(name) == "loop://");
            break;
        case TPortKind::Pty:
            FUZZ_CHECK(scheme == "pty://" && p.Path == name.substr(6));
            FUZZ_CHECK(p.Path.empty() || (p.Path.front() == '/' && p.Path.back() != '/'));
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::uint8_t mode = in.Byte();
    if (mode % 2 == 0) {
        const std::string name = in.Rest();
        CheckAny(name, ParsePortName(name));
        return 0;
    }
    // Built from valid parts.
    static const char* const kSchemes[] = {"tcp://", "TCP://", "rfc2217://", "RfC2217://"};
    static const char* const kHosts[] = {"localhost",      "127.0.0.1",     "[::1]",
                                         "[fe80::1%eth0]", "a-b_c.example", "[2001:db8::ff]"};
    const std::string scheme = kSchemes[in.Byte() % 4];
    std::string host = kHosts[in.Byte() % 6];
    const unsigned port = 1 + (in.U32() % 65535);
    const bool slash = in.Bool();
    const std::string name = scheme + host + ":" + std::to_string(port) + (slash ? "/" : "");
    const TPortName p = ParsePortName(name);
    CheckAny(name, p);
    FUZZ_CHECK(p.Kind == (Lower(scheme) == "tcp://" ? TPortKind::Tcp : TPortKind::Rfc2217));
    if (host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    FUZZ_CHECK(p.Host == host && p.Port == port);
    return 0;
}
