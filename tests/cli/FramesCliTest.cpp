// kavlin-cli capture --frames and reply with real peers: libmodbus as a
// Modbus RTU master polling `reply`'s register table over a pseudo-terminal,
// libmodbus master and slave talking through a cable the test plays while
// `capture --frames auto --check crc16modbus --decode modbus` listens (one
// request spoiled on the wire), NMEA sentences from a recorded fixture, rules
// answering a device, a reply that triggers itself, and bad files and options.
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliProcess.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The files and links the tests make, removed when the test program ends.
struct TMadeFiles {
    // A destructor must not throw, hence the error_code overload. A path that is already gone,
    // such as a link its program removed itself, is no error either.
    ~TMadeFiles() {
        for (const std::string& path : Paths) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    std::vector<std::string> Paths;
};
// The function-local static is built on first use and destroyed at normal program exit, which is
// when the files go. The list has no lock, so paths are to be added from the test's own thread.
TMadeFiles& Made() {
    static TMadeFiles made;
    return made;
}

// Notes the path for removal before anything exists there, so it also serves for links that
// kavlin-cli makes. The process id separates parallel test programs; within one program the name
// must be unique, or two tests share a file.
std::string TempPath(const std::string& name) {
    std::string path =
        testing::TempDir() + "kavlin-frames-" + std::to_string(getpid()) + "-" + name;
    Made().Paths.push_back(path);
    return path;
}

std::string TempFile(const std::string& name, const std::string& content) {
    std::string path = TempPath(name);
    // Binary mode keeps the line ends as given. The temporary stream is flushed and closed at the
    // semicolon, so a program started next reads the whole content.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A newline at the end adds no empty line, but a last line without one still counts, so a line
// that is half printed is counted too.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The part of a frame line after its time, length and bytes: "ok  Unit 5: ...".
std::string Verdict(const std::string& line) {
    const std::size_t ok = line.find("  ok  ");
    const std::size_t bad = line.find("  BAD  ");
    // npos is the largest size_t, so min picks the marker that was found, or the earlier of two.
    // It stays npos only if both are missing. The + 2 below skips the two spaces in front of the
    // verdict.
    const std::size_t at = std::min(ok, bad);
    return at == std::string::npos ? "" : line.substr(at + 2);
}

// Drops ", N.N ms after the request" (the response time depends on the machine).
std::string WithoutTime(std::string s) {
    const std::size_t at = s.rfind(" ms after the request");
    if (at == std::string::npos) return s;
    // Searching backwards from the time finds the comma just before it and spares those between
    // values: "registers 102, 103, 1.5 ms after the request" becomes "registers 102, 103".
    const std::size_t comma = s.rfind(", ", at);
    return s.substr(0, comma);
}

// Asks pred before looking at the clock, so a condition that already holds succeeds without a
// sleep, and one that comes true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Returns a connected context that the caller must close and free, or nullptr, in which case
// nothing is left to free. The response time-out matters to a master: it is how long a read or
// write waits before it returns -1.
modbus_t* OpenRtu(const std::string& path, int unit, int timeoutMs) {
    modbus_t* ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
    if (ctx == nullptr) return nullptr;
    modbus_set_slave(ctx, unit);
    // libmodbus takes seconds and microseconds: 5000 ms becomes 5 and 0, and 1500 ms would become
    // 1 and 500000.
    modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeoutMs / 1000),
                                static_cast<std::uint32_t>(timeoutMs % 1000) * 1000);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

// ---- reply: a Modbus RTU slave for a libmodbus master -----------------------

TEST(CliReply, LibmodbusMasterPollsTheRegisterTable) {
    const std::string link = TempPath("slave-link");
    // The table says unit 9, but --unit 17 on the command line wins, as the decoded lines below
    // show. Its 8 registers are 100 to 107; the four without a value start as 0.
    const std::string table = TempFile("table.txt",
                                       "# a meter on unit 17\n"
                                       "unit 9 start 100 count 8\n"
                                       "values 230 50 1200 7\n");
    TCliProcess p({"reply", "pty://" + link, "--baud", "115200", "--stop-bits", "1", "--registers",
                   table, "--unit", "17", "--duration", "60"});
    // The program makes the link itself, so the master can open the port only once the link is
    // there.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::is_symlink(link); })) << p.Err();

    modbus_t* ctx = OpenRtu(link, 17, 5000);
    ASSERT_NE(ctx, nullptr) << "libmodbus could not open " << link;
    std::uint16_t first[4] = {};
    const int read = modbus_read_registers(ctx, 100, 4, first);
    const int wrote = modbus_write_register(ctx, 103, 4242);
    const std::uint16_t two[] = {1, 2};
    const int wroteTwo = modbus_write_registers(ctx, 106, 2, two);
    std::uint16_t back[8] = {};
    const int readBack = modbus_read_registers(ctx, 100, 8, back);
    // 108 is the first address past the table (100 + 8), so the slave must answer with an
    // exception and not with a value.
    std::uint16_t none = 0;
    const int outside = modbus_read_registers(ctx, 108, 1, &none);
    // Saved at once, because closing and freeing the context may change errno.
    const int outsideErrno = errno;
    modbus_close(ctx);
    modbus_free(ctx);
    p.Interrupt();
    // 130 is 128 + 2, the usual status for an end by SIGINT.
    ASSERT_EQ(p.Wait(), 130) << p.Err();

    EXPECT_EQ(read, 4);
    EXPECT_EQ(std::vector<std::uint16_t>(first, first + 4),
              (std::vector<std::uint16_t>{230, 50, 1200, 7}));
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(wroteTwo, 2);
    EXPECT_EQ(readBack, 8);
    // 103 holds the single write, 104 and 105 were never written, and 106 and 107 hold the double
    // write.
    EXPECT_EQ(std::vector<std::uint16_t>(back, back + 8),
              (std::vector<std::uint16_t>{230, 50, 1200, 4242, 0, 0, 1, 2}));
    EXPECT_EQ(outside, -1);
    EXPECT_EQ(outsideErrno, EMBXILADD);

    // Every request and every answer is printed, decoded, the answers timed.
    std::vector<std::string> requests, replies;
    for (const std::string& line : Lines(p.Out())) {
        (line.find("  sent ") != std::string::npos ? replies : requests).push_back(line);
    }
    // Two reads, two writes and the read outside the table make five requests. These are ASSERTs
    // because the lines are indexed below, where replies[4] is the exception.
    ASSERT_EQ(requests.size(), 5u) << p.Out();
    ASSERT_EQ(replies.size(), 5u) << p.Out();
    EXPECT_EQ(Verdict(requests[0]), "ok  Unit 17: read holding registers 100..103 (4)");
    EXPECT_EQ(Verdict(requests[1]), "ok  Unit 17: write register 103 = 4242");
    EXPECT_EQ(Verdict(requests[2]), "ok  Unit 17: write multiple registers 106..107 = 1, 2");
    EXPECT_NE(replies[0].find("  register table, "), std::string::npos) << replies[0];
    EXPECT_NE(replies[0].find(" ms after the request  Unit 17: holding registers 230, 50, 1200, 7"),
              std::string::npos)
        << replies[0];
    EXPECT_NE(replies[4].find("Unit 17: exception 02 illegal data address"), std::string::npos)
        << replies[4];
    EXPECT_NE(p.Err().find("5 frames (0 bad), 5 replies; register table answered 5"),
              std::string::npos)
        << p.Err();
}

// ---- capture: libmodbus master and slave, sniffed -------------------------------

// Two pseudo-terminals joined as a cable (what one program writes, the other
// reads) and a third that gets a copy of both directions, as a sniffer on an
// RS-485 bus sees them. One byte towards the slave can be spoiled: the one at
// that place of the stream (counted from 0).
class TBus {
  public:
    explicit TBus(std::size_t spoil) : FSpoil(spoil), FThread([this] { Run(); }) {}
    // The thread uses the three pseudo-terminals, so it must have ended before they are destroyed.
    // Run looks at FStop again after at most 20 ms without traffic.
    ~TBus() {
        FStop = true;
        FThread.join();
    }
    TPty Master, Slave, Sniffer;

