// The link test end to end: a loop-back plug, and two windows joined by a
// null-modem cable, one running the client and one echoing.
#include <poll.h>
#include <unistd.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <atomic>
#include <thread>

#include "WindowFixture.h"
#include "app/Lamp.h"
#include "app/TTimer.h"
#include "plotview/LinkTestCharts.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

// Copies everything from one master to the other until stopped: a null-modem
// cable between two pseudo-terminals (or, with one pair, a loop-back plug).
class TCable {
  public:
    TCable(int a, int b) : FThread([this, a, b] { Run(a, b); }) {}
    ~TCable() {
        FStop = true;
        FThread.join();
    }

  private:
    void Run(int a, int b) {
        char buf[4096];
        while (!FStop) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n > 0) {
                    const int to = i == 0 ? b : a;
                    ssize_t done = 0;
                    while (done < n) {
                        const ssize_t w = write(to, buf + done, static_cast<std::size_t>(n - done));
                        if (w > 0)
                            done += w;
                        else
                            poll(nullptr, 0, 1);
                    }
                }
            }
        }
    }
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

std::string AllLines(TKavlin* w) {
    w->RxView().Flush();
    std::string all;
    for (std::size_t i = 0; i < w->RxView().LineCount(); ++i) all += w->RxView().Line(i);
    return all;
}

// Every probe sent so far has its answer (a pseudo-terminal on a loaded
// machine may hand answers on a few hundred milliseconds late).
bool AllAnswered(TKavlin* w) {
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
        if (w->LinkTest().RecvCount(letter) < w->LinkTest().SentCount(letter)) return false;
    }
    return true;
}

}  // namespace

TEST_F(WindowTest, LinkTestStartStopAndFirstTick) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    EXPECT_EQ(Tester(w).TickTimer()->Interval(), 50u);  // no settings file: position 20
    EXPECT_EQ(Tester(w).IntervalLabel->text(), "Interval = 50 ms");
    SetTestRate(w, 3);
    EXPECT_EQ(Tester(w).IntervalLabel->text(), "Interval = 333 ms");

    Tester(w).TickTimer()->SetEnabled(false);  // the test drives the ticks itself
    StartStopLinkTest(w);                      // opens the port and starts
    ASSERT_TRUE(w->Port().Connected());
    EXPECT_EQ(Tester(w).RunningLamp->Color(), TLamp::Lime());
    EXPECT_EQ(Tester(w).StartButton->text(), "Stop");
    LinkTick(w);
    EXPECT_EQ(Tester(w).OutFigure->text(), "0");
    EXPECT_EQ(Tester(w).DelayFigure->text(), "N/A");
    EXPECT_EQ(Tester(w).ErrorFigure->text(), "NA");
    EXPECT_EQ(Tester(w).ProbeLamp->Color(), TLamp::Lime());
    EXPECT_TRUE(Tester(w).ServerGroup->isHidden());  // running: the server group hides
    EXPECT_EQ(pty.Receive(8), "Hello A\n");

    StartStopLinkTest(w);
    EXPECT_EQ(Tester(w).RunningLamp->Color(), TLamp::Red());
    EXPECT_EQ(Tester(w).StartButton->text(), "Start");
    LinkTick(w);
    EXPECT_EQ(Tester(w).OutFigure->text(), "1");  // statistics stay on show
    EXPECT_EQ(pty.ReceiveAvailable(100ms), "");
}

TEST_F(WindowTest, LoopBackCountsEveryProbe) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    TCable plug(pty.MasterFd(), pty.MasterFd());
    SetTestRate(w, 20);
    StartStopLinkTest(w);
    PumpFor(1500ms);
    // Stop probing but keep recognising until every answer is back, so the
    // last probes' answers count however loaded the machine is.
    Tester(w).TickTimer()->SetEnabled(false);
    PumpUntil([w] { return AllAnswered(w); }, 10s);
    const TLinkProbe::TStats s = w->LinkTest().Tick('.');
    EXPECT_GE(s.Out, 10);
    EXPECT_EQ(s.In, s.Out);
    EXPECT_EQ(s.LostText, "0");
    EXPECT_EQ(s.ErrorText, "0.00%");
    ASSERT_TRUE(s.DelayText.ends_with(" ms")) << s.DelayText;
    EXPECT_LT(std::stoi(s.DelayText), 50);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, NullModemWithEchoServerLosesNothing) {
    TPty a, b;
    TCable cable(a.MasterFd(), b.MasterFd());
    TKavlin* client = MakeWindow();
    TKavlin* server = MakeWindow(false);
    client->Port().SetPort(a.SlavePath());
    server->Port().SetPort(b.SlavePath());
    SetEcho(server, true);
    Connect(server);
    SetTestRate(client, 20);
    StartStopLinkTest(client);
    ASSERT_TRUE(PumpUntil([&] { return Tester(client).OutFigure->text().toInt() >= 200; }, 30s));
    Tester(client).TickTimer()->SetEnabled(false);
    PumpUntil([client] { return AllAnswered(client); }, 10s);
    const TLinkProbe::TStats s = client->LinkTest().Tick('.');
    EXPECT_EQ(s.In, s.Out);
    EXPECT_EQ(s.LostText, "0");
    EXPECT_EQ(s.ErrorText, "0.00%");
    LinkTick(server);
    EXPECT_TRUE(Tester(server).ClientGroup->isHidden());  // echoing: the client group hides
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, HidingTheTesterStopsTheTest) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    ToggleTester(w);
    StartStopLinkTest(w);
    ASSERT_TRUE(w->LinkTest().Running());
    ToggleTester(w);
    EXPECT_FALSE(w->LinkTest().Running());
    EXPECT_EQ(Tester(w).StartButton->text(), "Start");
}

