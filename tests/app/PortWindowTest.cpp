// The tester window and its port: layout, panels, further windows, opening
// and closing a pseudo-terminal, the receive dispatch and failures.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QThread>
#include <thread>

#include "WindowFixture.h"
#include "app/Lamp.h"
#include "serial/FakeSysCalls.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {
// The flush comes first so that text the view still holds back is counted. Nothing is put between
// the lines, yet "hello\r\nworld" compares equal below, so a stored line carries its own line end
// and the last one may have none.
std::string AllLines(TKavlin* w) {
    w->RxView().Flush();
    std::string all;
    for (std::size_t i = 0; i < w->RxView().LineCount(); ++i) all += w->RxView().Line(i);
    return all;
}
// The message without its hint lines.
std::string FirstLine(const std::string& message) {
    // With no newline in the message, find gives npos and substr returns the whole text, so a
    // message without hints passes through unchanged.
    return message.substr(0, message.find('\n'));
}
// Processor time of the whole process, all threads together. Time spent sleeping or waiting for
// events does not count, which is what tells an idle window from a spinning one.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
}  // namespace

TEST_F(WindowTest, StartsWithLeftColumnMiddleAndExitStrip) {
    TKavlin* w = MakeWindow();
    EXPECT_EQ(w->windowTitle(), "Kavlin v2.7");
    EXPECT_EQ(w->width(), 630);
    EXPECT_EQ(w->height(), 545);
    EXPECT_EQ(w->Frame().ExitButton->width(), 610);
    EXPECT_TRUE(w->Frame().PortColumn->isVisible());
    EXPECT_TRUE(w->Frame().Middle->isVisible());
    EXPECT_TRUE(w->Frame().ExitRow->isVisible());
    EXPECT_FALSE(Tester(w).isVisible());
    EXPECT_FALSE(AutosendPanel(w).isVisible());
    EXPECT_FALSE(VirtualComGroup(w).isVisible());  // no bridge library here
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
    EXPECT_EQ(PortGroup(w).BaudRateBox->count(), 16);
    EXPECT_EQ(PortGroup(w).FlowControlBox->count(), 4);
    EXPECT_EQ(w->minimumHeight(), 510);
    // The widgets are looked up by object name, so renaming one in the window breaks this check;
    // the streamed name tells which one was not found.
    for (const char* name : {"Button1", "Memo1", "Memo2", "Edit5", "TrackBar1", "ComLed3",
                             "Splitter1", "ListBox1", "Panel7", "GroupBox4"}) {
        EXPECT_NE(w->findChild<QWidget*>(name), nullptr) << name;
    }
}

TEST_F(WindowTest, PanelTogglesWidenAndNarrowByTheirWidths) {
    TKavlin* w = MakeWindow();
    // Taken before any panel opens. With both panels open it must be the same, which shows that
    // the window grows to make room and the middle does not shrink.
    const int middle = w->Frame().Middle->width();
    ToggleTester(w);
    // Resizing takes effect through the event loop, so the events have to run before the widths
    // are read.
    PumpFor(20ms);
    EXPECT_EQ(w->width(), 630 + 171);
    // The button keeps 20 pixels less than the window: 610 of 630 at the start, 781 of 801 here.
    EXPECT_EQ(w->Frame().ExitButton->width(), 630 + 171 - 20);
    ToggleAutosend(w);
    PumpFor(20ms);
    EXPECT_EQ(w->width(), 630 + 171 + 209);
    EXPECT_EQ(w->Frame().Middle->width(), middle);
    SetEcho(w, true);
    // The tester was opened first and is closed first, while the autosend panel stays open: 630 +
    // 171 + 209 = 1010 goes down to 839. Each panel takes back just its own width, whatever the
    // order.
    ToggleTester(w);
    PumpFor(20ms);
    EXPECT_EQ(w->width(), 630 + 209);
    EXPECT_FALSE(Tester(w).EchoBox->isChecked());  // hiding the tester unticks Echo
    ToggleAutosend(w);
    PumpFor(20ms);
    EXPECT_EQ(w->width(), 630);
}