  private:
    // write may take just a part, so the loop goes on from done. If nothing was taken, it waits up
    // to 20 ms for room and tries again, so no byte is dropped.
    static void Put(int fd, const std::string& s) {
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
    // Carries both directions in one thread, so the sniffer gets the chunks one after another and
    // never mixed within a chunk.
    void Run() {
        char buf[512];
        std::size_t towardsSlave = 0;  // bytes passed on so far
        while (!FStop) {
            pollfd p[2] = {{Master.MasterFd(), POLLIN, 0}, {Slave.MasterFd(), POLLIN, 0}};
            // A time-out has nothing to pass on; going round again is what lets the loop see
            // FStop.
            if (poll(p, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((p[i].revents & POLLIN) == 0) {
                    // A hang-up makes poll return at once, so without this pause the loop would
                    // spin until a program opens the port.
                    if (p[i].revents != 0) std::this_thread::sleep_for(2ms);  // no program yet
                    continue;
                }
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                std::string bytes(buf, static_cast<std::size_t>(n));
                if (i == 0) {
                    // The chunk covers stream positions towardsSlave up to, but not including,
                    // towardsSlave + size. With FSpoil 47 and a chunk of 8 bytes starting at 45,
                    // the byte at index 2 is changed. It works however the stream is cut into
                    // reads.
                    if (FSpoil >= towardsSlave && FSpoil < towardsSlave + bytes.size()) {
                        bytes[FSpoil - towardsSlave] ^= 0x10;
                    }
                    towardsSlave += bytes.size();
                }
                Put(i == 0 ? Slave.MasterFd() : Master.MasterFd(), bytes);
                // The sniffer gets the bytes after spoiling, so it sees just what the receiver
                // sees.
                Put(Sniffer.MasterFd(), bytes);
            }
        }
    }
    const std::size_t FSpoil;
    std::atomic<bool> FStop{false};
    // Must stay the last member: members are built in the order of declaration, and Run uses the
    // pseudo-terminals, FSpoil and FStop as soon as the thread starts.
    std::thread FThread;
};

TEST(CliCaptureFrames, LibmodbusTrafficIsDecodedExactly) {
    // The sixth request's address is spoiled on the wire (five requests of
    // 8, 8, 13, 8 and 8 bytes before it).
    TBus bus(8 + 8 + 13 + 8 + 8 + 2);
    TCliProcess capture({"capture", bus.Sniffer.SlavePath(), "--baud", "115200", "--stop-bits", "1",
                         "--frames", "auto", "--check", "crc16modbus", "--decode", "modbus"});
    ASSERT_TRUE(WaitOpened(bus.Sniffer)) << capture.Err();

    // 20 holding registers, addresses 0 to 19, and no coils or inputs. Each starts as 100 + its
    // address, so a value in the output tells which register it came from.
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 20, 0);
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 20; ++i) map->tab_registers[i] = static_cast<std::uint16_t>(100 + i);
    std::atomic<bool> stop{false};
    std::thread slave([&] {
        modbus_t* ctx = OpenRtu(bus.Slave.SlavePath(), 5, 1000);
        if (ctx == nullptr) return;
        // The time is 0 s and 100000 microseconds: modbus_receive gives up after 100 ms without a
        // request, and the loop can then see stop.
        modbus_set_indication_timeout(ctx, 0, 100000);  // looks at stop now and then
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop) {
            const int n = modbus_receive(ctx, query);
            // A request with a bad CRC makes modbus_receive return -1, so the spoiled one gets no
            // answer. modbus_reply carries out the others on map and sends the answer or the
            // exception.
            if (n > 0) modbus_reply(ctx, query, n, map);
        }
        modbus_close(ctx);
        modbus_free(ctx);
    });
    std::this_thread::sleep_for(100ms);  // the slave is listening
    // The spoiled request waits out these 3000 ms before its read returns -1.
    modbus_t* ctx = OpenRtu(bus.Master.SlavePath(), 5, 3000);
    ASSERT_NE(ctx, nullptr);
    std::uint16_t v[8] = {};
    EXPECT_EQ(modbus_read_registers(ctx, 2, 3, v), 3);
    EXPECT_EQ(modbus_write_register(ctx, 4, 1234), 1);
    const std::uint16_t two[] = {0xABCD, 7};
    EXPECT_EQ(modbus_write_registers(ctx, 8, 2, two), 2);
    // Reads both earlier writes back along with untouched registers: 1234 in 4, then 105 to 107,
    // then 0xABCD (43981) and 7 in 8 and 9.
    EXPECT_EQ(modbus_read_registers(ctx, 4, 6, v), 6);
    EXPECT_EQ(modbus_read_registers(ctx, 19, 2, v), -1);  // past the table: an exception
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, v), -1);   // spoiled: no answer
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, v), 1);
    modbus_close(ctx);
    modbus_free(ctx);
    stop = true;
    // The slave thread works on map, so it has to end before map is freed.
    slave.join();
    modbus_mapping_free(map);
    // Everything the sniffer got is printed before Ctrl+C ends the capture.
    ASSERT_TRUE(WaitFor([&] { return Lines(capture.Out()).size() >= 13; })) << capture.Out();
    capture.Interrupt();
    ASSERT_EQ(capture.Wait(), 130) << capture.Err();

    // Seven requests and six answers make 13 lines, as the spoiled request stays unanswered. From
    // there on the order is no longer request, answer in turn by odd and even index.
    const std::vector<std::string> want = {
        "ok  Unit 5: read holding registers 2..4 (3)",
        "ok  Unit 5: holding registers 102, 103, 104",
        "ok  Unit 5: write register 4 = 1234",
        "ok  Unit 5: write register 4 = 1234 done",
        "ok  Unit 5: write multiple registers 8..9 = 43981, 7",
        "ok  Unit 5: write multiple registers 8..9 done",
        "ok  Unit 5: read holding registers 4..9 (6)",
        "ok  Unit 5: holding registers 1234, 105, 106, 107, 43981, 7",
        "ok  Unit 5: read holding registers 19..20 (2)",
        "ok  Unit 5: exception 02 illegal data address (read holding registers)",
        "BAD  Unit 5: read holding registers 4096 (1), CRC bad",
        "ok  Unit 5: read holding registers 0 (1)",
        "ok  Unit 5: holding registers 100",
    };
    const std::vector<std::string> lines = Lines(capture.Out());
    ASSERT_EQ(lines.size(), want.size()) << capture.Out();
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(WithoutTime(Verdict(lines[i])), want[i]) << lines[i];
        // Responses say how long after their request they came.
        if (i % 2 == 1 && i < 10) {
            // Odd indexes 1 to 9 are the answers to the first five requests. The last answer
            // stands at index 12, after the spoiled request shifted the order, and is not checked
            // for its time here.
            EXPECT_NE(lines[i].find(" ms after the request"), std::string::npos) << lines[i];
        }
    }
    // Unit 05, function 03, address 00 02, count 00 03; the two CRC bytes that make it 8 follow
    // and are not compared.
    EXPECT_NE(lines[0].find("  8 bytes  05 03 00 02 00 03 "), std::string::npos) << lines[0];
    EXPECT_NE(capture.Err().find("13 frames (1 bad)"), std::string::npos) << capture.Err();
}

