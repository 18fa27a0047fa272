// kavlin-cli linktest over many ports at once, run as a program: the test
// plays every device on the masters of pseudo-terminal pairs (one thread for
// all of them) and reads the reports with real consumers (junitparser,
// xmllint with the JUnit schema, promtool).
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReportSamples.h"
#include "TempFolder.h"
#include "cli/CliProcess.h"
#include "cli/Rack.h"
#include "support/Pty.h"
#include "support/Ser2net.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Fixed paths keep the tests off whatever PATH holds. Most uses below ask HaveTool first, so a
// machine without a tool leaves those checks out and does not fail.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kXmllint = "/usr/bin/xmllint";
constexpr const char* kPromtool = "/usr/bin/promtool";
// REPORT_TEST_DIR must be a macro that expands to a string literal, since the path is joined to it
// by literal concatenation at compile time.
constexpr const char* kSchema = REPORT_TEST_DIR "/junit.xsd";

// Loops because one write may take only part of s. A full terminal (EAGAIN) or a signal (EINTR)
// leads to another try, while another error drops the rest silently, which suits a port that went
// away. TRackDevices::Run calls it with FLock held, so Silent, Cable and Vanish wait until it
// returns.
void WriteAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            // The wait is limited to 20 ms and its result is not looked at: the next write finds
            // out by itself whether there is room.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 20);
        }
    }
}

// Devices on many masters, one thread: an echoing device writes back what it
// reads (to its own master, or to another master for a null-modem cable); a
// silent one reads and drops. Masters may be closed through Vanish.
class TRackDevices {
  public:
    // At first port i answers to itself, so a plain echo needs no further call. The thread starts
    // last, once FPty and FTo are filled, because Run walks both from its first pass.
    explicit TRackDevices(std::size_t ports) : FPty(ports) {
        for (auto& p : FPty) p = std::make_unique<TPty>();
        for (std::size_t i = 0; i < ports; ++i) FTo[i] = static_cast<int>(i);
        FThread = std::thread([this] { Run(); });
    }
    // Run looks at FStop once per pass and its poll lasts at most 20 ms, so the join is short when
    // no write is held up. The join has to come before the members go: Run uses them, and
    // destroying a joinable std::thread ends the program.
    ~TRackDevices() {
        FStop = true;
        FThread.join();
    }
    // Takes no lock, as do the paths below: FPty keeps its size and its pointers from the
    // constructor on. Only the open state of a master changes, through Vanish.
    TPty& operator[](std::size_t i) { return *FPty[i]; }
    std::vector<std::string> Paths() const {
        std::vector<std::string> v;
        for (const auto& p : FPty) v.push_back(p->SlavePath());
        return v;
    }
    // The port is still read, so the program's writes keep going through and only the echo is
    // missing. That gives lost probes and not a blocked sender.
    void Silent(std::size_t i) {
        std::lock_guard<std::mutex> lock(FLock);
        FTo[i] = -1;
    }
    // What comes in on a goes out on b and the other way round.
    void Cable(std::size_t a, std::size_t b) {
        std::lock_guard<std::mutex> lock(FLock);
        FTo[a] = static_cast<int>(b);
        FTo[b] = static_cast<int>(a);
    }
    // Marking the port and closing its master happen under one lock. Run checks FGone under the
    // same lock before it reads or writes, so it does not touch a closed descriptor, whose number
    // the system may already have given to something else.
    void Vanish(std::size_t i) {
        std::lock_guard<std::mutex> lock(FLock);
        FGone.insert(i);
        FPty[i]->CloseMaster();
    }

