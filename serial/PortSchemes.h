// The port-name schemes: one row per kind of port a scheme names, and the
// questions about a name that depend on its kind, answered here only.
//
//   scheme       kind      network  backend (serial/PortBackend.cpp)
//   tcp://       Tcp       yes      serial/net/TcpBackend.h
//   rfc2217://   Rfc2217   yes      serial/net/Rfc2217Backend.h
//   loop://      Loop      no       serial/LoopBackend.h
//   pty://       Pty       no       serial/PtyBackend.h
//
// A name without a scheme (IsUrlPortName false) is a device: a file under
// /dev or a path (PortDevicePath). ParsePortName (serial/PortName.h) reads the
// rest of a name by its row. Plain functions, no I/O; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "serial/PortName.h"

struct TPortScheme {
    std::string_view Prefix;  // lower case, with "://"; matched regardless of ASCII case
    TPortKind Kind;
    bool Network;  // reached over TCP: may be lost and come back without a device file
};

// The table, in the order above.
std::span<const TPortScheme> PortSchemes();
// The row whose prefix starts the name, or nullptr (a device name, or a
// scheme no kind of port serves).
const TPortScheme* FindPortScheme(std::string_view name);

// True for names of network ports (tcp://, rfc2217://), valid or not.
bool IsNetworkPortName(const std::string& name);
// True for names that open a device file (no scheme): the only names whose
// file can be looked for before opening (reconnect) and shown as a path.
bool IsDevicePortName(const std::string& name);
