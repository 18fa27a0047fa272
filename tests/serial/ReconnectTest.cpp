// The auto-reconnect policy, driven by close reasons and a hand-held clock.
#include <gtest/gtest.h>

#include "serial/Reconnect.h"

namespace {

TEST(Reconnect, OffByDefaultSoALostPortStaysClosed) {
    TReconnect r;
    // Closed returns whether a wait has begun. While none has, CheckDue stays false however late
    // it is.
    EXPECT_FALSE(r.Closed(TCloseReason::Gone, 1000));
    EXPECT_FALSE(r.Waiting());
    EXPECT_FALSE(r.CheckDue(5000));
}

TEST(Reconnect, WaitsOnlyForALossNotForTheUsersClose) {
    struct TCase {
        TCloseReason Reason;
        bool Waits;
    } const cases[] = {
        {TCloseReason::Gone, true},   // unplugged, hung up
        {TCloseReason::Error, true},  // a read failed
        {TCloseReason::User, false},  // Disconnect, a port change
    };
    for (const TCase& c : cases) {
        // A new policy for each case, so that a wait from the one before can't carry over.
        TReconnect r;
        r.SetEnabled(true);
        EXPECT_EQ(r.Closed(c.Reason, 0), c.Waits);
        EXPECT_EQ(r.Waiting(), c.Waits);
    }
}

TEST(Reconnect, ChecksAtMostFourTimesASecondAndAtOnceAfterAHint) {
    TReconnect r;
    r.SetEnabled(true);
    ASSERT_TRUE(r.Closed(TCloseReason::Gone, 10'000));
    EXPECT_EQ(r.LostAt(), 10'000u);
    EXPECT_FALSE(r.CheckDue(10'000));
    EXPECT_FALSE(r.CheckDue(10'249));
    // The 250 ms count from the loss at 10,000, so 10,249 is still too early. A true answer also
    // restarts the interval.
    EXPECT_TRUE(r.CheckDue(10'250));
    EXPECT_FALSE(r.CheckDue(10'251));  // that check was counted
    r.Hint();                          // a device came or went
    // The hint makes the next check due after only 10 ms. That check becomes the new start, so the
    // following one is due at 10,510.
    EXPECT_TRUE(r.CheckDue(10'260));
    EXPECT_FALSE(r.CheckDue(10'261));
    EXPECT_TRUE(r.CheckDue(10'510));
    // True only if it ends a wait, so the caller can report the return once.
    EXPECT_TRUE(r.Opened());  // "back"
    EXPECT_FALSE(r.Waiting());
    EXPECT_FALSE(r.Opened());  // an ordinary open afterwards says nothing
}

TEST(Reconnect, StopAndSwitchingOffEndTheWait) {
    TReconnect r;
    r.SetEnabled(true);
    r.Closed(TCloseReason::Error, 0);
    r.Stop();  // the user's Disconnect
    EXPECT_FALSE(r.Waiting());
    EXPECT_FALSE(r.CheckDue(1000));
    r.Closed(TCloseReason::Gone, 2000);
    r.SetEnabled(false);
    EXPECT_FALSE(r.Waiting());
    // The wait was cancelled, so this open is no return of a lost port.
    EXPECT_FALSE(r.Opened());
}

TEST(Reconnect, EventTexts) {
    EXPECT_EQ(ClockText(12 * 3600000 + 3 * 60000 + 4 * 1000 + 120), "12:03:04.120");
    EXPECT_EQ(ClockText(0), "00:00:00.000");
    EXPECT_EQ(ClockText(86'399'999), "23:59:59.999");
    // 43,384,120 ms is the same 12:03:04.120 as above. With an empty reason the brackets are left
    // out too.
    EXPECT_EQ(PortLostText(43'384'120, "Input/output error"),
              "port lost 12:03:04.120 (Input/output error)");
    EXPECT_EQ(PortLostText(43'384'120, ""), "port lost 12:03:04.120");
    EXPECT_EQ(PortBackText(43'389'871), "port back 12:03:09.871");
}

}  // namespace
