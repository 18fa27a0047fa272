// Line speed in plain bits per second, including rates that have no B-constant
// of <termios.h> (on Linux through termios2 and BOTHER). Kept apart from the
// rest of the port code because the kernel's termios header clashes with
// <termios.h>.
#pragma once

#include <string>

class TSysCalls;

// Sets input and output speed of the open terminal fd to rate bits per second,
// leaving every other line setting as it is. Returns 0, or the errno of the
// refusal. The requests go through sys (serial/SysCalls.h).
int SetLineSpeed(TSysCalls& sys, int fd, unsigned rate);

// The output speed of the open terminal fd in bits per second as the driver
// reports it after applying (a driver that cannot make a rate sets the one
// it made), or -1 (errno set).
long ReadLineSpeed(TSysCalls& sys, int fd);

// The line the window shows when the driver reports another rate than the
// one asked for: "the device runs at 115384 baud (115200 was asked for)".
std::string LineSpeedText(long asked, long made);

struct TComSettings;
// Bits per second the settings name: the rate its BaudRate names (read with
// ParseBaudRate, base/BaudRate.h), CustomBaudRate for "Custom" (when above
// 0), or -1 when the settings name no usable rate. Pure.
long BaudRateOf(const TComSettings& s);
