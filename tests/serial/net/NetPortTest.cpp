// Ports beyond local devices, through TComPort as the window and the
// command-line tool use them: raw TCP and RFC 2217 against the real ser2net
// (a pseudo-terminal as its device), a small fake Telnet server for what
// ser2net will not produce, the built-in loop-back and pseudo-terminal pairs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linktest/LinkProbe.h"
#include "serial/ComPort.h"
#include "serial/UiQueue.h"
#include "serial/net/Telnet.h"
#include "support/FakeTelnetServer.h"
#include "support/Pty.h"
#include "support/PtyEcho.h"
#include "support/Ser2net.h"

using namespace std::chrono_literals;

namespace {

// The counter is an int because an unsigned char one would wrap before 256 and the loop would
// never end. The result holds 0x00 and 0xFF, so it must travel with its length, not as a C string.
std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// Takes ints so that Telnet constants, small numbers and values above 127 can be mixed without a
// narrowing error. Zero bytes are kept, which a plain string literal passed as a C string would
// lose.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// The command number becomes the first payload byte. Sub(5, B({8})) is IAC SB 44 5 8 IAC SE on the
// wire, and a 0xFF in the value is doubled.
std::string Sub(int cmd, const std::string& value) {
    return Telnet::Subnegotiation(Telnet::OPT_COM_PORT,
                                  std::string(1, static_cast<char>(cmd)) + value);
}

// A fixed place for each line keeps the text comparable: "lines:CD-L" means CTS, DSR and RLSD are
// on and Ring is off.
std::string LinesText(const TModemLines& l) {
    std::string s = "lines:";
    s += l.CTS ? 'C' : '-';
    s += l.DSR ? 'D' : '-';
    s += l.Ring ? 'R' : '-';
    s += l.RLSD ? 'L' : '-';
    return s;
}

// The queue outlives the port: it is declared first.
class NetPortTest : public ::testing::Test {
  protected:
    NetPortTest() : port(ui.Poster()) {
        port.OnAfterOpen = [this] { log.push_back("open"); };
        port.OnAfterClose = [this] { log.push_back("close"); };
        port.OnLinesChanged = [this](const TModemLines& l) { lines.push_back(LinesText(l)); };
        // Text and kind are pushed together, so errors[i] and kinds[i] belong to the same error.
        // Clear both or neither.
        port.OnError = [this](const EComPort& e) {
            errors.push_back(e.what());
            kinds.push_back(e.Kind());
        };
        // Reads what was announced and appends it. A test that sets its own OnRxChar replaces
        // this, and received then stays as it was.
        port.OnRxChar = [this](std::size_t count) { received += port.Read(count); };
    }

    // Opens the port on name; on a failure returns the error, thrown by Open
    // or (when the connection is still on its way) fired by the port.
    std::optional<EComPort> OpenOn(const std::string& name) {
        port.SetPort(name);
        try {
            port.Open();
        } catch (const EComPort& e) {
            return e;
        }
        // No error here means only that Open did not throw. A test that expects a failed
        // connection must still pump ui and look at errors.
        return std::nullopt;
    }

    // Counts everything since received was last cleared, not just new bytes. The test is >=
    // because data may come in several pieces.
    bool WaitReceived(std::size_t n, std::chrono::milliseconds timeout = 10s) {
        return ui.PumpUntil([&] { return received.size() >= n; }, timeout);
    }