TEST_F(WindowTest, CreateNewInstanceMakesIndependentSlaveWindows) {
    TKavlin* w = MakeWindow();
    w->Button7Click();
    w->Button7Click();
    std::vector<TKavlin*> slaves;
    // The new windows are picked out of the application's top-level widgets: those of the window's
    // class, other than the first one, and visible.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* k = dynamic_cast<TKavlin*>(top);
        if (k && k != w && k->isVisible()) slaves.push_back(k);
    }
    // An assertion that ends the test, because the lines below index slaves[0] and slaves[1].
    ASSERT_EQ(slaves.size(), 2u);
    for (TKavlin* s : slaves) EXPECT_EQ(s->windowTitle(), "Kavlin - Slave");
    EXPECT_NE(&slaves[0]->Port(), &slaves[1]->Port());
    // A panel toggle acts on its own window only.
    ToggleTester(slaves[0]);
    PumpFor(20ms);
    EXPECT_EQ(slaves[0]->width(), 630 + 171);
    EXPECT_EQ(w->width(), 630);
    // Closing a further window hides it; the main window stays.
    slaves[0]->Button5Click();
    EXPECT_FALSE(slaves[0]->isVisible());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(WindowTest, ConnectOpensAndClosesThePort) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    // Button1Click is a toggle: this first call opens the port, the next one closes it. The lamp
    // and the button text have to follow both ways.
    w->Button1Click();
    ASSERT_TRUE(w->Port().Connected());
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Lime());
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Disconnect");
    w->Button1Click();
    EXPECT_FALSE(w->Port().Connected());
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(WindowTest, MissingPortShowsTheExactMessage) {
    TKavlin* w = MakeWindow();
    w->Port().SetPort(Folder() + "/no-such-tty");
    Connect(w);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(FirstLine(Errors[0]), "Unable to open com port " + Folder() +
                                        "/no-such-tty: No such file or directory (error code: 2)");
    // The first line is compared in full, the hint only by how it begins, so the rest of the hint
    // can be reworded without breaking the test.
    EXPECT_NE(Errors[0].find("\nThe device is not present"), std::string::npos) << Errors[0];
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
}

TEST_F(WindowTest, SecondWindowCannotOpenAPortTheFirstHolds) {
    TPty pty;
    TKavlin* a = MakeWindow();
    TKavlin* b = MakeWindow(false);
    a->Port().SetPort(pty.SlavePath());
    // Both windows may name the same port; naming it does not open it. The conflict comes when b
    // connects while a holds the port.
    b->Port().SetPort(pty.SlavePath());
    Connect(a);
    ASSERT_TRUE(a->Port().Connected());
    Connect(b);
    EXPECT_FALSE(b->Port().Connected());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(FirstLine(Errors[0]), "Unable to open com port " + pty.SlavePath() +
                                        ": Device or resource busy (error code: 16)");
}

TEST_F(WindowTest, ReceivedChunkReachesTheViewInOrderAndEchoReturnsIt) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    pty.Send("hello\r\nworld");
    // The bytes come in while the event loop runs, so the text is waited for. It also puts the
    // echo check below after the data has been handled, when an echo would already have been
    // started.
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w) == "hello\r\nworld"; }));
    EXPECT_EQ(pty.ReceiveAvailable(100ms), "");  // no echo while unticked

    SetEcho(w, true);
    pty.Send("ab");
    EXPECT_EQ(Await(pty, 2), "ab");
    // "world" had no line end, so "ab" joins on to it. The echoed bytes are sent back but not
    // shown a second time.
    EXPECT_EQ(AllLines(w), "hello\r\nworldab");
}

TEST_F(WindowTest, NothingIsLostWhileTheWindowIsBusy) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    // 1 MiB of the repeating alphabet: a lost piece shows in the size, and pieces out of order
    // show in the pattern.
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    // A pty buffers far less than 1 MiB, so the send needs its own thread. It is joined before any
    // event is pumped, so all the data must have been taken off the pty without help from the UI
    // thread.
    std::thread device([&] { pty.Send(data); });
    QThread::sleep(2);  // the UI thread is held, as by a long send or a modal box
    device.join();
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).size() == data.size(); }, 20s));
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so that a failure does not print two
    // megabyte-long strings.
    EXPECT_TRUE(AllLines(w) == data);
}

