/*
 * Turns the baud-rate setting into a number and passes it to and from the terminal driver as that
 * number. BaudRateOf works on the settings alone; SetLineSpeed and ReadLineSpeed each have one
 * body for Linux and one for other systems, chosen at compile time.
 */
#include "serial/LineSpeed.h"

#include <cerrno>

#include "base/BaudRate.h"
#include "serial/ComSettings.h"
#include "serial/SysCalls.h"

std::string LineSpeedText(long asked, long made) {
    return "the device runs at " + std::to_string(made) + " baud (" + std::to_string(asked) +
           " was asked for)";
}

long BaudRateOf(const TComSettings& s) {
    const int i = FindValueName(kBaudRateNames, s.BaudRate);
    if (i < 0) return -1;
    // Index 0 is "Custom", so that name must stay first in the table. With it, a CustomBaudRate of
    // 250000 gives 250000, and 0 or less gives -1.
    if (i == 0) return s.CustomBaudRate > 0 ? s.CustomBaudRate : -1;
    try {
        return static_cast<long>(ParseBaudRate(kBaudRateNames[static_cast<std::size_t>(i)]));
    } catch (const EBaudRate&) {
        return -1;
    }
}

#if defined(__linux__)

// <asm/termbits.h> declares its own struct termios; <termios.h> must not be
// included in this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

int SetLineSpeed(TSysCalls& sys, int fd, unsigned rate) {
    struct termios2 t {};
    if (sys.Ioctl(fd, TCGETS2, &t) != 0) {
        return errno;
    }
    // Both speed fields are emptied first, since bits of the old rate would mix with BOTHER.
    // BOTHER in each field makes the driver take the numbers in c_ispeed and c_ospeed.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (sys.Ioctl(fd, TCSETS2, &t) != 0) {
        return errno;
    }
    return 0;
}

long ReadLineSpeed(TSysCalls& sys, int fd) {
    struct termios2 t {};
    if (sys.Ioctl(fd, TCGETS2, &t) != 0) {
        return -1;
    }
    return static_cast<long>(t.c_ospeed);
}

#else

// BSD-derived systems (macOS among them) take the rate itself as speed_t.
#include <termios.h>

int SetLineSpeed(TSysCalls&, int fd, unsigned rate) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return errno;
    if (cfsetspeed(&t, static_cast<speed_t>(rate)) != 0) return errno;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    return 0;
}

long ReadLineSpeed(TSysCalls&, int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return -1;
    return static_cast<long>(cfgetospeed(&t));
}

#endif