  private:
    void Run() {
        char buf[4096];
        while (!FStop) {
            // Built anew on each pass so that a vanished port drops out. Slots and port numbers
            // then differ: with port 3 gone, slot 3 belongs to port 4, which is why which keeps
            // the port number of each slot.
            std::vector<pollfd> fds;
            std::vector<std::size_t> which;
            {
                // Held only while the list is built. Keeping it through the poll would hold up
                // Silent, Cable and Vanish for as long as the poll waits.
                std::lock_guard<std::mutex> lock(FLock);
                for (std::size_t i = 0; i < FPty.size(); ++i) {
                    if (FGone.count(i) != 0) continue;
                    fds.push_back({FPty[i]->MasterFd(), POLLIN, 0});
                    which.push_back(i);
                }
            }
            // A timeout or an error just starts the next pass, which also looks at FStop again.
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            bool hangUp = false;
            std::lock_guard<std::mutex> lock(FLock);
            for (std::size_t k = 0; k < fds.size(); ++k) {
                // The port may have vanished while poll ran without the lock. Its entry in fds is
                // then stale and its descriptor closed.
                if (FGone.count(which[k]) != 0) continue;
                if ((fds[k].revents & POLLIN) == 0) {
                    hangUp = hangUp || fds[k].revents != 0;  // no slave yet
                    continue;
                }
                const ssize_t n = read(fds[k].fd, buf, sizeof buf);
                const int to = FTo[which[k]];
                // Bytes are dropped when the port is silent (-1) or when the far end of its cable
                // has vanished. A failed read gives n below 1 and is passed over in the same way.
                if (n > 0 && to >= 0 && FGone.count(static_cast<std::size_t>(to)) == 0) {
                    WriteAll(FPty[static_cast<std::size_t>(to)]->MasterFd(),
                             std::string(buf, static_cast<std::size_t>(n)));
                }
            }
            // A master whose slave nobody has open reports a hang-up at once, so poll would not
            // wait and the thread would spin until the program opens its ports.
            if (hangUp) std::this_thread::sleep_for(5ms);
        }
    }
    std::vector<std::unique_ptr<TPty>> FPty;
    std::map<std::size_t, int> FTo;  // -1: silent
    // Ports are only added here, so a vanished one stays gone for the rest of the test.
    std::set<std::size_t> FGone;
    // Guards FTo and FGone, and keeps Vanish from closing a master while Run reads from it or
    // writes to it.
    std::mutex FLock;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// One JSON value per line, blank lines skipped. A line that is not valid JSON makes parse throw,
// which fails the calling test.
std::vector<json> JsonLines(const std::string& out) {
    std::vector<json> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) v.push_back(json::parse(line));
    }
    return v;
}

// Takes head by value so that the ports can be appended to a copy. They end up after the options
// on the command line.
std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& more) {
    head.insert(head.end(), more.begin(), more.end());
    return head;
}

// The per-port objects by port name, and the summary (the last line).
struct TRackJson {  // NOLINT(bugprone-exception-escape): json members of a test record
    std::map<std::string, json> Ports;
    json Summary;
};
// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns one. The early return on empty output keeps back() from being called on an empty
// vector.
TRackJson ReadRackJson(const std::string& out) {
    TRackJson r;
    const std::vector<json> lines = JsonLines(out);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return r;
    r.Summary = lines.back();
    // A missing "summary" key counts as false here, so a last line that is really a port's object
    // is reported and not taken for the summary.
    EXPECT_TRUE(r.Summary.value("summary", false)) << out;
    // Stops one short of the end, as the last line is the summary: 16 ports give 17 lines, of
    // which 0 to 15 are ports.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // Checked before the assignment below, which would replace an earlier object of the same
        // port without a trace.
        EXPECT_EQ(r.Ports.count(lines[i]["port"]), 0u) << "port twice: " << lines[i];
        r.Ports[lines[i]["port"]] = lines[i];
    }
    return r;
}

TEST(CliRack, SixteenPortsAtOnceEachWithItsOwnFigures) {
    TRackDevices dev(16);
    dev.Silent(5);
    const std::vector<std::string> ports = dev.Paths();
    const TCliResult r =
        RunCli(Args({"linktest", "--interval", "20", "--count", "25", "--json"}, ports), 60s);
    // A missed limit gives 1, while a port that breaks gives 2, as the next test shows. So the
    // silent port must have no "error" member, and the summary must count it under failed and not
    // under errors.
    ASSERT_EQ(r.Status, 1) << r.Out << r.Err;  // the silent one misses --max-loss
    const TRackJson j = ReadRackJson(r.Out);
    ASSERT_EQ(j.Ports.size(), 16u) << r.Out;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const json& p = j.Ports.at(ports[i]);
        EXPECT_EQ(p["out"], 25) << p;
        EXPECT_EQ(p["in"], i == 5 ? 0 : 25) << p;
        EXPECT_EQ(p["passed"], i != 5) << p;
        EXPECT_FALSE(p.contains("error")) << p;
    }
    // No --max-loss was given, so the text also pins down the default of 0 %. With 25 probes out
    // and none in, the loss is 100 %.
    EXPECT_EQ(j.Ports.at(ports[5])["limits_missed"][0], "loss 100 % above --max-loss 0 %");
    EXPECT_EQ(j.Summary["ports"], 16);
    EXPECT_EQ(j.Summary["passed"], 15);
    EXPECT_EQ(j.Summary["failed"], 1);
    EXPECT_EQ(j.Summary["errors"], 0);
    EXPECT_EQ(j.Summary["status"], 1);
}