// The far end holds the line by software flow control: every probe counts
// as lost at once (no box, no wait for the write time-out), and the input
// view says when the hold starts and when it ends.
TEST_F(WindowTest, HeldLineCountsProbesAsLostWithoutABox) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    w->Port().SetFlowControl("Software");
    Tester(w).TickTimer()->SetEnabled(false);  // the test drives the ticks itself
    StartStopLinkTest(w);
    ASSERT_TRUE(w->Port().Connected());
    LinkTick(w);
    EXPECT_EQ(pty.Receive(8), "Hello A\n");

    pty.Send("\x13");  // XOFF
    ASSERT_TRUE(PumpUntil([&] {
        LinkTick(w);
        return w->LinkTest().SentCount('B') > 0 && Errors.empty() &&
               AllLines(w).find("--- sending held") != std::string::npos;
    }));
    for (int i = 0; i < 4; ++i) LinkTick(w);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    const TLinkProbe::TStats held = w->LinkTest().Tick('.');
    EXPECT_GE(held.Out, 6);
    EXPECT_EQ(held.In, 0);
    EXPECT_EQ(held.LostText, std::to_string(held.Out));
    EXPECT_TRUE(w->LinkTest().Running());

    pty.Send("\x11");  // XON
    ASSERT_TRUE(PumpUntil([&] {
        LinkTick(w);
        return AllLines(w).find("--- sending resumed") != std::string::npos;
    }));
    const std::string probe = pty.Receive(8);
    EXPECT_TRUE(probe.starts_with("Hello ")) << probe;
    const std::string all = AllLines(w);
    const std::size_t at = all.find("--- sending held: flow control");
    ASSERT_NE(at, std::string::npos) << all;
    EXPECT_EQ(all.find("--- sending held", at + 1), std::string::npos) << all;
    EXPECT_GT(all.find("--- sending resumed"), at);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// The charts follow the test: every answer through a loop-back plug, the
// probes a silent line never answers counted lost when their letter comes
// round again, and Start empties them.
TEST_F(WindowTest, ChartsCountEveryAnswerAndLossAndStartEmptiesThem) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    TTesterPanel& t = Tester(w);
    EXPECT_FALSE(t.ChartsBox->isChecked());
    EXPECT_TRUE(t.Charts->isHidden());  // the window looks as before
    t.TickTimer()->SetEnabled(false);   // the test drives the ticks itself
    StartStopLinkTest(w);
    ASSERT_TRUE(w->Port().Connected());
    {
        TCable plug(pty.MasterFd(), pty.MasterFd());
        for (int i = 0; i < 10; ++i) {
            LinkTick(w);
            ASSERT_TRUE(PumpUntil([w] { return AllAnswered(w); }, 10s));
        }
    }
    EXPECT_EQ(t.DelayStats().Summary().Answered, 10u);
    EXPECT_EQ(t.DelayStats().Summary().Lost, 0u);
    t.ChartsBox->setChecked(true);
    EXPECT_TRUE(t.Charts->isVisible());
    // Repaints are coalesced: the text catches up within a frame.
    EXPECT_TRUE(PumpUntil([&] { return t.Charts->SummaryText().startsWith("10 answered"); }, 5s))
        << t.Charts->SummaryText().toStdString();

    // The plug is pulled: 15 probes go out on "K".."Y" unanswered, 10 reuse
    // the answered "A".."J", and each of the next 5 finds its letter's last
    // probe ("K".."O") without an answer.
    for (int i = 0; i < 15 + 10 + 5; ++i) LinkTick(w);
    EXPECT_EQ(t.DelayStats().Summary().Answered, 10u);
    EXPECT_EQ(t.DelayStats().Summary().Lost, 5u);

    StartStopLinkTest(w);  // stop
    StartStopLinkTest(w);  // start again: the charts empty
    EXPECT_EQ(t.DelayStats().Summary().Answered, 0u);
    EXPECT_EQ(t.DelayStats().Summary().Lost, 0u);
    t.ChartsBox->setChecked(false);
    EXPECT_TRUE(t.Charts->isHidden());
    EXPECT_TRUE(Errors.empty());
}
