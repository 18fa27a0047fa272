// The serial ports this system has, for the port selector and `kavlin-cli list`.
//
// Plain functions over the files the kernel and udev keep (sysfs under
// <root>/sys/class/tty, udev's links under <root>/dev/serial/by-id); no
// threads, no state. The root is "/" on a running system; tests hand in a
// fake tree. Reads a few small files per port: call it on a change, not in a
// loop (see serial/PortWatcher.h for the change events).
#pragma once

#include <string>
#include <vector>

// One serial device.
struct TPortInfo {
    std::string Name;  // device path as the system names it, e.g. "/dev/ttyUSB0"
    std::string
        Description;   // what identifies it, e.g. "FT232R USB UART (FTDI, A10KZ3Q1)"; may be ""
    std::string ById;  // its stable name, e.g. "/dev/serial/by-id/usb-FTDI_...-port0"; may be ""
    // The parts Description is made of, each "" when not known: the USB
    // device's serial number, vendor and product ids (four lower-case hex
    // digits, as sysfs writes them), manufacturer and product texts, and the
    // kernel driver of the tty's device ("ftdi_sio", "cdc_acm", "serial8250").
    std::string Serial{}, VendorId{}, ProductId{}, Manufacturer{}, Product{}, Driver{};
    bool operator==(const TPortInfo&) const = default;
};

// Every serial device under root: each tty with hardware behind it (USB
// adapters, ACM modems, UARTs; placeholder ttyS slots of type 0 are left
// out) and Bluetooth serial links (rfcomm*). Sorted by name with the
// case-insensitive comparison. Paths in the result are the system's own
// ("/dev/..."), whatever the root. Throws EComPort("Registry error") when
// <root>/sys/class/tty cannot be read; a port whose details cannot be read is
// listed without them.
std::vector<TPortInfo> ListPorts(const std::string& root = "/");

// The value a port is stored under when picked from the list: its stable
// by-id name where it has one (so the same adapter is found again after a
// re-plug under another number), else its name without "/dev/".
std::string PortChoiceValue(const TPortInfo& port);

// The list line of a port: "ttyUSB0 — FT232R USB UART (FTDI, A10KZ3Q1)"
// (UTF-8; just the name when there is no description).
std::string PortListLine(const TPortInfo& port);

// Names (without "/dev/") of the ports ListPorts gives for sysroot ("" is "/").
std::vector<std::string> SystemPortNames(const std::string& sysroot = "");
