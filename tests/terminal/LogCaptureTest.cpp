// Capture to file: raw bytes exactly, the text log's lines, flushing at the
// second and at close, and a full disk stopping the capture with one message.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/LogCapture.h"

namespace {

// Day 20000 after the epoch at 12:00, so kNoon + 5 is logged as 12:00:00.005 and the expected
// texts follow straight from the offsets.
constexpr TRxTime kNoon = 20000LL * 86400000 + 12LL * 3600000;

// Gives each test a fresh folder and a Path in it that does not exist until the test creates it.
// FileText reads through a stream of its own, so it sees only what the capture has really written
// out, not what it still buffers.
class LogCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/kavlin-log-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        Dir = dir;
        Path = Dir + "/capture.log";
    }
    void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }
    std::string FileText() const {
        std::ifstream in(Path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Dir, Path;
};

TEST_F(LogCaptureTest, RawLogHoldsExactlyTheReceivedBytes) {
    TLogCapture log;
    log.Open(Path, TLogFormat::Raw, false, kNoon);
    std::string all;
    for (int round = 0; round < 300; ++round) {
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    }
    // 977 shares no factor with 256, so successive pieces start at different byte values; the
    // 76800 bytes take 79 calls, the last with 594 bytes.
    for (std::size_t i = 0; i < all.size(); i += 977) {
        log.Received(std::string_view(all).substr(i, 977), kNoon, {});
        log.Sent("not logged", kNoon, {});
        log.Event("not logged", kNoon);
        log.Line("8 bytes  01 03 00 00 00 01 84 0A", kNoon, false);  // the bytes came above
    }
    EXPECT_EQ(log.Size(), all.size());
    log.Close();
    EXPECT_EQ(FileText(), all);
    EXPECT_EQ(log.TakeError(), "");
}

TEST_F(LogCaptureTest, TextLogLines) {
    struct TStep {
        char Kind;  // r received, s sent, e event, l a whole received line, t a whole sent line
        std::string Bytes;
        TLogSpelling Spelling;
        TRxTime Ms;
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        std::string Expected;
    };
    // The first flag gives a hex line per byte; the second spells bytes below 0x20 as decimal
    // codes, so CR is #13. With both off, CR is ^M.
    const TLogSpelling text{}, controls{false, true}, hex{true, false};
    // Within received text, a run of line ends closes its line when the next other byte arrives,
    // since the next piece may carry on the run. In the second case the LF after "ok" and the lone
    // CR of the next step form one LF CR, which becomes the log's own break. For "x\r\r\n\n" just
    // the last LF is taken off, leaving x^M^M^J.
    const TCase cases[] = {
        {"lines break after a run of line ends, time of the first byte",
         {{'r', "ab\r\n", text, 1}, {'r', "\r\ncd", text, 2}, {'r', "e", text, 3}},
         "12:00:00.001 RX ab^M^J\n12:00:00.002 RX cde\n"},
        {"the line end that closed a line is the log's line break, split or not",
         {{'r', "hello from device\r", text, 1},
          {'r', "\nok\n", text, 2},
          {'r', "\r", text, 3},
          {'r', "x\r\r\n\n", text, 4},
          {'r', "y\n\r\n", text, 5},
          {'r', "z", text, 6}},
         "12:00:00.001 RX hello from device\n12:00:00.002 RX ok\n"
         "12:00:00.004 RX x^M^M^J\n12:00:00.005 RX y^J\n12:00:00.006 RX z\n"},
        {"spelled line ends stay, as in the view",
         {{'r', "ok\r\n", controls, 1}, {'r', "!", controls, 2}},
         "12:00:00.001 RX ok#13#10\n12:00:00.002 RX !\n"},
        {"control chars spelled as in the view",
         {{'r', std::string("a\0\x1b\x7f\x80\x9f\xe9", 7), controls, 0}},
         "12:00:00.000 RX a#00#27^?~@~_\xe9\n"},
        {"caret letters without the option",
         {{'r', std::string("\0\t", 2), text, 0}},
         "12:00:00.000 RX ^@^I\n"},
        {"direction change and events break lines",
         {{'s', "AT\r", text, 5},
          {'r', "OK", text, 6},
          {'e', "CTS on", text, 7},
          {'r', "!", text, 8}},
         "12:00:00.005 TX AT\n12:00:00.006 RX OK\n12:00:00.007 --- CTS on\n"
         "12:00:00.008 RX !\n"},
        {"hex: a line per byte with its own time",
         {{'r', "A\r", hex, 9}, {'s', "\x01", hex, 10}},
         "12:00:00.009 RX #41  A\n12:00:00.009 RX #0D  ^M\n12:00:00.010 TX #01  ^A\n"},
        {"whole lines (frames, replies) stand on lines of their own, bytes spelled",
         {{'r', "ab", text, 1},
          {'l', "8 bytes  01 03 00 10 00 02 C5 CE  ok", text, 2},
          {'t', "sent 2 bytes  4F 4B", text, 3},
          {'l', std::string("text \r\0", 7), text, 4},
          {'r', "c", text, 5}},
         "12:00:00.001 RX ab\n12:00:00.002 RX 8 bytes  01 03 00 10 00 02 C5 CE  ok\n"
         "12:00:00.003 TX sent 2 bytes  4F 4B\n12:00:00.004 RX text ^M^@\n12:00:00.005 RX c\n"},
    };
    for (const TCase& c : cases) {
        {
            TLogCapture log;
            log.Open(Path, TLogFormat::Text, false, kNoon);
            for (const TStep& s : c.Steps) {
                if (s.Kind == 'r') log.Received(s.Bytes, kNoon + s.Ms, s.Spelling);
                if (s.Kind == 's') log.Sent(s.Bytes, kNoon + s.Ms, s.Spelling);
                if (s.Kind == 'e') log.Event(s.Bytes, kNoon + s.Ms);
                if (s.Kind == 'l' || s.Kind == 't') log.Line(s.Bytes, kNoon + s.Ms, s.Kind == 't');
            }
            log.Close();
            // Size counts the formatted text, not the bytes handed in: the caret case takes 2
            // bytes and yields 21.
            EXPECT_EQ(log.Size(), c.Expected.size()) << c.Name;
        }
        EXPECT_EQ(FileText(), c.Expected) << c.Name;
    }
}

// A receive gap: the text log marks its place as the view does; a raw log
// keeps only received bytes and asks the caller once to say it lacks some.
TEST_F(LogCaptureTest, ReceiveGapIsMarkedInATextLogAndToldOnceForARawLog) {
    TLogCapture log;
    log.Open(Path, TLogFormat::Text, false, kNoon);
    log.Received("0000008232", kNoon, {});
    // False means the caller has nothing to add, because the marker went into the file.
    EXPECT_FALSE(log.Gap(1234, kNoon + 5));
    log.Received("000\n", kNoon + 6, {});
    log.Close();
    EXPECT_EQ(FileText(),
              "12:00:00.000 RX 0000008232\n"
              "12:00:00.005 --- 1234 bytes lost: receive buffer full\n"
              "12:00:00.006 RX 000\n");  // the closing line end is the line break

    log.Open(Path, TLogFormat::Raw, false, kNoon);
    log.Received("ab", kNoon, {});
    EXPECT_TRUE(log.Gap(5, kNoon));
    EXPECT_FALSE(log.Gap(6, kNoon));
    log.Received("cd", kNoon, {});
    log.Close();
    EXPECT_EQ(FileText(), "abcd");
    EXPECT_FALSE(log.Gap(5, kNoon));  // no capture open
    // Opened for appending this time, so it is Open itself, not an emptied file, that makes Gap
    // answer true again.
    log.Open(Path, TLogFormat::Raw, true, kNoon);
    EXPECT_TRUE(log.Gap(5, kNoon));  // a new capture tells again
    log.Close();
}

// A line made elsewhere (a tap's) goes in whole, ending a line under way; a
// raw log keeps to the received bytes.
TEST_F(LogCaptureTest, WholeLinesGoIntoATextLogOnly) {
    TLogCapture log;
    log.Open(Path, TLogFormat::Text, false, kNoon);
    log.Received("half", kNoon, {});
    // Given the text alone, Line adds neither time nor direction, so the caller's string must hold
    // them already.
    log.Line("12:00:00.000250 A> +3.2 ms OK^M^J");
    log.Line("12:00:00.000300 --- A> BREAK");
    log.Close();
    EXPECT_EQ(FileText(),
              "12:00:00.000 RX half\n"
              "12:00:00.000250 A> +3.2 ms OK^M^J\n"
              "12:00:00.000300 --- A> BREAK\n");
    log.Open(Path, TLogFormat::Raw, false, kNoon);
    log.Line("12:00:00.000250 A> x");
    log.Received("x", kNoon, {});
    log.Close();
    EXPECT_EQ(FileText(), "x");
}

TEST_F(LogCaptureTest, WrittenAtTheSecondAndAtCloseAppendKeepsTheOld) {
    { std::ofstream(Path) << "old\n"; }
    TLogCapture log;
    log.Open(Path, TLogFormat::Raw, true, kNoon);
    // Appending starts the count at the 4 bytes already there; 3 and then 2 more make the 9
    // checked after Close.
    EXPECT_EQ(log.Size(), 4u);
    log.Received("new", kNoon + 10, {});
    log.Tick(kNoon + 999);
    EXPECT_EQ(FileText(), "old\n");  // still buffered
    // The bytes came at +10, yet +1000 is enough: the second is not counted from their arrival.
    log.Tick(kNoon + 1000);
    EXPECT_EQ(FileText(), "old\nnew");
    log.Received("er", kNoon + 1001, {});
    log.Close();
    EXPECT_EQ(FileText(), "old\nnewer");
    EXPECT_EQ(log.Size(), 9u);
    EXPECT_FALSE(log.Active());

    log.Open(Path, TLogFormat::Raw, false, kNoon);  // not appending: emptied
    log.Close();
    EXPECT_EQ(FileText(), "");
}

TEST_F(LogCaptureTest, OpenFailureNamesTheFile) {
    TLogCapture log;
    try {
        // A folder exists but cannot be opened for writing, and this fails for root too, where a
        // file without write permission would not.
        log.Open(Dir, TLogFormat::Raw, false, kNoon);
        FAIL() << "opened a folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open log file " + Dir + ": Is a directory (error code: 21)");
    }
    EXPECT_FALSE(log.Active());
}