    // Writes from the UI side, pumping events meanwhile is not needed: the
    // port's write returns once the bytes are taken.
    TUiQueue ui;
    TComPort port;
    std::vector<std::string> log;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    std::vector<TComErrorKind> kinds;
    std::string received;
};

// ---------------------------------------------------------------- ser2net

class NetSer2netTest : public NetPortTest {
  protected:
    NetSer2netTest() : server(pty.SlavePath()) { pty.HoldSlave(); }
    // Checked here and not in the constructor because ASSERT_ macros need a void function to
    // return from. A fatal failure in SetUp also keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(server.Ok()) << server.Problem(); }
    // Must stay declared before server: members are built in this order and the server's
    // constructor takes the slave path.
    TPty pty;
    TSer2net server;
};

TEST_F(NetSer2netTest, EveryByteValueBothWaysOverRawTcpAndRfc2217) {
    const std::string all = AllByteValues();
    for (const std::string& url : {server.RawUrl(), server.Rfc2217Url()}) {
        SCOPED_TRACE(url);
        // The same port object serves both rounds, so bytes of the raw TCP round must not count
        // towards the RFC 2217 one.
        received.clear();
        const auto err = OpenOn(url);
        ASSERT_FALSE(err) << err->what();
        ASSERT_TRUE(port.Connected());
        // From the port through ser2net to the pseudo-terminal. Over RFC 2217 the 0xFF among the
        // bytes is also Telnet's IAC, so it arrives once only if both ends handle the doubling.
        port.Write(all);
        EXPECT_EQ(pty.Receive(all.size(), 10s), all);
        pty.Send(all);
        ASSERT_TRUE(WaitReceived(all.size())) << received.size();
        EXPECT_EQ(received, all);
        port.Close();
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(errors.empty()) << errors.front();
        // ser2net lets the next client in once it has seen this one go.
        ui.PumpFor(100ms);
    }
}

// Waits until the pty's line shows speed and stop bits.
bool WaitLine(const TPty& pty, speed_t speed, bool twoStop,
              std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Zeroed each time round, so that a failed tcgetattr leaves speed 0 and does not match a
        // real speed.
        termios t{};
        tcgetattr(pty.MasterFd(), &t);
        // Speed and stop bits must match in the same reading; a state where just one of them has
        // arrived does not count. The deadline is looked at afterwards, so even a zero time-out
        // gets one reading.
        if (cfgetospeed(&t) == speed && ((t.c_cflag & CSTOPB) != 0) == twoStop) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(NetSer2netTest, LineSettingsReachTheDeviceAtOpenAndWhenChanged) {
    TComSettings s;
    s.Port = server.Rfc2217Url();
    s.BaudRate = "19200";
    s.StopBits = "2";
    s.Parity = "Even";
    port.SetSettings(s);
    ASSERT_NO_THROW(port.Open());
    // Parity was set too, but WaitLine looks at speed and stop bits only.
    EXPECT_TRUE(WaitLine(pty, B19200, true));
    port.SetBaudRate("57600");
    // Reads the settings back so that s holds 57600. The old copy still says 19200 and would undo
    // the speed change just made.
    s = port.Settings();
    s.StopBits = "1";
    port.SetSettings(s);
    EXPECT_TRUE(WaitLine(pty, B57600, false));
    // A pseudo-terminal behind ser2net has no modem lines: dark, no error.
    port.SetDTR(false);
    port.SetRTS(true);
    // Gives a late error or line change time to arrive before the two checks below.
    ui.PumpFor(300ms);
    EXPECT_EQ(port.ModemLines(), TModemLines{});
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(NetSer2netTest, LinkTestOverRfc2217LosesNothingAt50ms) {
    // Sends the probes back from the device side, so every answer has crossed ser2net twice.
    TEcho echo(pty.MasterFd());
    ASSERT_FALSE(OpenOn(server.Rfc2217Url()));
    TLinkProbe probe;
    probe.Start();
    const auto t0 = std::chrono::steady_clock::now();
    auto tick = [&] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - t0)
                                              .count());
    };
    // Takes the place of the fixture's handler: the bytes go to the probe with their arrival time
    // and not into received.
    port.OnRxChar = [&](std::size_t count) {
        // The cast keeps bytes above 127 from turning negative where char is signed.
        for (char c : port.Read(count)) probe.ParseTestChar(static_cast<unsigned char>(c), tick());
    };
    constexpr int kProbes = 40;
    for (int i = 0; i < kProbes; ++i) {
        port.Write(probe.NextProbe());
        probe.ProbeSent(tick());
        // Pumping between the writes spaces the probes 50 ms apart and lets answers be handled
        // meanwhile; 40 probes take about two seconds.
        ui.PumpFor(50ms);
    }
    // The last answers may take a while on a busy machine; a lost one never comes.
    auto answered = [&] {
        // The received counts are kept per letter, so the total is the sum over A to Z.
        int in = 0;
        for (char letter = 'A'; letter <= 'Z'; ++letter) in += probe.RecvCount(letter);
        return in;
    };
    // The result is not checked here: after a time-out the counts below tell how many answers are
    // missing.
    ui.PumpUntil([&] { return answered() == kProbes; }, 10s);
    const TLinkProbe::TStats st = probe.Tick('.');
    EXPECT_EQ(st.Out, kProbes);
    EXPECT_EQ(st.In, kProbes);
    EXPECT_EQ(st.LostText, "0");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(NetSer2netTest, ServerStoppedWhileOpenGivesOneErrorAndClosesThePort) {
    for (const std::string& url : {server.Rfc2217Url(), server.RawUrl()}) {
        SCOPED_TRACE(url);
        // A server of its own for each round, on the same pseudo-terminal, can be stopped without
        // touching the fixture's server.
        TSer2net own(pty.SlavePath());
        ASSERT_TRUE(own.Ok()) << own.Problem();
        errors.clear();
        kinds.clear();
        log.clear();
        // The fixture's URL only selects the protocol; the port opened is the own server's URL of
        // the same kind.
        const std::string name = url == server.RawUrl() ? own.RawUrl() : own.Rfc2217Url();
        ASSERT_FALSE(OpenOn(name));
        own.Stop();
        ASSERT_TRUE(ui.PumpUntil([&] { return !errors.empty(); }, 20s));
        // The wait above ends at the first error. This extra time lets a second one show up before
        // the count is checked.
        ui.PumpFor(200ms);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(kinds[0], TComErrorKind::Gone);
        EXPECT_NE(errors[0].find(name), std::string::npos) << errors[0];
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(port.LastCloseReason(), TCloseReason::Gone);
        // The test never calls Close, so the "close" entry comes from the port closing itself
        // after the loss.
        EXPECT_EQ(log, (std::vector<std::string>{"open", "close"}));
    }
}

// ---------------------------------------------------------------- errors

TEST_F(NetPortTest, RefusedConnectionIsAnOpenErrorNamingThePort) {
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(TSer2net::FreePort());
    // Both outcomes are valid: Open may throw the refusal itself or return while the connection is
    // still being made.
    auto err = OpenOn(name);
    if (!err) {
        // Still on its way when Open returned: the same error comes as an event.
        ASSERT_TRUE(ui.PumpUntil([&] { return !errors.empty(); }, 20s));
        EXPECT_EQ(kinds[0], TComErrorKind::Missing);
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        EXPECT_EQ(errors[0].rfind("Unable to open com port " + name + ": Connection refused", 0),
                  0u)
            << errors[0];
    } else {
        EXPECT_EQ(err->Kind(), TComErrorKind::Missing);
        // ECONNREFUSED is 111 on Linux, the number the message below also carries.
        EXPECT_EQ(err->Code(), ECONNREFUSED);
        EXPECT_EQ(
            std::string(err->what())
                .rfind("Unable to open com port " + name + ": Connection refused (error code: 111)",
                       0),
            0u)
            << err->what();
        // An open that throws fires neither the open nor the close event.
        EXPECT_TRUE(log.empty());
    }
    EXPECT_FALSE(port.Connected());
}

TEST_F(NetPortTest, UnreadableNamesAndUnknownHostsAreOpenErrors) {
    // The name fails before any connection is tried, so the error must come from Open itself and
    // no pumping is needed.
    auto err = OpenOn("tcp://host-without-port");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Kind(), TComErrorKind::Open);
    EXPECT_NE(std::string(err->what()).find("missing port number"), std::string::npos)
        << err->what();