// ---- capture: NMEA sentences from a recorded receiver ----------------------------

TEST(CliCaptureFrames, NmeaSentencesWithTheirChecksums) {
    std::ifstream in(std::string(KAVLIN_FRAMES_DATA) + "/gps-receiver.nmea", std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A fixture that cannot be opened reads as empty. Stopping here tells so at once, instead of
    // waiting for a capture that gets no data.
    ASSERT_FALSE(data.empty());
    TPty pty;
    // --until ends the capture with status 0 when its text arrives, so no interrupt is needed. G
    // is not a hex digit, so a well-formed checksum cannot end the capture early.
    TCliProcess capture({"capture", pty.SlavePath(), "--frames", "delim:0D0A", "--decode", "nmea",
                         "--until", "*4G\r\n"});
    ASSERT_TRUE(WaitOpened(pty)) << capture.Err();
    std::this_thread::sleep_for(100ms);
    // Pieces of 13 bytes cut across sentences and line ends, so frames have to be put together
    // from several reads. substr shortens the last piece by itself.
    for (std::size_t i = 0; i < data.size(); i += 13) pty.Send(data.substr(i, 13));
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    const std::vector<std::string> lines = Lines(capture.Out());
    ASSERT_EQ(lines.size(), 12u) << capture.Out();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool bad = i == 5 || i == 6 || i == 11;  // the fixture's spoiled sentences
        // Comparing the two bools checks both ways: the spoiled sentences must be BAD and the
        // others must not be.
        EXPECT_EQ(Verdict(lines[i]).starts_with("BAD  "), bad) << lines[i];
    }
    EXPECT_EQ(Verdict(lines[0]), "ok  GP GGA, 14 fields, checksum good");
    EXPECT_EQ(Verdict(lines[6]), "BAD  GN RMC, 12 fields, checksum bad: 57, computed 49");
    // A sentence without a checksum counts as ok, and the verdict says that none was there.
    EXPECT_EQ(Verdict(lines[10]), "ok  GP GLL, 7 fields, no checksum");
}

