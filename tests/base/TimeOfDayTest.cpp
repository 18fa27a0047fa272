// The time-of-day text every part shows, and the local clock it reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/TimeOfDay.h"

namespace {

TEST(TimeOfDay, TextOfATime) {
    constexpr std::int64_t kDay = 86'400'000;
    const struct {
        std::int64_t Ms;
        const char* Text;
    } cases[] = {
        {0, "00:00:00.000"},
        {12 * 3600000 + 3 * 60000 + 4 * 1000 + 120, "12:03:04.120"},
        {kDay - 1, "23:59:59.999"},
        {kDay, "00:00:00.000"},  // a wall-clock time: modulo a day
        {20 * kDay + 3600000 + 5, "01:00:00.005"},
        {-1, "23:59:59.999"},  // before midnight
    };
    for (const auto& c : cases) EXPECT_EQ(TimeOfDayText(c.Ms), c.Text) << c.Ms;
}

TEST(TimeOfDay, LocalClockIsWithinTheDay) {
    const std::int64_t now = LocalTimeOfDayMs();
    EXPECT_GE(now, 0);
    EXPECT_LT(now, 86'400'000);
}

}  // namespace