// A port that vanishes in a group of 8: the others finish and pass, the
// status is 2, the error is named on stderr, in the JSON and in the JUnit file.
TEST(CliRack, VanishedPortIsAnErrorTheOthersFinish) {
    TRackDevices dev(8);
    TTempFolder dir;
    const std::vector<std::string> ports = dev.Paths();
    TCliProcess p(Args({"linktest", "--interval", "20", "--count", "60", "--json", "--junit",
                        dir / "r.xml", "--metrics", dir / "r.prom"},
                       ports));
    // The port has to be open before it vanishes, otherwise this would test a failed open. At 20
    // ms each, 60 probes take about 1.2 s, so 300 ms after the opening the run is still well under
    // way.
    ASSERT_TRUE(WaitOpened(dev[3]));
    std::this_thread::sleep_for(300ms);
    dev.Vanish(3);
    ASSERT_EQ(p.Wait(60s), std::optional<int>(2)) << p.Out() << p.Err();
    const TRackJson j = ReadRackJson(p.Out());
    ASSERT_EQ(j.Ports.size(), 8u) << p.Out();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const json& port = j.Ports.at(ports[i]);
        if (i == 3) {
            EXPECT_FALSE(port["passed"].get<bool>());
            ASSERT_TRUE(port.contains("error")) << port;
            // The error in the JSON must appear word for word on stderr, so that both outputs tell
            // the same story.
            EXPECT_NE(p.Err().find(port["error"].get<std::string>()), std::string::npos) << p.Err();
        } else {
            EXPECT_TRUE(port["passed"].get<bool>()) << port;
            EXPECT_EQ(port["in"], 60) << port;
        }
    }
    EXPECT_EQ(j.Summary["errors"], 1);
    EXPECT_EQ(j.Summary["passed"], 7);

    if (HaveTool(kXmllint)) {
        const TToolRun x = RunTool({kXmllint, "--noout", "--schema", kSchema, dir / "r.xml"});
        EXPECT_EQ(x.Status, 0) << x.Output;
    }
    if (HaveTool(kPython)) {
        const TToolRun read = RunTool({kPython, REPORT_TEST_DIR "/read_junit.py", dir / "r.xml"});
        // The script's status 2 stands for a missing junitparser, as the skip message in the next
        // test says, and leaves these checks out.
        if (read.Status != 2) {
            ASSERT_EQ(read.Status, 0) << read.Output;
            const json doc = json::parse(read.Output);
            ASSERT_EQ(doc.size(), 1u);
            EXPECT_EQ(doc[0]["tests"], 8);
            EXPECT_EQ(doc[0]["errors"], 1);
            // JUnit keeps errors and failures apart: the vanished port is an error, so the 8 cases
            // are 1 error, 0 failures and 7 passed.
            EXPECT_EQ(doc[0]["failures"], 0);
            std::size_t passed = 0;
            for (const json& c : doc[0]["cases"]) {
                if (c["name"] == ports[3]) {
                    EXPECT_EQ(c["result"], "error");
                    EXPECT_EQ(c["message"], j.Ports.at(ports[3])["error"]);
                } else {
                    EXPECT_EQ(c["result"], "passed") << c;
                    // Property values are text in JUnit XML, hence "60" in quotes and not the
                    // number.
                    EXPECT_EQ(c["properties"]["out_probes"], "60") << c;
                    ++passed;
                }
            }
            EXPECT_EQ(passed, 7u);
        }
    }
    if (HaveTool(kPromtool)) {
        // promtool check metrics reads from standard input, so the file is RunTool's second
        // argument and not one of the command's words.
        const TToolRun m = RunTool({kPromtool, "check", "metrics"}, dir / "r.prom");
        EXPECT_EQ(m.Status, 0) << m.Output;
        const std::string text = ReadFileBytes(dir / "r.prom");
        EXPECT_NE(text.find("kavlin_link_probes_total{port=\"" + ports[0] + "\",dir=\"out\"} 60"),
                  std::string::npos)
            << text;
        // Pseudo-terminals count no receive errors: no such family at all.
        EXPECT_EQ(text.find("kavlin_port_errors_total"), std::string::npos) << text;
    }
}