// ---- reply: rules for a text device ----------------------------------------------

TEST(CliReply, RulesAnswerLinesInOrder) {
    // Patterns are matched against the line without its line end: PING matches both "PING" and
    // what arrives as "PING\r\n". VERY fits VER? as well as V*, so the order of the rules decides
    // which one answers. The check sum8 adds 01 + 02 = 03 to the third reply.
    const std::string rules = TempFile("rules.txt",
                                       "# a device that answers PING and a version query\n"
                                       "match text PING ; reply text PONG\\r\\n\n"
                                       "match text VER? ; reply text v2.7\\r\\n ; delay 20\n"
                                       "match text V* ; reply hex 01 02 ; check sum8\n");
    TPty pty;
    TCliProcess p({"reply", pty.SlavePath(), "--rules", rules, "--duration", "60"});
    ASSERT_TRUE(WaitOpened(pty)) << p.Err();
    std::this_thread::sleep_for(100ms);
    pty.Send("PING\r\n");
    EXPECT_EQ(pty.Receive(6), "PONG\r\n");
    // Both lines go out in one write. The answer to VERY waits 20 ms, and the one to VX must not
    // queue behind it, so the three bytes are expected first.
    pty.Send("VERY\r\nVX\n");
    EXPECT_EQ(pty.Receive(3), std::string("\x01\x02\x03", 3));  // VX: at once
    EXPECT_EQ(pty.Receive(6), "v2.7\r\n");                      // VERY: after its delay
    pty.Send("nothing\r\n");
    // 6E 6F 74 is "not", the start of "nothing". A line that no rule answers is printed too, and
    // waiting for it makes sure it was handled before the interrupt.
    ASSERT_TRUE(WaitFor([&] { return p.Out().find("6E 6F 74") != std::string::npos; }));
    p.Interrupt();
    ASSERT_EQ(p.Wait(), 130);
    EXPECT_NE(p.Out().find("  sent 6 bytes  50 4F 4E 47 0D 0A  rule 1, "), std::string::npos)
        << p.Out();
    // VERY counts for rule 2 alone although rule 3 fits it too: the first rule that matches ends
    // the search.
    EXPECT_NE(p.Err().find("rule 1 matched 1; rule 2 matched 1; rule 3 matched 1"),
              std::string::npos)
        << p.Err();
}

