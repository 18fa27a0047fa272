/*
 * Tells the termios2 get and set requests apart and writes a rate into their argument; on other
 * systems no request matches and the argument stays untouched.
 */
#include "support/SpeedRequest.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>

TSpeedRequest SpeedRequestOf(unsigned long request) {
    if (request == TCGETS2) return TSpeedRequest::Get;
    if (request == TCSETS2) return TSpeedRequest::Set;
    return TSpeedRequest::None;
}

void SetSpeedIn(void* arg, unsigned rate) {
    auto* t = static_cast<struct termios2*>(arg);
    t->c_ispeed = rate;
    t->c_ospeed = rate;
}
#else
TSpeedRequest SpeedRequestOf(unsigned long) {
    return TSpeedRequest::None;
}
void SetSpeedIn(void*, unsigned) {}
#endif
