/*
 * Builds local clocks from UTC plus the zone's offset, and formats a time of day. LocalTimeOfDayMs
 * reduces LocalWallClockMs to one day. The offset cache is separate in each thread, so it needs no
 * lock.
 */
#include "base/TimeOfDay.h"

#include <chrono>
#include <ctime>

namespace {
// The zone's offset changes only where a second begins, so each thread looks
// it up once a second: the receive path stamps every chunk, and the zone
// look-up cost more than the rest of a small chunk's way.
std::int64_t UtcOffsetMsAt(std::time_t t) {
    thread_local bool known = false;
    thread_local std::time_t second = 0;
    thread_local std::int64_t offset = 0;
    // The flag is needed because second starts at 0, itself a valid time: a first call with t = 0
    // would otherwise return an offset never looked up.
    if (!known || t != second) {
        std::tm local{};
        localtime_r(&t, &local);
        offset = static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
        second = t;
        known = true;
    }
    return offset;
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
    // The remainder takes the sign of t, so a day is added before the second one: -1 becomes
    // 86399999, shown as 23:59:59.999.
    const std::int64_t ms = ((t % kDay) + kDay) % kDay;
    // For 3723004 ms: h is 1, m is 62 % 60 = 2, s is 3723 % 60 = 3 and f is 4, giving
    // 01:02:03.004.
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
    // The array has no terminating NUL, so its length must be passed.
    return std::string(out, sizeof out);
}
