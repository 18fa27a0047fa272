// The line-speed requests of the Linux port code (termios2: TCGETS2,
// TCSETS2), for fake system calls that refuse a rate or report another one.
// Kept apart because the kernel's termios header clashes with <termios.h>.
#pragma once

enum class TSpeedRequest { None, Get, Set };

// Which speed request `request` is.
TSpeedRequest SpeedRequestOf(unsigned long request);
// Puts rate into the input and output speed of the termios2 at arg.
void SetSpeedIn(void* arg, unsigned rate);
