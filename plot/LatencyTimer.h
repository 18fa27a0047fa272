// The latency timer of a USB serial adapter (FTDI and the like): how long
// the adapter holds a few received bytes before sending them to the computer
// (16 ms by default), read from sysfs, and the words on how to lower it.
//
// Plain functions over <root>/sys/bus/usb-serial/devices/<tty>/latency_timer;
// no state, no threads. The root is "/" on a running system; tests hand in a
// fake tree (as serial/PortList.h does). Each call reads a file or two: call
// it when a port opens or a link test shows steps, not in a loop.
#pragma once

#include <optional>
#include <string>

// The tty a port name leads to: "ttyUSB0" for "/dev/ttyUSB0", "ttyUSB0", or
// a by-id link under root ("/dev/serial/by-id/usb-FTDI_...-port0" that points
// at ../../ttyUSB0). "" for names that lead to no tty ("tcp://...", "").
std::string LatencyTimerTty(const std::string& port, const std::string& root = "/");

// The system's path of the timer file: "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer".
std::string LatencyTimerPath(const std::string& tty);

// The timer in milliseconds; none when the port has no such file (not a USB
// serial adapter, or not present) or it does not hold a number.
std::optional<int> ReadLatencyTimer(const std::string& port, const std::string& root = "/");

// The panel's words for a port whose timer was read:
// "ttyUSB0: latency timer 16 ms; to lower it (until the adapter is plugged in
// again): echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
// "ttyUSB0: latency timer 1 ms" when it is already 1.
std::string LatencyTimerAdvice(const std::string& tty, int ms);

// ReadLatencyTimer and LatencyTimerAdvice together; "" when there is no timer.
std::string LatencyTimerText(const std::string& port, const std::string& root = "/");
