/*
 * Classifies a port name by comparing its start with a fixed table of prefixes; the first matching
 * row decides, and callers get a pointer into that table, which lasts for the whole program.
 */
#include "serial/PortSchemes.h"

#include <cctype>

namespace {

constexpr TPortScheme kSchemes[] = {
    {"tcp://", TPortKind::Tcp, true},
    {"rfc2217://", TPortKind::Rfc2217, true},
    {"loop://", TPortKind::Loop, false},
    {"pty://", TPortKind::Pty, false},
};

bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const TPortScheme> PortSchemes() {
    return kSchemes;
}

const TPortScheme* FindPortScheme(std::string_view name) {
    for (const TPortScheme& s : kSchemes) {
        if (StartsWithNoCase(name, s.Prefix)) return &s;
    }
    return nullptr;
}

bool IsNetworkPortName(const std::string& name) {
    const TPortScheme* s = FindPortScheme(name);
    return s != nullptr && s->Network;
}

bool IsDevicePortName(const std::string& name) {
    return !IsUrlPortName(name);
}