TEST_F(WindowTest, SelectorChangeLeavesThePortClosed) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    ASSERT_TRUE(w->Port().Connected());
    // The first argument says which setting changes, 2 for the baud rate and 3 for the flow
    // control; the second is an index in that box. Looking the index up by text keeps the test
    // independent of the order of the entries.
    w->ComComboBox1Change(2, PortGroup(w).BaudRateBox->findText("115200"));
    EXPECT_FALSE(w->Port().Connected());
    EXPECT_EQ(w->Port().Settings().BaudRate, "115200");
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
    w->Button1Click();
    EXPECT_TRUE(w->Port().Connected());
    w->ComComboBox1Change(3, PortGroup(w).FlowControlBox->findText("Hardware"));
    EXPECT_FALSE(w->Port().Connected());
    EXPECT_EQ(FlowControlName(w->Port().Settings().Flow), "Hardware");
    EXPECT_TRUE(Errors.empty());

    // Moving the open port to a device that cannot be opened: the open
    // error, and the port stays closed.
    w->Button1Click();
    ASSERT_TRUE(w->Port().Connected());
    // Qt does not emit activated when code changes the current item, so the signal is sent by hand
    // with the index of the entry just appended, count - 1.
    PortGroup(w).PortBox->addItem(QString::fromLatin1(Folder() + "/gone"));
    emit PortGroup(w).PortBox->activated(PortGroup(w).PortBox->count() - 1);  // as the user's pick
    EXPECT_FALSE(w->Port().Connected());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(FirstLine(Errors[0]), "Unable to open com port " + Folder() +
                                        "/gone: No such file or directory (error code: 2)");
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
}

TEST_F(WindowTest, SignalLampsFollowTheLinesAndRingLightsForASecond) {
    TKavlin* w = MakeWindow();
    // The port's handlers are called directly, so no port has to be open for the lamps to change.
    w->Port().OnLinesChanged(TModemLines{true, false, false, true});
    EXPECT_EQ(PortGroup(w).CtsLamp->Color(), TLamp::Red());   // CTS lit
    EXPECT_EQ(PortGroup(w).DsrLamp->Color(), TLamp::Dark());  // DSR dark
    EXPECT_EQ(PortGroup(w).RlsdLamp->Color(), TLamp::Red());  // RLSD lit
    w->Port().OnRing();
    EXPECT_EQ(PortGroup(w).RingLamp->Color(), TLamp::Red());
    PumpFor(600ms);
    w->Port().OnRing();  // a ring while lit does not extend the second
    // The second ring comes at about 600 ms and the wait ends at about 1300 ms. A lamp timed from
    // the first ring is dark by 1000 ms; one restarted by the second ring would stay lit until
    // 1600 ms and fail here.
    ASSERT_TRUE(PumpUntil([&] { return PortGroup(w).RingLamp->Color() == TLamp::Dark(); }, 700ms));
    w->Port().OnLinesChanged(TModemLines{});
    EXPECT_EQ(PortGroup(w).CtsLamp->Color(), TLamp::Dark());
    EXPECT_EQ(PortGroup(w).RlsdLamp->Color(), TLamp::Dark());
}

TEST_F(WindowTest, LineBoxesOnAPseudoTerminalRaiseNothing) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    PortGroup(w).DtrBox->setChecked(true);
    PortGroup(w).RtsBox->setChecked(true);
    PumpFor(350ms);  // several line-control ticks
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(PortGroup(w).CtsLamp->Color(), TLamp::Dark());
}

TEST_F(WindowTest, VanishedDeviceIsReportedOnceAndThePortCloses) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    ASSERT_TRUE(w->Port().Connected());
    // With the master end closed, a read on the slave fails with an input/output error, as it
    // would for an unplugged adapter.
    pty.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return !w->Port().Connected(); }));
    // Measured after the port has closed, so the cost of the failure itself is left out. A loop
    // that spins would use about 0.5 s of processor time in the 500 ms; the limit is 0.3 s. Errors
    // is counted after this wait, so a repeated report would show too.
    const double before = CpuSeconds();
    PumpFor(500ms);
    const double used = CpuSeconds() - before;
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "ReadFile function failed " + pty.SlavePath() +
                             ": Input/output error (error code: 5)");
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
    EXPECT_LT(used, 0.3) << "the window spins after the device vanished";
}

