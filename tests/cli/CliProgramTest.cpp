// kavlin-cli run as a program: the test plays the device on the master side
// of pseudo-terminals and checks exit statuses, JSON figures and bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CaptureSink.h"
#include "cli/CliProcess.h"
#include "serial/ComPort.h"
#include "serial/EventLoop.h"
#include "support/Pty.h"
#include "terminal/RxView.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// A device thread on a master: calls fn with every chunk that arrives (and
// the time it came); fn may answer through the master.
class TDevice {
  public:
    TDevice(int master, std::function<void(const std::string&, Clock::time_point)> fn)
        : FMaster(master), FFn(std::move(fn)), FThread([this] { Run(); }) {}
    // The loop sees the flag after its current poll or callback, and the join waits for that. No
    // callback runs afterwards, so whatever the callback captures must be declared before the
    // device and outlive it.
    ~TDevice() {
        FStop = true;
        FThread.join();
    }

  private:
    void Run() {
        char buf[4096];
        while (!FStop) {
            pollfd p{FMaster, POLLIN, 0};
            // The 20 ms limit lets the loop look at the stop flag while the line is quiet. A
            // time-out and a failed poll are both just tried again.
            if (poll(&p, 1, 20) <= 0) continue;
            if ((p.revents & POLLIN) == 0) {
                // With no slave open the master reports the hang-up at once instead of waiting, so
                // without this sleep the loop would spin. Data still queued sets POLLIN too and is
                // read first.
                std::this_thread::sleep_for(5ms);  // no slave yet: hang-up
                continue;
            }
            const ssize_t n = read(FMaster, buf, sizeof buf);
            // A chunk is whatever one read returns, so a message may come in several calls or
            // several in one. A failed read, as when the slave closes in between, is passed over.
            if (n > 0) FFn(std::string(buf, static_cast<std::size_t>(n)), Clock::now());
        }
    }
    int FMaster;
    std::function<void(const std::string&, Clock::time_point)> FFn;
    std::atomic<bool> FStop{false};
    // Members are built in the order they are declared. The thread comes last because Run uses the
    // other three as soon as it starts.
    std::thread FThread;
};

// Returns only when all of the text is written. A write may take just a part, and one that takes
// nothing is tried again after waiting up to 20 ms for room.
void WriteAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 20);
        }
    }
}

// The last line of the output parsed as JSON.
nlohmann::json LastJson(const std::string& out) {
    // Line ends at the end go first, or the last line would be the empty text after them. From
    // "a\n{}\n" this leaves "a\n{}", and "{}" is parsed. Text that is not JSON makes parse throw,
    // which fails the test.
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return nlohmann::json::parse(
        s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1));
}

