// Line speed in plain bits per second, including rates that have no B-constant
// of <termios.h> (on Linux through termios2 and BOTHER). Kept apart from the
// rest of the port code because the kernel's termios header clashes with
// <termios.h>.
#pragma once

// Sets input and output speed of the open terminal fd to rate bits per second,
// leaving every other line setting as it is. Returns 0, or the errno of the
// refusal.
int SetLineSpeed(int fd, unsigned rate);

// The output speed of the open terminal fd in bits per second, or -1 (errno set).
long ReadLineSpeed(int fd);

struct TComSettings;
// Bits per second the settings name: the rate its BaudRate names (read with
// ParseBaudRate, base/BaudRate.h), CustomBaudRate for "Custom" (when above
// 0), or -1 when the settings name no usable rate. Pure.
long BaudRateOf(const TComSettings& s);