// A file-size limit stands in for a full disk: the capture stops with one
// message, and later bytes are taken without effect.
TEST_F(LogCaptureTest, AFullDiskStopsTheCaptureWithOneMessage) {
    TLogCapture log;
    log.Open(Path, TLogFormat::Raw, false, kNoon);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit drops, so the old value can be put back without privileges. A write past
    // it also raises SIGXFSZ, which ends a process by default, so the signal has to be ignored or
    // blocked for the write to return an error.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string block(50000, 'x');
    // 500000 bytes go in against a limit of 100000, and the Tick after the loop is late enough to
    // force out what is still buffered.
    for (int i = 0; i < 10; ++i) log.Received(block, kNoon, {});
    log.Tick(kNoon + 5000);
    // The limit holds for the whole process, so it is restored before anything else may write a
    // file.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_FALSE(log.Active());
    EXPECT_EQ(log.TakeError(),
              "Log stopped: unable to write " + Path + ": File too large (error code: 27)");
    // Taking the error clears it, so a caller that polls reports it once.
    EXPECT_EQ(log.TakeError(), "");
    log.Received(block, kNoon, {});
    log.Close();
    EXPECT_EQ(log.TakeError(), "");
    // An upper bound, since how much reached the file before the failure depends on the buffering.
    EXPECT_LE(FileText().size(), 100000u);
}

}  // namespace