TEST(CliRack, JUnitFailureNamesTheMissedLimitAndTapSaysNotOk) {
    TRackDevices dev(3);
    dev.Silent(1);
    TTempFolder dir;
    const std::vector<std::string> ports = dev.Paths();
    // The --max-delay limit is there for the silent port: with no echo it has no delay to show,
    // and it must miss this limit as well as the one for loss. The echoing ports stay far below
    // 5000 ms.
    const TCliResult r = RunCli(Args({"linktest", "--interval", "20", "--count", "10", "--tap",
                                      "--junit", dir / "r.xml", "--max-delay", "5000"},
                                     ports));
    ASSERT_EQ(r.Status, 1) << r.Out << r.Err;
    // rfind with position 0 can match only at the start, so this asks that the output begins with
    // the TAP header and a plan for three ports.
    EXPECT_EQ(r.Out.rfind("TAP version 13\n1..3\n", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("ok 1 - " + ports[0] + "\n"), std::string::npos) << r.Out;
    // TAP numbers its tests from 1, so the silent port with index 1 is test 2.
    EXPECT_NE(r.Out.find("not ok 2 - " + ports[1] + "\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("ok 3 - " + ports[2] + "\n"), std::string::npos) << r.Out;
    if (HaveTool(kXmllint)) {
        EXPECT_EQ(RunTool({kXmllint, "--noout", "--schema", kSchema, dir / "r.xml"}).Status, 0);
    }
    const TToolRun read = RunTool({kPython, REPORT_TEST_DIR "/read_junit.py", dir / "r.xml"});
    // The TAP checks above have already run by now, so a machine without the Python module skips
    // only the reading of the JUnit file.
    if (read.Status == 2 || read.Status == -1) GTEST_SKIP() << "python3-junitparser is missing";
    ASSERT_EQ(read.Status, 0) << read.Output;
    const json doc = json::parse(read.Output);
    EXPECT_EQ(doc[0]["failures"], 1);
    for (const json& c : doc[0]["cases"]) {
        if (c["name"] != ports[1]) continue;
        EXPECT_EQ(c["result"], "failure");
        EXPECT_NE(c["message"].get<std::string>().find("loss 100 % above --max-loss 0 %"),
                  std::string::npos)
            << c;
        EXPECT_NE(c["message"].get<std::string>().find("--max-delay 5000 ms"), std::string::npos)
            << c;
    }
}

// Network ports as a farm exporter serves them (one ser2net serving several
// devices with RFC 2217), in one run with local ones.
TEST(CliRack, Rfc2217PortsOfOneSer2netBesideLocalOnes) {
    TRackDevices dev(6);
    std::vector<std::string> served;
    for (std::size_t i = 0; i < 4; ++i) {
        dev[i].HoldSlave();  // ser2net opens and closes the device as clients come and go
        served.push_back(dev[i].SlavePath());
    }
    TSer2net server(served);
    ASSERT_TRUE(server.Ok()) << server.Problem();
    std::vector<std::string> ports;
    // The reports name a network port by its URL, so these strings serve both as arguments and as
    // keys into the JSON below. Devices 0 to 3 go through the server, 4 and 5 directly.
    for (std::size_t i = 0; i < served.size(); ++i) ports.push_back(server.Rfc2217Url(i));
    ports.push_back(dev[4].SlavePath());
    ports.push_back(dev[5].SlavePath());
    const TCliResult r =
        RunCli(Args({"linktest", "--interval", "50", "--count", "20", "--json"}, ports), 60s);
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const TRackJson j = ReadRackJson(r.Out);
    for (const std::string& p : ports) {
        ASSERT_EQ(j.Ports.count(p), 1u) << r.Out;
        const nlohmann::json& port = j.Ports.at(p);
        EXPECT_EQ(port["in"], 20) << port;
        // The histogram must hold each echoed probe once, so its counts add up to the 20 that came
        // in.
        int counted = 0;
        for (const auto& c : port["histogram"]["counts"]) counted += c.get<int>();
        EXPECT_EQ(counted, 20) << port;
    }
}

// Ctrl+C: every port ends with its figures so far and the reports are written.
TEST(CliRack, InterruptEndsEveryPortAndWritesTheReports) {
    TRackDevices dev(4);
    TTempFolder dir;
    // There is no --count, so the run goes on until the interrupt.
    TCliProcess p(
        Args({"linktest", "--interval", "10", "--json", "--junit", dir / "r.xml"}, dev.Paths()));
    // All four must be open before the wait starts. The 300 ms then leave room for about 30 probes
    // at 10 ms, though the test asks only for more than none, so a slow machine passes too.
    for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(WaitOpened(dev[i]));
    std::this_thread::sleep_for(300ms);
    p.Interrupt();
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl+C. The
    // summary must carry the same status.
    ASSERT_EQ(p.Wait(), std::optional<int>(130)) << p.Out() << p.Err();
    const TRackJson j = ReadRackJson(p.Out());
    EXPECT_EQ(j.Ports.size(), 4u);
    for (const auto& [name, port] : j.Ports) EXPECT_GT(port["out"].get<int>(), 0) << port;
    EXPECT_EQ(j.Summary["status"], 130);
    EXPECT_NE(ReadFileBytes(dir / "r.xml").find("<testsuite "), std::string::npos);
}

TEST(CliRack, TextOutputALinePerPortAndTheCount) {
    TRackDevices dev(2);
    dev.Silent(1);
    const std::vector<std::string> p = dev.Paths();
    const TCliResult r = RunCli(Args({"linktest", "--interval", "20", "--count", "5"}, p));
    ASSERT_EQ(r.Status, 1) << r.Out << r.Err;
    // The text stops after "Delay " because the measured value differs from run to run. The silent
    // port's line can be compared to its end, as it has N/A there.
    EXPECT_NE(r.Out.find(p[0] + ": Out 5  In 5  Lost 0  Error 0%  Delay "), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("  PASSED\n"), std::string::npos) << r.Out;
    EXPECT_NE(
        r.Out.find(p[1] + ": Out 5  In 0  Lost 5  Error 100%  Delay N/A  FAILED: loss 100 % above "
                          "--max-loss 0 %\n"),
        std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("\n1 of 2 ports passed\n"), std::string::npos) << r.Out;
}

// Ports cabled to each other: A sends, B (in the same run) echoes.
TEST(CliRack, PairsEchoInTheSameRun) {
    // With the cables set, what the program sends on port 0 comes out on port 1 and is not echoed
    // by the test. Probes return only if the program itself echoes on the second port of each
    // pair.
    TRackDevices dev(4);
    dev.Cable(0, 1);
    dev.Cable(2, 3);
    const std::vector<std::string> p = dev.Paths();
    const TCliResult r = RunCli({"linktest", "--interval", "10", "--count", "50", "--json",
                                 "--pair", p[0] + ":" + p[1], "--pair", p[2] + ":" + p[3]});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const TRackJson j = ReadRackJson(r.Out);
    // A pair is reported as one entry under its SENDER:ECHOER name, and not as two ports.
    for (const std::string& name : {p[0] + ":" + p[1], p[2] + ":" + p[3]}) {
        ASSERT_EQ(j.Ports.count(name), 1u) << r.Out;
        EXPECT_EQ(j.Ports.at(name)["in"], 50);
    }
}

TEST(CliRack, PortsFileGivesEachPortItsOwnOptions) {
    TRackDevices dev(3);
    dev.Silent(2);
    TTempFolder dir;
    const std::vector<std::string> p = dev.Paths();
    // The first port sets only its count and so keeps the command line's 20 ms, while the second
    // replaces the interval as well. The "# shelf" line must be passed over as a comment.
    WriteFileBytes(dir / "ports.txt", "# shelf\n" + p[0] + " --count 7\n" + p[1] +
                                          " --count 12 --interval 15\n" + p[2] +
                                          " --count 4 --max-loss 100\n");
    const TCliResult r =
        RunCli({"linktest", "--interval", "20", "--ports-from", dir / "ports.txt", "--json"});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const TRackJson j = ReadRackJson(r.Out);
    EXPECT_EQ(j.Ports.at(p[0])["out"], 7);
    EXPECT_EQ(j.Ports.at(p[0])["interval_ms"], 20);
    EXPECT_EQ(j.Ports.at(p[1])["out"], 12);
    EXPECT_EQ(j.Ports.at(p[1])["interval_ms"], 15);
    EXPECT_EQ(j.Ports.at(p[2])["in"], 0);  // silent, but 100 % loss is allowed there
    EXPECT_TRUE(j.Ports.at(p[2])["passed"].get<bool>());
}

// A port's own line settings from its line of the file, over the command
// line's; the others keep the command line's.
TEST(CliRack, PortsFileSetsAPortsOwnLine) {
    TRackDevices dev(2);
    TTempFolder dir;
    const std::vector<std::string> p = dev.Paths();
    WriteFileBytes(dir / "ports.txt", p[0] + "\n" + p[1] + " --baud 9600 --stop-bits 1\n");
    TCliProcess run({"linktest", "--baud", "57600", "--interval", "20", "--duration", "30",
                     "--ports-from", dir / "ports.txt", "--json"});
    // The line as the device sees it while the run is on (the close puts
    // the terminal back as it was found).
    // (A pseudo-terminal keeps the speed and stop bits, not the parity.)
    auto lineOf = [&](std::size_t i, speed_t& speed, bool& twoStops) {
        termios t{};
        if (tcgetattr(dev[i].MasterFd(), &t) != 0) return false;
        speed = cfgetospeed(&t);
        twoStops = (t.c_cflag & CSTOPB) != 0;
        return true;
    };
    // The starting values are the opposite of what is expected, so a line that was never read
    // cannot pass the checks at the end.
    speed_t speed0 = 0, speed1 = 0;
    bool twoStops0 = false, twoStops1 = true;  // the default is two stop bits
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The program sets its ports some time after it starts, so this looks again every 10 ms until
    // both lines are right, for at most 20 s. If they do not get there, the checks below show the
    // last values seen.
    while (std::chrono::steady_clock::now() < until) {
        if (lineOf(0, speed0, twoStops0) && lineOf(1, speed1, twoStops1) && speed0 == B57600 &&
            speed1 == B9600 && !twoStops1 && twoStops0)
            break;
        std::this_thread::sleep_for(10ms);
    }
    run.Interrupt();
    ASSERT_EQ(run.Wait(), std::optional<int>(130)) << run.Out() << run.Err();
    EXPECT_EQ(speed0, static_cast<speed_t>(B57600));
    EXPECT_TRUE(twoStops0);
    EXPECT_EQ(speed1, static_cast<speed_t>(B9600));
    EXPECT_FALSE(twoStops1);
}

// Bad input: one clear error, status 2, nothing run.
TEST(CliRack, BadInputIsOneErrorAndNothingRuns) {
    TTempFolder dir;
    WriteFileBytes(dir / "bad.txt", "/dev/ttyS0 --speed 9\n");
    WriteFileBytes(dir / "badline.txt", "/dev/a\n/dev/b --parity sometimes\n");
    // Error is only a part of what stderr must hold, which leaves the temporary folder's path out
    // of the comparison.
    struct TCase {
        std::vector<std::string> Args;
        std::string Error;
    } cases[] = {
        {{"linktest", "--ports-from", dir / "bad.txt"}, "bad.txt:1: unknown option \"--speed\""},
        {{"linktest", "--ports-from", dir / "none.txt"}, "Cannot read ports file"},
        {{"linktest", "/dev/a", "/dev/b", "/dev/a"}, "port /dev/a given twice"},
        {{"linktest", "--pair", "/dev/a"}, "--pair \"/dev/a\": expected SENDER:ECHOER"},
        {{"linktest", "/dev/a", "/dev/b", "--baud", "x"}, "--baud"},
        {{"linktest", "--ports-from", dir / "badline.txt"}, "badline.txt line 2: --parity"},
        {{"linktest", "/dev/a", "--junit", dir / "r.xml", "--tap", "--json"}, "excludes"},
    };
    for (const TCase& c : cases) {
        const TCliResult r = RunCli(c.Args);
        EXPECT_EQ(r.Status, 2) << c.Error << r.Out << r.Err;
        EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
    }
}

TEST(CliRack, OpenFailureIsNamedTheOthersRun) {
    TRackDevices dev(2);
    const std::string missing = "/dev/kavlin-no-such-port";
    // The missing port comes before the good ones, so the test also shows that a failed open does
    // not keep later ports from running.
    const TCliResult r = RunCli(
        Args({"linktest", "--interval", "20", "--count", "5", "--json", missing}, dev.Paths()));
    ASSERT_EQ(r.Status, 2) << r.Out << r.Err;
    const TRackJson j = ReadRackJson(r.Out);
    EXPECT_NE(j.Ports.at(missing)["error"].get<std::string>().find(missing), std::string::npos);
    EXPECT_NE(r.Err.find(missing), std::string::npos);
    for (const std::string& p : dev.Paths()) EXPECT_TRUE(j.Ports.at(p)["passed"].get<bool>());
}

TEST(RackPairSplit, NetworkNamesKeepTheirPort) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"/dev/ttyUSB0:/dev/ttyUSB1", 12},      {"rfc2217://host:5000:/dev/ttyS1", 19},
        {"/dev/ttyS1:rfc2217://host:5000", 10}, {"tcp://a:1:tcp://b:2", 9},
        {"/dev/ttyS1", std::string::npos},      {":/dev/ttyS1", std::string::npos},
        {"/dev/ttyS1:", std::string::npos},
    };
    for (const auto& [text, at] : cases) EXPECT_EQ(PairSplit(text), at) << text;
}

