#include "base/TimeOfDay.h"

#include <chrono>
#include <ctime>

namespace {
std::int64_t UtcOffsetMsAt(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}
}  // namespace

std::int64_t LocalUtcOffsetMs() {
    return UtcOffsetMsAt(std::time(nullptr));
}

std::int64_t LocalWallClockMs() {
    const auto now = std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() +
           UtcOffsetMsAt(std::chrono::system_clock::to_time_t(now));
}

std::int64_t LocalTimeOfDayMs() {
    constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
    return ((LocalWallClockMs() % kDay) + kDay) % kDay;
}

std::string TimeOfDayText(std::int64_t t) {
    constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
    const std::int64_t ms = ((t % kDay) + kDay) % kDay;
    const int h = static_cast<int>(ms / 3600000);
    const int m = static_cast<int>(ms / 60000 % 60);
    const int s = static_cast<int>(ms / 1000 % 60);
    const int f = static_cast<int>(ms % 1000);
    const char out[12] = {static_cast<char>('0' + h / 10),
                          static_cast<char>('0' + h % 10),
                          ':',
                          static_cast<char>('0' + m / 10),
                          static_cast<char>('0' + m % 10),
                          ':',
                          static_cast<char>('0' + s / 10),
                          static_cast<char>('0' + s % 10),
                          '.',
                          static_cast<char>('0' + f / 100),
                          static_cast<char>('0' + f / 10 % 10),
                          static_cast<char>('0' + f % 10)};
    return std::string(out, sizeof out);
}