// The line-control tick runs at every closed line (text) and every byte (hex);
// DTR and RTS are asked of the device only when a box changes, never because
// data arrived.
TEST_F(WindowTest, ReceivedDataCausesNoLineRequests) {
    TPty pty;
    TKavlin* w = MakeWindow();
    auto sys = std::make_shared<TFakeSysCalls>();  // a pty with modem lines
    w->Port().SetSysCalls(sys);
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    ASSERT_TRUE(w->Port().HasModemLines());
    PumpFor(250ms);  // the first ticks bring the lines to the boxes
    // The baseline for the rest of the test: every later check compares with this count, so the
    // boxes must have settled first.
    const std::size_t settled = sys->LineSets;
    EXPECT_LE(settled, 3u);  // at open, then DTR lowered for its unticked box

    // A second descriptor on the same device, used to ask how many bytes are still unread;
    // FIONREAD does not consume them. O_NOCTTY keeps the terminal from becoming the process's
    // controlling one.
    const int view = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Data can wait in two places, the kernel's queue and the port's own input; both must be empty
    // before the data counts as taken.
    auto allTaken = [&] {
        int waiting = 0;
        ioctl(view, FIONREAD, &waiting);
        return waiting == 0 && w->Port().InputCount() == 0;
    };
    for (bool hex : {false, true}) {
        SendBar(w).HexViewBox->setChecked(hex);
        std::string lines;
        for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + "\r\n";
        pty.Send(lines);
        ASSERT_TRUE(PumpUntil(allTaken)) << (hex ? "hex" : "text");
        PumpFor(150ms);
        EXPECT_EQ(sys->LineSets, settled) << (hex ? "hex" : "text");
    }
    close(view);
    // A box that changes is applied once.
    PortGroup(w).RtsBox->setChecked(true);
    PumpFor(250ms);
    EXPECT_EQ(sys->LineSets, settled + 1);
    EXPECT_TRUE(Errors.empty());
}

// A setting change closes the open port with a line saying why and what to
// do, whether or not "Show events" is ticked.
TEST_F(WindowTest, SelectorChangeSaysWhyThePortClosed) {
    TPty pty;
    TKavlin* w = MakeWindow();
    w->Port().SetPort(pty.SlavePath());
    // Each case pairs a setting change with the line it must leave at the end of the view.
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        std::string Line;
    } const cases[] = {
        {"baud rate",
         [&] { w->ComComboBox1Change(2, PortGroup(w).BaudRateBox->findText("57600")); },
         "--- port closed: the baud rate changed to 57600; Connect to reopen"},
        {"flow control",
         [&] { w->ComComboBox1Change(3, PortGroup(w).FlowControlBox->findText("Software")); },
         "--- port closed: the flow control changed to Software; Connect to reopen"},
        {"line settings", [&] { w->LineSettingChosen(&TComSettings::StopBits, "1"); },
         "--- port closed: the stop bits changed to 1 (8N1); Connect to reopen"},
    };
    // In the second round each change picks the value already set in the first, and the port must
    // still close with the same line.
    for (const bool events : {false, true}) {
        Timeline(w).EventsBox->setChecked(events);
        for (const TCase& c : cases) {
            // Empties the view, so text from the case before cannot satisfy the checks.
            w->Memo1DblClick();
            w->Button1Click();
            ASSERT_TRUE(w->Port().Connected()) << c.Name;
            c.Change();
            EXPECT_FALSE(w->Port().Connected()) << c.Name;
            const std::string all = AllLines(w);
            EXPECT_TRUE(all.ends_with(c.Line)) << c.Name << ": " << all;
            // The line giving the reason replaces the plain one. It has a colon after "closed", so
            // this search for a line end there does not match it.
            EXPECT_EQ(all.find("--- port closed\n"), std::string::npos) << all;
        }
    }
    // A change while closed says nothing; a plain Disconnect keeps its line.
    w->Memo1DblClick();
    w->ComComboBox1Change(2, PortGroup(w).BaudRateBox->findText("9600"));
    EXPECT_EQ(AllLines(w), "");
    w->Button1Click();
    w->Button1Click();
    // "Show events" is still ticked from the last round, so other lines may stand before this one;
    // just the end is compared.
    EXPECT_TRUE(AllLines(w).ends_with("--- port closed")) << AllLines(w);
    EXPECT_TRUE(Errors.empty());
}
