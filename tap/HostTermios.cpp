#include "tap/HostTermios.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

struct TSpeed {
    speed_t Code;
    unsigned Rate;
};
constexpr TSpeed kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

unsigned Rate(speed_t code) {
    for (const TSpeed& s : kSpeeds)
        if (s.Code == code) return s.Rate;
    return 0;
}

// The termios bits that matter and the rate, as one comparable value.
std::string Key(unsigned cflag, unsigned rate) {
    std::string key(reinterpret_cast<const char*>(&cflag), sizeof cflag);
    key.append(reinterpret_cast<const char*>(&rate), sizeof rate);
    return key;
}

}  // namespace

THostTermios::~THostTermios() {
    Close();
}

bool THostTermios::Open(const std::string& peer) {
    Close();
    const std::size_t arrow = peer.rfind(" -> ");
    const std::string path = arrow == std::string::npos ? peer : peer.substr(arrow + 4);
    if (path.empty()) return false;
    FFd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) return false;
    termios t{};
    if (tcgetattr(FFd, &t) != 0) {
        Close();
        return false;
    }
    // What a new pair starts with (Linux: 38400 baud, 8 bits, 1 stop bit) is
    // not the host's; anything else is, even when the host set it before
    // this watch began.
    FLast = Key(CS8, 38400);
    return true;
}

void THostTermios::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FLast.clear();
}

std::optional<TComSettings> THostTermios::Poll() {
    if (FFd < 0) return std::nullopt;
    termios t{};
    if (tcgetattr(FFd, &t) != 0) return std::nullopt;
    const unsigned cflag = t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    const unsigned rate = Rate(cfgetospeed(&t));
    const std::string key = Key(cflag, rate);
    if (key == FLast) return std::nullopt;
    FLast = key;
    return FromTermios(cflag, rate);
}

TComSettings THostTermios::FromTermios(unsigned cflag, unsigned baud) {
    TComSettings s;
    s.Port.clear();
    const std::string rate = std::to_string(baud ? baud : 9600);
    if (FindValueName(kBaudRateNames, rate) > 0) {
        s.BaudRate = rate;
    } else {
        s.BaudRate = "Custom";
        s.CustomBaudRate = static_cast<int>(baud ? baud : 9600);
    }
    switch (cflag & CSIZE) {
        case CS5:
            s.DataBits = "5";
            break;
        case CS6:
            s.DataBits = "6";
            break;
        case CS7:
            s.DataBits = "7";
            break;
        default:
            s.DataBits = "8";
    }
    if (!(cflag & PARENB)) {
        s.Parity = "None";
    } else if (cflag & CMSPAR) {
        s.Parity = (cflag & PARODD) ? "Mark" : "Space";
    } else {
        s.Parity = (cflag & PARODD) ? "Odd" : "Even";
    }
    s.StopBits = (cflag & CSTOPB) ? "2" : "1";
    return s;
}
