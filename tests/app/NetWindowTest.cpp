// The window on ports beyond local devices: the built-in loop-back runs the
// whole program with no hardware, a pty:// pair shows its path in the input
// view for another program, and an RFC 2217 port served by the real ser2net
// carries the link test.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <atomic>
#include <thread>

#include "WindowFixture.h"
#include "app/Lamp.h"
#include "app/TTimer.h"
#include "support/Pty.h"
#include "support/PtyEcho.h"
#include "support/Ser2net.h"

using namespace std::chrono_literals;

namespace {

std::string AllLines(TKavlin* w) {
    w->RxView().Flush();
    std::string all;
    for (std::size_t i = 0; i < w->RxView().LineCount(); ++i) {
        all += w->RxView().Line(i);
        all += '\n';
    }
    return all;
}

}  // namespace

// The window fixture with the link test driven for a while.
class NetWindowTest : public WindowTest {
  protected:
    // Runs the link test for a while and returns the statistics of one more tick.
    static TLinkProbe::TStats RunLinkTest(TKavlin* w, std::chrono::milliseconds time) {
        SetTestRate(w, 20);  // 50 ms
        StartStopLinkTest(w);
        PumpFor(time);
        Tester(w).TickTimer()->SetEnabled(false);
        PumpFor(500ms);
        return w->LinkTest().Tick('.');
    }
};

TEST_F(NetWindowTest, LoopPortRunsTheLinkTestAndLightsTheLoopedLines) {
    TKavlin* w = MakeWindow();
    w->Port().SetPort("loop://");
    w->Button1Click();
    ASSERT_TRUE(w->Port().Connected());
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Lime());
    // DTR is ticked at start: DSR and DCD come back lit; RTS drives CTS.
    PortGroup(w).RtsBox->setChecked(true);
    ASSERT_TRUE(PumpUntil([&] { return PortGroup(w).CtsLamp->Color() == TLamp::Red(); }));
    EXPECT_EQ(PortGroup(w).DsrLamp->Color(),
              PortGroup(w).DtrBox->isChecked() ? TLamp::Red() : TLamp::Dark());
    const TLinkProbe::TStats s = RunLinkTest(w, 1500ms);
    EXPECT_GE(s.Out, 10);
    EXPECT_EQ(s.In, s.Out);
    EXPECT_EQ(s.LostText, "0");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(NetWindowTest, PtyPortShowsItsPathAndTalksWithAnotherProgram) {
    TKavlin* w = MakeWindow();
    w->Port().SetPort("pty://");
    w->Button1Click();
    ASSERT_TRUE(w->Port().Connected());
    const std::string path = w->Port().PeerPath();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_NE(AllLines(w).find(path), std::string::npos) << AllLines(w);
    // Another process opens the shown path and answers what it reads.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        char buf[3];
        std::size_t got = 0;
        while (fd >= 0 && got < 3) {
            const ssize_t r = read(fd, buf + got, 3 - got);
            if (r <= 0) _exit(3);
            got += static_cast<std::size_t>(r);
        }
        if (fd < 0 || write(fd, "pong", 4) != 4) _exit(2);
        _exit(0);
    }
    w->Port().Write("pin");
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).find("pong") != std::string::npos; }, 10s))
        << AllLines(w);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(NetWindowTest, Rfc2217PortFromSer2netCarriesTheLinkTest) {
    TPty pty;
    pty.HoldSlave();
    TSer2net server(pty.SlavePath());
    ASSERT_TRUE(server.Ok()) << server.Problem();
    TEcho echo(pty.MasterFd());
    TKavlin* w = MakeWindow();
    w->Port().SetPort(server.Rfc2217Url());
    const TLinkProbe::TStats s = RunLinkTest(w, 2000ms);
    EXPECT_GE(s.Out, 10);
    EXPECT_EQ(s.In, s.Out);
    EXPECT_EQ(s.LostText, "0");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // The server goes away: one error naming the port, the port closed.
    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); }, 20s));
    PumpFor(200ms);
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find(server.Rfc2217Url()), std::string::npos) << Errors[0];
    EXPECT_FALSE(w->Port().Connected());
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
}