    // The top-level name .invalid is reserved and never resolves, so this does not depend on what
    // hosts exist.
    err = OpenOn("tcp://kavlin-no-such-host.invalid:2000");
    std::string text = err ? err->what() : "";
    // IO stands for "no error seen yet". The check below does not accept it, so it cannot pass by
    // accident.
    TComErrorKind kind = err ? err->Kind() : TComErrorKind::IO;
    if (!err) {
        ASSERT_TRUE(ui.PumpUntil([&] { return !errors.empty(); }, 30s));
        text = errors[0];
        kind = kinds[0];
    }
    // Without a name server the lookup may only fail for now (kind Open).
    EXPECT_TRUE(kind == TComErrorKind::Missing || kind == TComErrorKind::Open) << text;
    EXPECT_NE(text.find("kavlin-no-such-host.invalid"), std::string::npos) << text;
    EXPECT_FALSE(port.Connected());
}

// ---------------------------------------------------------------- fake Telnet server

TEST_F(NetPortTest, TelnetCommandsInTheStreamAreNotData) {
    TFakeTelnetServer server;
    ASSERT_FALSE(OpenOn("rfc2217://127.0.0.1:" + std::to_string(server.Port())));
    // Open may return before the connection is up, so wait until the server has a client to send
    // to.
    ASSERT_TRUE(server.WaitAccepted(1));
    using namespace Telnet;
    // Commands are mixed in between the letters. Without them and with IAC IAC as one byte, a b c
    // d e 0xFF f g h is left: nine bytes.
    server.Send("ab" + B({IAC, NOP}) + "cd" + B({IAC, WILL, OPT_ECHO, IAC, DO, 24}) +
                Sub(107, B({0x30})) + "e" + B({IAC, IAC}) + "f" + B({IAC, SB, 99, 1, 2, IAC, SE}) +
                "g" + B({IAC, 249}) + "h");
    ASSERT_TRUE(WaitReceived(9));
    // Nine bytes are already there; a command byte wrongly passed on as data would arrive now and
    // spoil the comparison.
    ui.PumpFor(100ms);
    // The literal is split because a hex escape takes every hex digit after it, and f is one.
    EXPECT_EQ(received,
              "abcde\xff"
              "fgh");
    // Offers we do not take are refused, each once.
    EXPECT_TRUE(server.WaitReceived(B({IAC, DONT, OPT_ECHO})));
    EXPECT_TRUE(server.WaitReceived(B({IAC, WONT, 24})));
    // The modem state carried CTS and DSR.
    ASSERT_TRUE(ui.PumpUntil([&] { return port.ModemLines().CTS; }));
    // The modem state sent was 0x30: 0x10 is CTS and 0x20 is DSR. 0x80, carrier detect, is not
    // set, so RLSD stays off.
    EXPECT_TRUE(port.ModemLines().DSR);
    EXPECT_FALSE(port.ModemLines().RLSD);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(NetPortTest, SettingsLinesAndBreakGoOutAsComPortCommands) {
    TFakeTelnetServer server;
    TComSettings s;
    s.Port = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    s.BaudRate = "115200";
    s.DataBits = "7";
    s.Parity = "Odd";
    s.StopBits = "1.5";
    s.Flow.XonXoffOut = true;
    s.Flow.XonXoffIn = true;
    port.SetSettings(s);
    ASSERT_NO_THROW(port.Open());
    // The speed goes out as four bytes, highest first: 115200 is 0x0001C200.
    EXPECT_TRUE(server.WaitReceived(Sub(1, B({0, 1, 0xC2, 0}))));
    // Seven data bits, parity 2 for odd and stop size 3 for 1.5. The two commands 5 select
    // XON/XOFF, value 2 for output and 15 for input.
    EXPECT_TRUE(server.WaitReceived(Sub(2, B({7})) + Sub(3, B({2})) + Sub(4, B({3})) +
                                    Sub(5, B({2})) + Sub(5, B({15}))));
    // Masks for the notifications wanted: 0x1E asks for overrun, parity, framing and break in the
    // line state, 0xFF for every modem state bit.
    EXPECT_TRUE(server.WaitReceived(Sub(10, B({0x1E})) + Sub(11, B({0xFF}))));
    // DTR enabled and RTS off by default.
    EXPECT_TRUE(server.WaitReceived(Sub(5, B({8})) + Sub(5, B({12}))));
    // Answers make it a port with modem lines.
    server.Send(Sub(105, B({8})) + Sub(105, B({12})));
    ui.PumpFor(100ms);
    port.SetDTR(false);
    port.SetRTS(true);
    // Command 5 again: 9 turns DTR off and 11 turns RTS on.
    EXPECT_TRUE(server.WaitReceived(Sub(5, B({9})) + Sub(5, B({11}))));
    // A change while open sends only what changed.
    s = port.Settings();
    s.Parity = "Space";
    port.SetSettings(s);
    // The parity command must follow directly on the RTS command sent before. Any unchanged
    // setting sent again would stand between them and break the match.
    EXPECT_TRUE(server.WaitReceived(Sub(5, B({11})) + Sub(3, B({5}))));
    port.SendBreak(30);
    // Value 5 starts the break and 6 ends it, so one SendBreak gives two commands.
    EXPECT_TRUE(server.WaitReceived(Sub(5, B({5})) + Sub(5, B({6}))));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(NetPortTest, ServerWithoutTheOptionIsAnOpenError) {
    TFakeTelnetServer server(false);
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    port.SetPort(name);
    std::optional<EComPort> err;
    // The refusal comes from a second thread because Open may hold this one while it waits for the
    // server's answer.
    std::thread refuse([&] {
        if (server.WaitReceived(B({Telnet::IAC, Telnet::WILL, Telnet::OPT_COM_PORT}))) {
            server.Send(B({Telnet::IAC, Telnet::DONT, Telnet::OPT_COM_PORT}));
        }
    });
    err = OpenOn(name);
    // Joined before the first ASSERT_ that could leave the test: destroying a running std::thread
    // ends the whole program.
    refuse.join();
    std::string text = err ? err->what() : "";
    TComErrorKind kind = err ? err->Kind() : TComErrorKind::IO;
    if (!err) {
        ASSERT_TRUE(ui.PumpUntil([&] { return !errors.empty(); }, 20s));
        text = errors[0];
        kind = kinds[0];
    }
    EXPECT_EQ(kind, TComErrorKind::Open);
    EXPECT_EQ(text.rfind("Unable to open com port " + name, 0), 0u) << text;
    EXPECT_NE(text.find("RFC 2217"), std::string::npos) << text;
    ui.PumpFor(100ms);
    EXPECT_FALSE(port.Connected());
    // None if Open threw, one if the refusal came as an event, but not both and not twice.
    EXPECT_LE(errors.size(), 1u);
}

TEST_F(NetPortTest, HostNamesAndIpv6Addresses) {
    TFakeTelnetServer v4;
    ASSERT_FALSE(OpenOn("tcp://localhost:" + std::to_string(v4.Port())));
    port.Write("x4");
    EXPECT_TRUE(v4.WaitReceived("x4"));
    port.Close();
    // Made only to learn whether the system knows IPv6 at all, and closed unused. The address ::1
    // can still be absent, hence the second skip below.
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) {
        GTEST_SKIP() << "no IPv6 here";
    }
    close(probe);
    TFakeTelnetServer v6(true, "::1");
    if (!v6.Ok()) {
        GTEST_SKIP() << "no IPv6 loop-back here";
    }
    ASSERT_FALSE(OpenOn("tcp://[::1]:" + std::to_string(v6.Port())));
    port.Write("x6");
    EXPECT_TRUE(v6.WaitReceived("x6"));
    v6.Send("back");
    EXPECT_TRUE(WaitReceived(4));
    EXPECT_EQ(received, "back");
}

// ---------------------------------------------------------------- loop://

TEST_F(NetPortTest, LoopReturnsEveryByteAndLoopsTheLines) {
    ASSERT_FALSE(OpenOn("loop://"));
    const std::string all = AllByteValues();
    std::string big;
    for (int i = 0; i < 2000; ++i) big += all;  // 512 KiB: more than the loop holds at once
    port.Write(all);
    ASSERT_TRUE(WaitReceived(all.size()));
    EXPECT_EQ(received, all);
    received.clear();
    // Received bytes are read when events are pumped, and none are pumped during this call. Write
    // must therefore take the whole text without waiting for the reader.
    port.Write(big);
    ASSERT_TRUE(WaitReceived(big.size()));
    // A plain comparison, so that a failure does not print both huge strings.
    EXPECT_TRUE(received == big);
    // DTR (on at open) drives DSR and DCD, RTS drives CTS.
    EXPECT_EQ(LinesText(port.ModemLines()), "lines:-D-L");
    port.SetRTS(true);
    // Waits for the reported change, not the current state. The empty() test must come first, as
    // back() needs an element.
    ASSERT_TRUE(ui.PumpUntil([&] { return !lines.empty() && lines.back() == "lines:CD-L"; }));
    port.SetDTR(false);
    ASSERT_TRUE(ui.PumpUntil([&] { return !lines.empty() && lines.back() == "lines:C---"; }));
    port.Close();
    // Closing reports the lines as off without further pumping.
    EXPECT_EQ(lines.back(), "lines:----");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(NetPortTest, LinkTestOnLoopLosesNothing) {
    ASSERT_FALSE(OpenOn("loop://"));
    TLinkProbe probe;
    probe.Start();
    // A made-up clock, moved on by 10 for each probe, so the times given to the probe do not
    // depend on how busy the machine is.
    std::uint32_t now = 0;
    port.OnRxChar = [&](std::size_t count) {
        for (char c : port.Read(count)) probe.ParseTestChar(static_cast<unsigned char>(c), now);
    };
    for (int i = 0; i < 60; ++i) {
        now += 10;
        port.Write(probe.NextProbe());
        probe.ProbeSent(now);
        ui.PumpFor(10ms);
    }
    ui.PumpFor(200ms);
    const TLinkProbe::TStats st = probe.Tick('.');
    EXPECT_EQ(st.Out, 60);
    EXPECT_EQ(st.In, 60);
    EXPECT_EQ(st.LostText, "0");
}

// ---------------------------------------------------------------- pty://

// Another program on the shown path: a child process that reads five bytes,
// answers with them in capitals and ends.
pid_t StartPeer(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        // O_NOCTTY keeps the opened terminal from becoming the child's controlling terminal.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied buffers. The codes name the step that failed: 2 open, 3 read, 4 write.
        if (fd < 0) _exit(2);
        char buf[5];
        std::size_t got = 0;
        while (got < sizeof buf) {
            // A terminal may return fewer bytes than asked for. The text has no newline, so this
            // also relies on the terminal not being in line mode.
            const ssize_t r = read(fd, buf + got, sizeof buf - got);
            if (r <= 0) _exit(3);
            got += static_cast<std::size_t>(r);
        }
        // Shifts by the distance between the cases, 'h' to 'H', so it works for lower-case letters
        // only.
        for (char& c : buf) c = static_cast<char>(c - 'a' + 'A');
        if (write(fd, buf, sizeof buf) != 5) _exit(4);
        tcdrain(fd);
        _exit(0);
    }
    return pid;
}

int WaitPeer(pid_t pid) {
    int status = -1;
    // Polls without blocking for about ten seconds, so a peer that hangs fails the test and does
    // not stall the run.
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    // Collects the killed child, so no zombie process is left.
    waitpid(pid, &status, 0);
    return -1;
}

TEST_F(NetPortTest, PtyPairExchangesBytesWithAnotherProcess) {
    ASSERT_FALSE(OpenOn("pty://"));
    const std::string peer = port.PeerPath();
    ASSERT_EQ(peer.rfind("/dev/pts/", 0), 0u) << peer;
    const pid_t pid = StartPeer(peer);
    port.Write("hello");
    ASSERT_TRUE(WaitReceived(5));
    EXPECT_EQ(received, "HELLO");
    // 0 means the peer opened the path, read five bytes and wrote five; other values are the codes
    // in StartPeer, or -1 for a crash or time-out.
    EXPECT_EQ(WaitPeer(pid), 0);
    // The peer has gone; the port stays usable for the next one.
    ui.PumpFor(100ms);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(port.ModemLines(), TModemLines{});
}

TEST_F(NetPortTest, NamedPtyPairHasALinkWhileOpen) {
    // A writable array, because mkdtemp replaces the six X in place.
    char dir[] = "/tmp/kavlin-pty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyV0";
    ASSERT_FALSE(OpenOn("pty://" + link));
    EXPECT_NE(port.PeerPath().find(link), std::string::npos) << port.PeerPath();
    const pid_t pid = StartPeer(link);
    port.Write("abcde");
    ASSERT_TRUE(WaitReceived(5));
    EXPECT_EQ(received, "ABCDE");
    EXPECT_EQ(WaitPeer(pid), 0);
    port.Close();
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and also fail for a dangling link,
    // hiding one that was left behind.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link left behind";
    // A file that is not a link is never replaced.
    {
        // Puts an ordinary empty file where the link was, for the open below to run into.
        FILE* f = fopen(link.c_str(), "w");
        fclose(f);
    }
    auto err = OpenOn("pty://" + link);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Kind(), TComErrorKind::Busy);
    // The file goes first, as rmdir removes empty directories only.
    unlink(link.c_str());
    rmdir(dir);
}

}  // namespace