// --match chooses among the ports the lister knows, after the named ones.
TEST(RackEntries, MatchAddsTheChosenPortsOnce) {
    // The first two ports share driver and vendor but differ in serial and product, so a pattern
    // can pick both or just one. The third has another driver and vendor.
    std::vector<TPortFacts> facts(3);
    facts[0].Name = "/dev/ttyUSB0";
    facts[0].Serial = "A10KZ3Q1";
    facts[0].VendorId = "0403";
    facts[0].ProductId = "6001";
    facts[0].Driver = "ftdi_sio";
    facts[1].Name = "/dev/ttyUSB1";
    facts[1].Serial = "FT77";
    facts[1].VendorId = "0403";
    facts[1].ProductId = "6015";
    facts[1].Driver = "ftdi_sio";
    facts[2].Name = "/dev/ttyACM0";
    facts[2].VendorId = "2341";
    facts[2].ProductId = "0043";
    facts[2].Driver = "cdc_acm";
    TLinkTestOptions lt;
    lt.IntervalMs = 20;
    const auto names = [&](std::vector<std::string> ports, std::vector<std::string> match) {
        TRackOptions o;
        o.Ports = std::move(ports);
        o.Match = std::move(match);
        std::vector<std::string> v;
        // The facts are handed in, so the result does not depend on the ports of the machine that
        // runs the test. The interval check shows that the general options reach each entry.
        for (const TRackEntry& e : RackEntries(o, lt, &facts)) {
            EXPECT_EQ(e.IntervalMs, 20u);
            v.push_back(e.Port);
        }
        return v;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names({}, {"usb=0403:*"}), (V{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    // Several patterns must all hold: the driver leaves the first two ports, and the serial then
    // leaves only the second.
    EXPECT_EQ(names({}, {"driver=ftdi_sio", "serial=FT*"}), (V{"/dev/ttyUSB1"}));
    // The named port comes first and is not added again although the pattern matches it too. The
    // others follow in the order of the facts.
    EXPECT_EQ(names({"/dev/ttyUSB1"}, {"driver=*"}),
              (V{"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyACM0"}));
    // Patterns that choose nothing are an error and do not give an empty list.
    EXPECT_THROW(names({}, {"serial=NONE"}), std::runtime_error);
    // Written out and not as EXPECT_THROW because the message is checked too. ADD_FAILURE is
    // reached only if nothing was thrown.
    try {
        names({}, {"colour=red"});
        ADD_FAILURE() << "no error";
    } catch (const EPortMatch& e) {
        EXPECT_NE(std::string(e.what()).find("unknown key \"colour\""), std::string::npos);
    }
}

TEST(CliRack, MatchErrorsAreClearAndListJsonHasTheFacts) {
    TCliResult r = RunCli({"linktest", "--match", "colour=red"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("unknown key \"colour\""), std::string::npos) << r.Err;
    r = RunCli({"linktest", "--match", "serial=kavlin-no-such-serial"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("--match: no port matches"), std::string::npos) << r.Err;

    r = RunCli({"list", "--json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const json list = json::parse(r.Out);
    ASSERT_TRUE(list.is_array());
    // The ports depend on the machine, so an empty list passes as well. What is fixed is that each
    // object has all eight keys and that their values are strings, not null.
    for (const json& p : list) {
        for (const char* key : {"name", "description", "by_id", "serial", "usb", "manufacturer",
                                "product", "driver"}) {
            EXPECT_TRUE(p.contains(key) && p[key].is_string()) << key << " in " << p;
        }
    }
}

}  // namespace