// A device that sends back whatever it gets, and a rule answering the line it
// sends with itself: the replies stop at more than 50 in a second, status 1.
TEST(CliReply, AReplyThatTriggersItselfStopsWithStatusOne) {
    const std::string rules = TempFile("loop.txt", "match text HELLO ; reply text HELLO\\n\n");
    TPty pty;
    TCliProcess p({"reply", pty.SlavePath(), "--rules", rules, "--duration", "60"});
    ASSERT_TRUE(WaitOpened(pty)) << p.Err();
    std::this_thread::sleep_for(100ms);
    std::atomic<bool> stop{false};
    // Plays the device: each reply comes back as a new line that matches the rule again, so a
    // single HELLO keeps the loop going. The 5 ms poll lets the thread see stop.
    std::thread echo([&] {
        char buf[256];
        while (!stop) {
            pollfd w{pty.MasterFd(), POLLIN, 0};
            if (poll(&w, 1, 5) <= 0 || (w.revents & POLLIN) == 0) continue;
            const ssize_t n = read(pty.MasterFd(), buf, sizeof buf);
            if (n > 0) pty.Send(std::string(buf, static_cast<std::size_t>(n)));
        }
    });
    pty.Send("HELLO\n");
    // The status is kept and checked after the join, since leaving the test with the thread still
    // joinable would end the whole test program.
    const std::optional<int> status = p.Wait();
    stop = true;
    echo.join();
    EXPECT_EQ(status, 1) << p.Err();
    EXPECT_NE(p.Err().find("Replies stopped: more than 50 replies in one second"),
              std::string::npos)
        << p.Err();
    // The limit is checked before sending: 50 replies went out, and the one that would have been
    // the 51st was held back.
    EXPECT_NE(p.Err().find(", 50 replies;"), std::string::npos) << p.Err();
}

// ---- bad files and options: a clear error and status 2, before anything runs ---------

struct TBadCase {
    // Becomes part of the temporary file's name, so it must be unique among the cases and fit for
    // a file name.
    const char* Name;
    std::vector<std::string> Args;  // after "reply /dev/null" or as given; FILE: the file below
    std::string File;               // content of FILE
    std::string Error;              // a part of stderr
};

