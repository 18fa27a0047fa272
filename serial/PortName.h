// Port names: which kind of port a name opens, and its parts.
//
// A name is a device (any path or tty name, e.g. "/dev/ttyUSB0", "COM1",
// "ttyACM0") unless it starts with one of these schemes (letter case of the
// scheme does not matter):
//   tcp://HOST:PORT       raw bytes over TCP
//   rfc2217://HOST:PORT   Telnet with the Com Port Control option
//   loop://               a port inside the program that returns what is written
//   pty://                a new pseudo-terminal pair; the program uses one side
//   pty:///abs/link       ... and the other side's path also appears as this symlink
// HOST is a host name, an IPv4 address or an IPv6 address in brackets
// ("[::1]"); PORT is 1..65535. A trailing "/" after the port is allowed.
// Plain functions, no I/O; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

enum class TPortKind { Device, Tcp, Rfc2217, Loop, Pty, Invalid };

struct TPortName {
    TPortKind Kind = TPortKind::Invalid;
    std::string Host;        // Tcp, Rfc2217: without brackets ("::1")
    std::uint16_t Port = 0;  // Tcp, Rfc2217
    std::string Path;        // Device: the name as given; Pty: the link path or empty
    std::string Problem;     // Invalid: what is wrong, e.g. "missing port number"
};

// Splits a port name. Never throws; a name it cannot read has Kind Invalid and
// a Problem text.
TPortName ParsePortName(const std::string& name);

// True when the name opens one of the program's own kinds of port (anything
// with a scheme, valid or not), false for a device name.
bool IsUrlPortName(const std::string& name);

// The device path a device name opens: a path is used as is, "COMn" is
// /dev/ttyS(n-1), any other name is looked up under /dev.
std::string PortDevicePath(const std::string& name);