// The name alone sets the path, so a second call with the same name overwrites the first file. The
// temporary stream has closed the file before the path is returned.
std::string TempFile(const std::string& name, const std::string& content) {
    std::string path = testing::TempDir() + "kavlin-cli-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// ---- Link test ---------------------------------------------------------------

TEST(CliLinkTest, LoopBackPassesWithTheJsonFigures) {
    TPty pty;
    TDevice echo(pty.MasterFd(),
                 [&](const std::string& s, Clock::time_point) { WriteAll(pty.MasterFd(), s); });
    const TCliResult r =
        RunCli({"linktest", pty.SlavePath(), "--interval", "20", "--count", "30", "--json"});
    // Stops here with both outputs shown if the run failed, before LastJson tries to parse what
    // may not be JSON.
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const nlohmann::json j = LastJson(r.Out);
    EXPECT_EQ(j["port"], pty.SlavePath());
    EXPECT_EQ(j["interval_ms"], 20);
    EXPECT_EQ(j["out"], 30);
    EXPECT_EQ(j["in"], 30);
    EXPECT_EQ(j["lost"], 0);
    EXPECT_EQ(j["loss_percent"], 0.0);
    EXPECT_TRUE(j["passed"].get<bool>());
    for (const char* k :
         {"delay_ms_avg", "delay_ms_max", "delay_ms_p50", "delay_ms_p99", "jitter_ms"}) {
        EXPECT_TRUE(j[k].is_number()) << k;
    }
    // Percentiles of one set of delays must rise in this order, whatever the machine's speed, so
    // no fixed times are expected.
    EXPECT_LE(j["delay_ms_p50"].get<int>(), j["delay_ms_p99"].get<int>());
    EXPECT_LE(j["delay_ms_p99"].get<int>(), j["delay_ms_max"].get<int>());
    // Every answer in one bucket of the histogram; a pseudo-terminal has no latency timer.
    int counted = 0;
    for (const auto& c : j["histogram"]["counts"]) counted += c.get<int>();
    EXPECT_EQ(counted, 30) << j;
    // Edges enclose the buckets, so there is one more of them: three counts need four edges.
    EXPECT_EQ(j["histogram"]["edges_ms"].size(), j["histogram"]["counts"].size() + 1) << j;
    EXPECT_FALSE(j.contains("latency_timer_ms"));
}

TEST(CliLinkTest, SilentDeviceFailsWithAllLost) {
    TPty pty;
    TDevice silent(pty.MasterFd(), [](const std::string&, Clock::time_point) {});
    const TCliResult r =
        RunCli({"linktest", pty.SlavePath(), "--interval", "20", "--count", "5", "--json"});
    ASSERT_EQ(r.Status, 1) << r.Out << r.Err;
    const nlohmann::json j = LastJson(r.Out);
    EXPECT_EQ(j["out"], 5);
    EXPECT_EQ(j["in"], 0);
    EXPECT_EQ(j["loss_percent"], 100.0);
    // With no answer there is nothing to measure, so the delays are null and not 0, which would
    // read as an instant answer.
    EXPECT_TRUE(j["delay_ms_avg"].is_null());
    EXPECT_TRUE(j["delay_ms_max"].is_null());
    EXPECT_TRUE(j["jitter_ms"].is_null());
    EXPECT_FALSE(j["passed"].get<bool>());
}

TEST(CliLinkTest, MissingPortExitsTwoWithThePortsError) {
    const std::string name = "/dev/kavlin-cli-no-such-port";
    std::string expected;
    {
        // The expected text comes from opening the same name with the port class in this process,
        // so the test keeps no copy of the wording.
        TEventLoop loop;
        TComPort port(loop.Poster());
        port.SetPort(name);
        try {
            port.Open();
        } catch (const EComPort& e) {
            expected = e.what();
        }
    }
    // An empty text is found in any string, so without this check the search below would pass on
    // whatever the program printed.
    ASSERT_FALSE(expected.empty());
    const TCliResult r = RunCli({"linktest", name, "--count", "3"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find(expected), std::string::npos) << r.Err;
}

TEST(CliLinkTest, VanishedDeviceExitsTwoWithTheFiguresSoFar) {
    TPty pty;
    // No count or duration is given, so the run is ended by the device going away and not by its
    // own limit.
    TCliProcess p({"linktest", pty.SlavePath(), "--interval", "10", "--json"});
    // The slave must be open before the master is closed, or the program would fail on opening the
    // port instead of losing it in the middle of a run.
    ASSERT_TRUE(WaitOpened(pty));
    std::this_thread::sleep_for(100ms);
    pty.CloseMaster();
    ASSERT_EQ(p.Wait(), std::optional<int>(2)) << p.Out() << p.Err();
    const nlohmann::json j = LastJson(p.Out());
    EXPECT_FALSE(j["passed"].get<bool>());
    EXPECT_TRUE(j.contains("error"));
    EXPECT_FALSE(p.Err().empty());
}

TEST(CliLinkTest, DelayAboveMaxDelayFails) {
    TPty pty;
    TDevice slowEcho(pty.MasterFd(), [&](const std::string& s, Clock::time_point) {
        // The 120 ms lie between the limit of 40 and the interval of 200. Each answer is too slow
        // to pass but still comes before the next probe, so the run fails on delay with nothing
        // lost.
        std::this_thread::sleep_for(120ms);
        WriteAll(pty.MasterFd(), s);
    });
    const TCliResult r = RunCli({"linktest", pty.SlavePath(), "--interval", "200", "--count", "3",
                                 "--max-delay", "40", "--json"});
    ASSERT_EQ(r.Status, 1) << r.Out << r.Err;
    const nlohmann::json j = LastJson(r.Out);
    EXPECT_EQ(j["lost"], 0);
    EXPECT_GE(j["delay_ms_max"].get<int>(), 100);
    EXPECT_FALSE(j["passed"].get<bool>());
}

// The far end holds the line (XOFF) for a while: the probes it holds back
// count as lost, the test goes on, and the hold is told once each way.
TEST(CliLinkTest, HeldLineCountsProbesAsLostAndGoesOn) {
    TPty pty;
    // Only the device's thread touches this, so it needs no lock. It makes the hold happen once,
    // after the first chunk has been echoed.
    bool held = false;
    TDevice holder(pty.MasterFd(), [&](const std::string& s, Clock::time_point) {
        WriteAll(pty.MasterFd(), s);
        if (held) return;
        held = true;
        WriteAll(pty.MasterFd(), "\x13");  // XOFF
        // At 20 ms a probe this covers about 20 of the 40, so some are lost while those before and
        // after the hold can still be answered. The sleep is on the device's thread, which reads
        // nothing meanwhile.
        std::this_thread::sleep_for(400ms);
        WriteAll(pty.MasterFd(), "\x11");  // XON
    });
    const TCliResult r = RunCli({"linktest", pty.SlavePath(), "--flow", "Software", "--interval",
                                 "20", "--count", "40", "--json"});
    ASSERT_EQ(r.Status, 1) << r.Out << r.Err;
    const nlohmann::json j = LastJson(r.Out);
    EXPECT_EQ(j["out"], 40);
    EXPECT_GT(j["lost"].get<int>(), 0);
    EXPECT_LT(j["lost"].get<int>(), 40);
    EXPECT_FALSE(j["passed"].get<bool>());
    EXPECT_FALSE(j.contains("error"));
    const std::string heldLine = "--- sending held: flow control\n";
    const std::size_t at = r.Err.find(heldLine);
    ASSERT_NE(at, std::string::npos) << r.Err;
    // Searching again from one byte further finds a second notice if there is one. The resumed
    // line is searched from the first notice on, so its order is checked as well.
    EXPECT_EQ(r.Err.find(heldLine, at + 1), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("--- sending resumed\n", at), std::string::npos) << r.Err;
}

TEST(CliLinkTest, TextOutputEndsWithTheVerdict) {
    TPty pty;
    TDevice echo(pty.MasterFd(),
                 [&](const std::string& s, Clock::time_point) { WriteAll(pty.MasterFd(), s); });
    const TCliResult r = RunCli({"linktest", pty.SlavePath(), "--interval", "10", "--count", "5"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("Out 5  In 5  Lost 0  Error 0.00%"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("PASSED\n"), std::string::npos);
}

// Two programs over a null-modem pair: each pty's master is joined to the
// other's, so what one program writes the other reads.
TEST(CliLinkTest, EchoAndLinkTestOverANullModemLoseNothing) {
    // Both terminals are declared before the two devices, whose threads each read one master and
    // write the other, so both masters outlive both threads.
    TPty a, b;
    TDevice ab(a.MasterFd(),
               [&](const std::string& s, Clock::time_point) { WriteAll(b.MasterFd(), s); });
    TDevice ba(b.MasterFd(),
               [&](const std::string& s, Clock::time_point) { WriteAll(a.MasterFd(), s); });
    TCliProcess echo({"echo", a.SlavePath()});
    // The echo program must hold its port before the first probe is sent, or early probes could go
    // unanswered and count as lost.
    ASSERT_TRUE(WaitOpened(a));
    const TCliResult r =
        RunCli({"linktest", b.SlavePath(), "--interval", "10", "--count", "100", "--json"});
    // Echo has no end of its own, so it is interrupted and waited for before the link test's
    // status can end the test.
    echo.Interrupt();
    // 130 is the shell's convention for a program ended by a signal: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(echo.Wait(), std::optional<int>(130)) << echo.Err();  // ended by Ctrl+C
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const nlohmann::json j = LastJson(r.Out);
    EXPECT_EQ(j["out"], 100);
    EXPECT_EQ(j["in"], 100);
    EXPECT_EQ(j["lost"], 0);
}

TEST(CliLinkTest, InterruptEndsWithTheFiguresSoFar) {
    TPty pty;
    TDevice echo(pty.MasterFd(),
                 [&](const std::string& s, Clock::time_point) { WriteAll(pty.MasterFd(), s); });
    TCliProcess p({"linktest", pty.SlavePath(), "--interval", "10", "--json"});
    ASSERT_TRUE(WaitOpened(pty));
    // Room for about 30 probes at 10 ms each. A slow machine may send fewer, so the check below
    // asks only for more than none.
    std::this_thread::sleep_for(300ms);
    p.Interrupt();
    const std::optional<int> status = p.Wait();
    ASSERT_TRUE(status.has_value());
    const nlohmann::json j = LastJson(p.Out());
    EXPECT_GT(j["out"].get<int>(), 0);
    EXPECT_EQ(*status, 130);  // interrupted, whatever the figures say
}

// ---- Script ------------------------------------------------------------------

struct TScriptCase {
    const char* name;
    std::string script;
    std::vector<std::string> options;
    const char* answerTo;  // the device answers "OK\r\n" to this; nullptr: silent
    int status;
    std::string received;  // what the device gets (in full, when not empty)
    // Looked for anywhere in the output, while the received text has to match in full.
    const char* out;       // a text expected on stdout
};

void PrintTo(const TScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class CliScript : public testing::TestWithParam<TScriptCase> {};

TEST_P(CliScript, EndsWithTheModesStatus) {
    const TScriptCase& c = GetParam();
    TPty pty;
    // The device is still running when the test reads what it got, so both sides take this lock.
    std::mutex lock;
    std::string got;
    TDevice device(pty.MasterFd(), [&](const std::string& s, Clock::time_point) {
        std::lock_guard<std::mutex> g(lock);
        got += s;
        // Compares the end of all bytes so far, not the chunk, so a question split over two reads
        // is still recognised. The size is checked first because the subtraction is unsigned and
        // would wrap while less than the question has come.
        if (c.answerTo && got.size() >= std::string(c.answerTo).size() &&
            got.compare(got.size() - std::string(c.answerTo).size(), std::string::npos,
                        c.answerTo) == 0) {
            WriteAll(pty.MasterFd(), "OK\r\n");
        }
    });
    std::vector<std::string> args = {"script", pty.SlavePath(), TempFile(c.name, c.script)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.Status, c.status) << r.Out << r.Err;
    EXPECT_NE(r.Out.find(c.out), std::string::npos) << r.Out;
    // AnswerReady leaves this text empty, so its bytes are not compared and it rests on the status
    // and the output.
    if (!c.received.empty()) {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(got, c.received);
    }
}

// In AnswerNotReady the silent device gets the question twice, as the limit is 2, and the script's
// line "x" is not sent. In AnswerReady each question is answered, so the script runs to its last
// line.
INSTANTIATE_TEST_SUITE_P(
    Modes, CliScript,
    testing::Values(
        TScriptCase{"Interval",
                    "one\ntwo\n",
                    {"--interval", "0.05", "--line-end", "LF"},
                    nullptr,
                    0,
                    "one\ntwo\n",
                    "Auto: two"},
        // Lines under five characters are due at once.
        TScriptCase{
            "Clock", "a\nb\n", {"--clock", "--line-end", "CR"}, nullptr, 0, "a\rb\r", "Auto: b"},
        TScriptCase{"AnswerReady",
                    "x\ny\n",
                    {"--answer", "--question", "?", "--ok", "OK", "--wait", "20"},
                    "?\r\n",
                    0,
                    "",
                    "Auto: y"},
        TScriptCase{"AnswerNotReady",
                    "x\n",
                    {"--answer", "--question", "?", "--ok", "OK", "--limit", "2", "--wait", "20"},
                    nullptr,
                    1,
                    "?\r\n?\r\n",
                    "Error: Device not ready"}),
    [](const testing::TestParamInfo<TScriptCase>& i) { return std::string(i.param.name); });

// ---- Capture -----------------------------------------------------------------

// The view model's lines for bytes, printed by the capture's line rule.
std::string ViewOutput(const std::string& bytes, bool hex) {
    // The expected text is made here byte by byte with the view kept whole, while the program gets
    // its bytes in chunks. A difference between the two points to the handling of chunks.
    TRxView view;
    if (hex) view.Clear();
    for (unsigned char b : bytes) view.ShowRxChar(b, hex, false, 1 << 30);
    view.Flush();
    std::string out;
    for (std::size_t i = 0; i < view.LineCount(); ++i) {
        // An empty last line has not been begun, so it is not printed. Empty lines before it are.
        if (i + 1 == view.LineCount() && view.Line(i).empty()) break;
        out += TCaptureSink::LineText(view.Line(i), hex);
    }
    return out;
}

class CliCapture : public testing::TestWithParam<bool> {};

TEST_P(CliCapture, PrintsWhatTheViewModelShows) {
    const bool hex = GetParam();
    // The s suffix keeps the bytes after the NUL. The text mixes CR LF, LF CR and CR CR LF with
    // bytes outside printable ASCII, and closes with the word that ends the capture.
    const std::string bytes = "line one\r\nline two\n\rthird\r\r\nx\0y\x7f\xe9 END"s;
    TPty pty;
    std::vector<std::string> args = {"capture", pty.SlavePath(), "--until", "END"};
    if (hex) args.push_back("--hex");
    TCliProcess p(args);
    ASSERT_TRUE(WaitOpened(pty));
    // In pieces, so lines are split over chunks.
    for (std::size_t i = 0; i < bytes.size(); i += 5) {
        // Pieces of five put "E" at the end of one and "ND" in the next, so the end word has to be
        // found across chunks. The pause makes it likely that they are read separately.
        pty.Send(bytes.substr(i, 5));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(p.Wait(), std::optional<int>(0)) << p.Err();
    EXPECT_EQ(p.Out(), ViewOutput(bytes, hex));
}

INSTANTIATE_TEST_SUITE_P(TextAndHex, CliCapture, testing::Bool());

TEST(CliCaptureFile, WritesTheFileAndStopsAtTheDuration) {
    TPty pty;
    const std::string out = testing::TempDir() + "kavlin-cli-capture.txt";
    TCliProcess p({"capture", pty.SlavePath(), "--timestamps", "--out", out, "--duration", "1"});
    ASSERT_TRUE(WaitOpened(pty));
    // "def" has no line end, so it can appear in the file only if the half line is written when
    // the time is up.
    pty.Send("abc\r\ndef");
    ASSERT_EQ(p.Wait(), std::optional<int>(0)) << p.Err();
    std::ifstream f(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    // "HH:MM:SS.mmm abc\nHH:MM:SS.mmm def\n"
    ASSERT_EQ(text.size(), 2 * 13 + 8u) << text;
    // A stamp with its space takes 13 characters. "abc\n" fills 13 to 16, the second stamp 17 to
    // 29, and "def\n" starts at 30.
    EXPECT_EQ(text.substr(13, 4), "abc\n");
    EXPECT_EQ(text.substr(30, 4), "def\n");
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[8], '.');
}

// The numbers of each line as CSV rows, the header again when a series is added.
TEST(CliCaptureFile, CsvRowsOfTheNumbers) {
    TPty pty;
    TCliProcess p({"capture", pty.SlavePath(), "--csv", "--duration", "1"});
    ASSERT_TRUE(WaitOpened(pty));
    // "boot" holds no number and gives no row. The last line brings in t, so the five rows are a
    // header, two rows, a new header and one row.
    pty.Send("boot\r\nsin:0.5,cos:0.8\r\nsin:-0.25,cos:1e-3\r\nsin:0 cos:1 t:2\r\n");
    ASSERT_EQ(p.Wait(), std::optional<int>(0)) << p.Err();
    std::istringstream lines(p.Out());
    std::vector<std::string> row;
    for (std::string line; std::getline(lines, line);) row.push_back(line);
    ASSERT_EQ(row.size(), 5u) << p.Out();
    EXPECT_EQ(row[0], "time_s,sin,cos");
    // Drops the time, which differs from run to run, and keeps the rest from the first comma on.
    const auto values = [](const std::string& r) { return r.substr(r.find(',')); };
    EXPECT_EQ(values(row[1]), ",0.5,0.8");
    EXPECT_EQ(values(row[2]), ",-0.25,0.001");
    EXPECT_EQ(row[3], "time_s,sin,cos,t");
    EXPECT_EQ(values(row[4]), ",0,1,2");
    // Seconds from the start with three decimals, within the one-second run.
    const double t = std::stod(row[1].substr(0, row[1].find(',')));
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 1.5);
    // Three decimals put the point four places before the comma: in "0.012,0.5" they stand at 1
    // and 5.
    EXPECT_EQ(row[1].find('.'), row[1].find(',') - 4) << row[1];
}

TEST(CliCaptureFile, CsvTakesNoHexOrTimestamps) {
    for (const char* other : {"--hex", "--timestamps"}) {
        const TCliResult r = RunCli({"capture", "/dev/null", "--csv", other});
        EXPECT_EQ(r.Status, 2) << other;
        // Status 2 is also what a port that fails to open gives, so the message is checked to show
        // that the options were the reason.
        EXPECT_NE(r.Err.find("excludes"), std::string::npos) << r.Err;
    }
}

// ---- Send --------------------------------------------------------------------

TEST(CliSend, PacingDelaysAreSeenOnTheDevice) {
    TPty pty;
    std::mutex lock;
    std::vector<std::pair<char, Clock::time_point>> arrivals;
    TDevice device(pty.MasterFd(), [&](const std::string& s, Clock::time_point at) {
        std::lock_guard<std::mutex> g(lock);
        // Bytes that came in one chunk share its time, so the span between them is 0.
        for (char c : s) arrivals.emplace_back(c, at);
    });
    const TCliResult r = RunCli({"send", pty.SlavePath(), TempFile("paced", "ab\ncd"),
                                 "--char-delay", "30", "--line-delay", "100"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(arrivals.size(), 5u);
    std::string got;
    for (auto& a : arrivals) got += a.first;
    EXPECT_EQ(got, "ab\ncd");
    // Indexes follow the text "ab\ncd": a is 0, b 1, LF 2, c 3 and d 4.
    const auto span = [&](std::size_t from, std::size_t to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[to].second -
                                                                     arrivals[from].second)
            .count();
    };
    // Spans between arrivals, lower bounds only: a loaded machine may wake the
    // device thread late for one byte (which shortens the span after it), so
    // each bound leaves 40 ms for that.
    SCOPED_TRACE(testing::Message()
                 << "a->LF " << span(0, 2) << " b->d " << span(1, 4) << " a->d " << span(0, 4));
    EXPECT_GE(span(0, 2), 60 - 40);        // two byte delays
    EXPECT_GE(span(1, 4), 30 + 130 - 40);  // byte delays and the line delay after LF
    // Four byte delays and one line delay make 220 ms, so the bound is 180. Byte delays alone, 120
    // ms, would not reach it.
    EXPECT_GE(span(0, 4), 4 * 30 + 100 - 40);
}

TEST(CliSend, FileGoesOutWholeInBlocks) {
    TPty pty;
    std::string content;
    // Steps of 7 modulo 256 go through all byte values before repeating, so NUL, CR, LF and the
    // flow control bytes are among those that must arrive unchanged.
    for (int i = 0; i < 3000; ++i) content += static_cast<char>(i * 7);
    std::mutex lock;
    std::string got;
    TDevice device(pty.MasterFd(), [&](const std::string& s, Clock::time_point) {
        std::lock_guard<std::mutex> g(lock);
        got += s;
    });
    const TCliResult r = RunCli({"send", pty.SlavePath(), TempFile("blocks", content)});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(got, content);
}

TEST(CliSend, MissingFileExitsTwo) {
    TPty pty;
    // The port is a working one, so the failure can only come from the file.
    const TCliResult r = RunCli({"send", pty.SlavePath(), "/nonexistent/kavlin-file"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(
        r.Err.find("Cannot open file \"/nonexistent/kavlin-file\". No such file or directory"),
        std::string::npos)
        << r.Err;
}

// ---- Options -----------------------------------------------------------------

TEST(CliOptions, VersionHelpAndBadValues) {
    TCliResult r = RunCli({"--version"});
    EXPECT_EQ(r.Status, 0);
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // output begins.
    EXPECT_EQ(r.Out.rfind("kavlin-cli ", 0), 0u) << r.Out;
    r = RunCli({"capture", "--help"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("--until"), std::string::npos);
    r = RunCli({"echo", "/dev/null", "--parity", "Sideways"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("--parity"), std::string::npos) << r.Err;
    // A count and a duration both say when to stop, and giving the two together is refused.
    r = RunCli({"linktest", "/dev/null", "--count", "3", "--duration", "1"});
    EXPECT_EQ(r.Status, 2);
    r = RunCli({"list", "--json"});
    EXPECT_EQ(r.Status, 0);
    // An empty array passes too, so the test does not depend on the machine having ports.
    EXPECT_TRUE(nlohmann::json::parse(r.Out).is_array());
}

TEST(CliOptions, SettingsFileGivesTheLineSettings) {
    TPty pty;
    TDevice echo(pty.MasterFd(),
                 [&](const std::string& s, Clock::time_point) { WriteAll(pty.MasterFd(), s); });
    const std::string ini =
        TempFile("settings.ini", "[ComPort]\nBaudRate=9600\nDataBits=7\nParity=Even\n");
    TCliResult r = RunCli(
        {"linktest", pty.SlavePath(), "--settings", ini, "--count", "2", "--interval", "10"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Uses the same terminal again. The echo device lives through the first program's hang-up, as
    // its loop goes on polling until it is destroyed.
    r = RunCli({"linktest", pty.SlavePath(), "--settings", "/nonexistent/k.ini", "--count", "2"});
    EXPECT_EQ(r.Status, 2);
}

}  // namespace