class CliFramesBad : public ::testing::TestWithParam<TBadCase> {};
TEST_P(CliFramesBad, SaysWhatIsWrongWithStatusTwo) {
    const TBadCase& c = GetParam();
    // The file is made for each case, empty where the case does not name it.
    const std::string file = TempFile(std::string(c.Name) + ".txt", c.File);
    std::vector<std::string> args;
    // An argument is replaced only if it is exactly FILE. A case may use it twice, as twotables
    // does, and both then name the same file.
    for (const std::string& a : c.Args) args.push_back(a == "FILE" ? file : a);
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.Status, 2) << r.Err;
    std::string want = c.Error;
    // Messages that quote the path hold FILE as well, and its 4 letters give way to the real path.
    // Only the first one is replaced, which is enough for the cases below.
    if (const std::size_t at = want.find("FILE"); at != std::string::npos)
        want.replace(at, 4, file);
    EXPECT_NE(r.Err.find(want), std::string::npos) << r.Err;
    // Errors belong on stderr alone, so a script that reads stdout gets nothing from a failed
    // start.
    EXPECT_TRUE(r.Out.empty()) << r.Out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CliFramesBad, ::testing::Values(
    TBadCase{"badhex", {"reply", "/dev/null", "--rules", "FILE"},
             "# ok\nmatch text a ; reply text b\nmatch hex 01 0G ; reply text x\n",
             "FILE: line 3: pattern \"01 0G\": \"0G\" is not hex bytes, ?? or *"},
    TBadCase{"badreply", {"reply", "/dev/null", "--rules", "FILE"},
             "match text a ; reply hex 012\n", "FILE: line 1: reply \"012\": \"012\" is not hex bytes"},
    TBadCase{"badstar", {"reply", "/dev/null", "--rules", "FILE"},
             "match hex 01 * 02 ; reply text x\n", "FILE: line 1: pattern \"01 * 02\": \"*\" must be the last token"},
    TBadCase{"tablesize", {"reply", "/dev/null", "--rules", "FILE"},
             "registers unit 1 count 2 values 1 2 3\n", "FILE: line 1: register table: 3 values for 2 registers"},
    TBadCase{"tablefile", {"reply", "/dev/null", "--registers", "FILE"},
             "start 65530\ncount 10 # too many\n", "FILE: register table: registers 65530 to 65539 run past address 65535"},
    TBadCase{"twotables", {"reply", "/dev/null", "--rules", "FILE", "--registers", "FILE"},
             "registers values 1\n", "reply: two register tables"},
    TBadCase{"nothing", {"reply", "/dev/null", "--rules", "FILE"},
             "# only a comment\n", "holds no rules and no register table"},
    TBadCase{"unitalone", {"reply", "/dev/null", "--rules", "FILE", "--unit", "3"},
             "match text a ; reply text b\n", "--unit is the register table's unit"},
    TBadCase{"missing", {"reply", "/dev/null", "--rules", "/nonexistent/rules.txt"}, "",
             "Cannot open file \"/nonexistent/rules.txt\". No such file or directory"},
    TBadCase{"noargs", {"reply", "/dev/null"}, "", "reply: nothing to answer with"},
    TBadCase{"gapalone", {"capture", "/dev/null", "--frames", "gap"}, "", "--frames gap needs --gap MS"},
    TBadCase{"gapwrong", {"capture", "/dev/null", "--frames", "auto", "--gap", "3"}, "", "--gap is for --frames gap"},
    TBadCase{"delim", {"capture", "/dev/null", "--frames", "delim:0G"}, "", "the delimiter is hex bytes"},
    TBadCase{"mode", {"capture", "/dev/null", "--frames", "lines"}, "", "--frames: \"lines\" is not one of gap (with --gap MS), auto, slip"},
    TBadCase{"check", {"capture", "/dev/null", "--frames", "auto", "--check", "crc99"}, "", "unknown check \"crc99\""},
    TBadCase{"decode", {"capture", "/dev/null", "--frames", "auto", "--decode", "morse"}, "", "--decode"},
    TBadCase{"nofr", {"capture", "/dev/null", "--check", "crc8"}, "", "--check and --decode need --frames"},
    TBadCase{"hexfr", {"capture", "/dev/null", "--frames", "slip", "--hex"}, "", "excludes"}));
// clang-format on

}  // namespace
