/*
 * Drives the autosend engine by hand, with no real window, timer or port. A test loads script
 * lines, starts the engine and calls Step with the controls and a clock time; a fake window
 * answers whether the port is connected and collects the writes and trace lines. Received bytes
 * are fed in one by one and take effect at the next step in Wait mode. The static helpers that
 * read intervals and due times are checked from tables of cases.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "autosend/Autosend.h"

namespace {

using TLines = std::vector<std::string>;

// Plays the window: records what goes to the port and to the output view.
struct TFakeWindow {
    bool Connected = true;
    int FailingWrites = 0;  // the next n writes throw
    TLines Writes;
    TLines Lines;

    // The callbacks hold a pointer to this object, so it has to stay at its address for as long as
    // an engine uses them.
    TAutosendPort Port() {
        return {[this] { return Connected; },
                [this](const std::string& s) {
                    // Throws before recording, so Writes holds what went out and nothing of a
                    // failed attempt.
                    if (FailingWrites > 0) {
                        --FailingWrites;
                        throw std::runtime_error("WriteFile failed");
                    }
                    Writes.push_back(s);
                },
                [this](const std::string& line) { Lines.push_back(line); }};
    }
};

// The line end is given by name, as the controls hold it: "CRLF" makes the entry A go out as
// "A\r\n", and "none" adds nothing.
TAutosendControls IntervalControls(const std::string& lineEnd = "CRLF") {
    TAutosendControls c;
    c.Mode = TAutosendMode::Interval;
    c.FileLineEnd = lineEnd;
    return c;
}

// With these controls the engine asks "?\r", takes "OK\r\n" as ready and "BUSY\r\n" as a request
// to send again, and gives up after 3 tries. The count is text because the engine parses it
// itself.
TAutosendControls WaitControls() {
    TAutosendControls c;
    c.Mode = TAutosendMode::Wait;
    c.FileLineEnd = "CRLF";
    c.Question = "?";
    c.QuestionLineEnd = "CR";
    c.Answer = "OK";
    c.AnswerLineEnd = "CRLF";
    c.RetryAnswer = "BUSY";
    c.RetryLineEnd = "CRLF";
    c.RetryCount = "3";
    return c;
}

class AutosendTest : public testing::Test {
  protected:
    void Load(TLines lines) { Engine.SetLines(std::move(lines)); }
    // The clock matters to the Autotiming tests, which pass their own; the others keep noon.
    void Step(const TAutosendControls& c, int hour = 12, int minute = 0) {
        Engine.Step(c, hour, minute);
    }
    void Receive(const std::string& bytes) {
        // Going through unsigned char keeps bytes from 128 up from turning into negative values.
        for (unsigned char b : bytes) Engine.CollectAnswerChar(b);
    }

    // Must be declared before Engine: members are built in this order, and the engine's callbacks
    // point into the window.
    TFakeWindow Window;
    TAutosendEngine Engine{Window.Port()};
};

// --- Interval and the script cursor ----------------------------------------

TEST_F(AutosendTest, IntervalSendsEachLineOncePerStepThenStopsAtLast) {
    // The stop comes in the same step as the last line, so three entries take three steps and not
    // a fourth. The cursor then rests on the last entry instead of running past it.
    Load({"A", "B", "C"});
    Engine.Start();
    ASSERT_EQ(Engine.Selected(), 0);
    const auto c = IntervalControls();
    Step(c);
    Step(c);
    EXPECT_TRUE(Engine.Running());
    Step(c);
    EXPECT_EQ(Window.Writes, (TLines{"A\r\n", "B\r\n", "C\r\n"}));
    EXPECT_EQ(Window.Lines, (TLines{"Auto: A\r\n", "Auto: B\r\n", "Auto: C\r\n"}));
    EXPECT_FALSE(Engine.Running());
    EXPECT_EQ(Engine.Selected(), 2);

    // A new start without another selection sends the last line once more.
    Engine.Start();
    Step(c);
    EXPECT_EQ(Window.Writes.back(), "C\r\n");
    EXPECT_FALSE(Engine.Running());
}

TEST_F(AutosendTest, OneEntryIsSentAtFirstStepAndStops) {
    Load({"only"});
    Engine.Start();
    Step(IntervalControls("none"));
    EXPECT_EQ(Window.Writes, TLines{"only"});
    EXPECT_FALSE(Engine.Running());
}

TEST_F(AutosendTest, EmptyListStopsAtFirstStepWithoutSending) {
    // Starting does not look at the list; the first step finds nothing to send and stops the
    // engine.
    Engine.Start();
    EXPECT_TRUE(Engine.Running());
    EXPECT_EQ(Engine.Selected(), -1);
    Step(IntervalControls());
    EXPECT_FALSE(Engine.Running());
    EXPECT_TRUE(Window.Writes.empty());
    EXPECT_TRUE(Window.Lines.empty());
}

TEST_F(AutosendTest, StartBeginsAtTheSelectedEntry) {
    Load({"A", "B", "C", "D"});
    Engine.Select(2);
    Engine.Start();
    EXPECT_EQ(Engine.Selected(), 2);
    Step(IntervalControls("LF"));
    EXPECT_EQ(Window.Writes, TLines{"C\n"});
    EXPECT_EQ(Engine.Selected(), 3);
}

// With two entries the valid range is -1 to 1, where -1 means no selection. A refused index leaves
// the earlier choice alone.
TEST_F(AutosendTest, SelectRefusesAnInvalidIndexAndKeepsTheSelection) {
    Load({"A", "B"});
    Engine.Select(1);
    EXPECT_THROW(Engine.Select(2), std::out_of_range);
    EXPECT_THROW(Engine.Select(-2), std::out_of_range);
    EXPECT_EQ(Engine.Selected(), 1);
    Engine.Select(-1);
    EXPECT_EQ(Engine.Selected(), -1);
}

TEST_F(AutosendTest, StepWithEntriesButNoneSelectedStartsAtTheFirst) {
    Load({"A", "B"});
    Engine.Start();
    Step(IntervalControls());
    Load({"X", "Y", "Z"});  // a file loaded while running clears the selection
    EXPECT_EQ(Engine.Selected(), -1);
    EXPECT_TRUE(Engine.Running());
    Step(IntervalControls());
    EXPECT_EQ(Window.Writes, (TLines{"A\r\n", "X\r\n"}));
    EXPECT_EQ(Engine.Selected(), 1);
}

// A closed port makes a step do nothing: the cursor stays and the engine keeps running, so the
// same line goes out once the port is back.
TEST_F(AutosendTest, PortClosedWhileRunningSendsNothingAndCarriesOnLater) {
    Load({"A", "B"});
    Engine.Start();
    Window.Connected = false;
    Step(IntervalControls());
    Step(IntervalControls());
    EXPECT_TRUE(Window.Writes.empty());
    EXPECT_TRUE(Engine.Running());
    EXPECT_EQ(Engine.Selected(), 0);
    Window.Connected = true;
    Step(IntervalControls());
    EXPECT_EQ(Window.Writes, TLines{"A\r\n"});
}

// In Interval mode the write comes first and the trace and the advance follow it, so an exception
// leaves the cursor on the unsent line.
TEST_F(AutosendTest, WriteErrorInIntervalKeepsTheLineForTheNextStep) {
    Load({"A", "B"});
    Engine.Start();
    Window.FailingWrites = 1;
    EXPECT_THROW(Step(IntervalControls()), std::runtime_error);
    EXPECT_TRUE(Engine.Running());
    EXPECT_EQ(Engine.Selected(), 0);
    EXPECT_TRUE(Window.Lines.empty());  // nothing traced that did not go out
    Step(IntervalControls());
    EXPECT_EQ(Window.Writes, TLines{"A\r\n"});
    EXPECT_EQ(Engine.Selected(), 1);
}

TEST_F(AutosendTest, NoModeDoesNothingAndModeIsReadAtEveryStep) {
    Load({"14:30 A", "B"});
    Engine.Start();
    auto c = IntervalControls();
    c.Mode = TAutosendMode::None;
    Step(c);
    EXPECT_TRUE(Window.Writes.empty());
    EXPECT_TRUE(Engine.Running());
    // The mode changes without a new start. At 14:29 the entry is not due yet, and at 14:30 it
    // goes out with its time still in front.
    c.Mode = TAutosendMode::Autotiming;
    Step(c, 14, 29);
    EXPECT_TRUE(Window.Writes.empty());
    Step(c, 14, 30);
    EXPECT_EQ(Window.Writes, TLines{"14:30 A\r\n"});
}

// Stopping only ends the run. The retry count and the collected answer are cleared by the next
// start.
TEST_F(AutosendTest, StopKeepsSelectionBufferAndRetries) {
    Load({"A", "B"});
    Engine.Start();
    const auto c = WaitControls();
    Step(c);  // a question
    Receive("xy");
    Engine.Stop();
    EXPECT_FALSE(Engine.Running());
    EXPECT_EQ(Engine.Retries(), 1);
    EXPECT_EQ(Engine.AnswerBuffer(), "xy");
    EXPECT_EQ(Engine.Selected(), 0);
    Engine.Start();
    EXPECT_EQ(Engine.Retries(), 0);
    EXPECT_EQ(Engine.AnswerBuffer(), "");
}

// --- Interval text -----------------------------------------------------------

struct TIntervalCase {
    const char* Text;
    // The decimal separator in force; the other one is refused, and the rewritten text uses the
    // same one.
    char Point;
    std::uint32_t Ms;
    const char* Rewritten;
};

// Makes a failing case print its text instead of the raw bytes of the struct. It is found through
// the type's namespace, so it has to stay beside it.
void PrintTo(const TIntervalCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.Text));
}

// Digits past the millisecond are cut, not rounded: "1.2345" gives 1234 and "0.0009" gives 0. The
// rewritten text shows the value after the cut, without extra zeros, sign or exponent. The largest
// value, 4294967.295 s, is just what 32 bits of milliseconds hold.
const TIntervalCase kIntervalCases[] = {
    {"0.5", '.', 500, "0.5"},
    {"1.2345", '.', 1234, "1.234"},
    {" 2 ", '.', 2000, "2"},
    {"0", '.', 0, "0"},
    {"1", '.', 1000, "1"},
    {"1e1", '.', 10000, "10"},
    {"2.5E-1", '.', 250, "0.25"},
    {"+1.5", '.', 1500, "1.5"},
    {"-0", '.', 0, "0"},
    {".5", '.', 500, "0.5"},
    {"5.", '.', 5000, "5"},
    {"0,5", ',', 500, "0,5"},
    {"0.001", '.', 1, "0.001"},
    {"0.0009", '.', 0, "0"},
    {"4.35", '.', 4350, "4.35"},  // 4.35 * 1000 in binary floating point is 4349.99...
    {"0.29", '.', 290, "0.29"},
    {"1e-400", '.', 0, "0"},
    {"000123.4560", '.', 123456, "123.456"},
    {"4294967.295", '.', 4294967295u, "4294967.295"},
    {"\t3\t", '.', 3000, "3"},
};

class ParseIntervalTest : public testing::TestWithParam<TIntervalCase> {};

TEST_P(ParseIntervalTest, GivesMillisecondsAndRewrittenText) {
    const auto& p = GetParam();
    const auto r = TAutosendEngine::ParseIntervalSeconds(p.Text, p.Point);
    EXPECT_EQ(r.Ms, p.Ms);
    EXPECT_EQ(r.Text, p.Rewritten);
}

// Test names may not hold points, blanks or signs, so the cases are named by index and not by
// their text.
INSTANTIATE_TEST_SUITE_P(Cases, ParseIntervalTest, testing::ValuesIn(kIntervalCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The message quotes the input unchanged, blanks included. Reaching ADD_FAILURE means that the
// call returned instead of throwing.
TEST(ParseIntervalErrors, NonNumbersAreRefusedWithTheirText) {
    const struct {
        const char* Text;
        char Point;
    } cases[] = {{"abc", '.'}, {"", '.'},     {"  ", '.'},    {"0.5", ','}, {"1,5", '.'},
                 {"1e", '.'},  {"1e+", '.'},  {"1.2.3", '.'}, {"- 1", '.'}, {"1 s", '.'},
                 {".", '.'},   {"0x10", '.'}, {"inf", '.'},   {"nan", '.'}, {"e5", '.'}};
    for (const auto& c : cases) {
        try {
            TAutosendEngine::ParseIntervalSeconds(c.Text, c.Point);
            ADD_FAILURE() << "accepted '" << c.Text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(c.Text) + "' is not a valid floating point value");
        }
    }
}

// These are well-formed numbers, so they get a different message. 4294967.296 s is 2^32 ms, one
// more than fits, and -0.0001 is refused although cutting it to milliseconds would leave zero;
// "-0" is accepted above.
TEST(ParseIntervalErrors, NegativeAndTooLargeValuesAreNotIntervals) {
    for (const char* text : {"-1", "-0.0001", "4294967.296", "1e10", "1e999999999999999999"}) {
        try {
            TAutosendEngine::ParseIntervalSeconds(text, '.');
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid interval");
        }
    }
}

// Unlike the Interval text, this one never reports an error: what is no whole number, or is
// negative, becomes 100. A dollar sign marks hexadecimal, so "$10" is 16.
TEST(WaitInterval, ReadsWholeMillisecondsWith100AsFallback) {
    EXPECT_EQ(TAutosendEngine::WaitIntervalMs("250"), 250u);
    EXPECT_EQ(TAutosendEngine::WaitIntervalMs("  $10"), 16u);
    EXPECT_EQ(TAutosendEngine::WaitIntervalMs("0"), 0u);
    EXPECT_EQ(TAutosendEngine::WaitIntervalMs("abc"), 100u);
    EXPECT_EQ(TAutosendEngine::WaitIntervalMs("1.5"), 100u);
    EXPECT_EQ(TAutosendEngine::WaitIntervalMs("-5"), 100u);
    EXPECT_EQ(TAutosendEngine::WaitIntervalMs("$FFFFFFFF"), 100u);  // reads as -1
}

// --- Autotiming --------------------------------------------------------------

struct TDueCase {
    const char* Line;  // with its line end
    int Hour, Minute;
    bool Due;
};

// Characters 1-2 are read as the hour and 4-5 as the minute; the one between is not checked, so
// "12-45" works. A line without a valid time there is due at once, as "25:00" and "ab" show. The
// hour decides first: 14:31 is due at 15:00 although minute 0 is below 31, and not at 13:59.
const TDueCase kDueCases[] = {
    {"14:30 go\r\n", 14, 30, true},  {"14:31 go\r\n", 14, 30, false},
    {"14:31 go\r\n", 14, 31, true},  {"14:31 go\r\n", 15, 0, true},
    {"14:31 go\r\n", 13, 59, false}, {"13:59 x\r\n", 14, 30, true},
    {"25:00 x\r\n", 0, 0, true},     {"12:60 x\r\n", 0, 0, true},
    {"9:30 x\r\n", 0, 0, true},  // characters 1-2 are "9:"
    {"09:30 x\r\n", 14, 30, true},   {" 9:30 x\r\n", 14, 30, true},
    {" 9:30 x\r\n", 9, 29, false},                          // leading space reads as hour 9
    {"ab\r\n", 0, 0, true},          {"12:3", 0, 0, true},  // four characters with line end "none"
    {"12:3\r\n", 0, 0, true},  // five characters with CR LF, but minute "3\r" is no number
    {"12-45 x", 12, 45, true},       {"12-45 x", 12, 44, false},
    {"00:00", 0, 0, true},           {"23:59", 23, 58, false},
};

TEST(AutotimingDue, FollowsTheClockTimeAtTheLineStart) {
    for (const auto& c : kDueCases) {
        EXPECT_EQ(TAutosendEngine::IsDue(c.Line, c.Hour, c.Minute), c.Due)
            << "line '" << c.Line << "' at " << c.Hour << ":" << c.Minute;
    }
}

// Two of the three steps at 14:30 send nothing, as the second entry waits for its minute. At 14:31
// it goes out, and "ab", which has no time, follows in the next step.
TEST_F(AutosendTest, AutotimingWaitsForTheClockThenSendsTheWholeLine) {
    Load({"14:30 go", "14:31 go", "ab"});
    Engine.Start();
    TAutosendControls c = IntervalControls();
    c.Mode = TAutosendMode::Autotiming;
    Step(c, 14, 30);
    Step(c, 14, 30);
    Step(c, 14, 30);
    EXPECT_EQ(Window.Writes, TLines{"14:30 go\r\n"});
    Step(c, 14, 31);
    Step(c, 14, 31);
    EXPECT_EQ(Window.Writes, (TLines{"14:30 go\r\n", "14:31 go\r\n", "ab\r\n"}));
    EXPECT_FALSE(Engine.Running());
}

// --- Wait for answer ---------------------------------------------------------

TEST_F(AutosendTest, SilentDeviceGetsLimitQuestionsThenError) {
    Load({"L1", "L2"});
    Engine.Start();
    const auto c = WaitControls();
    for (int i = 0; i < 3; ++i) Step(c);
    EXPECT_TRUE(Engine.Running());
    Step(c);
    EXPECT_FALSE(Engine.Running());
    EXPECT_EQ(Window.Writes, (TLines{"?\r", "?\r", "?\r"}));
    EXPECT_EQ(Window.Lines,
              (TLines{"Auto: ?\r", "Auto: ?\r", "Auto: ?\r", "Error: Device not ready"}));
    EXPECT_EQ(Engine.Selected(), 0);
}

TEST_F(AutosendTest, RetryLimitZeroOrLessStopsAtTheFirstStep) {
    for (const char* limit : {"0", "-4"}) {
        // Assigned in place, so the pointers held by the engine's callbacks stay valid for the
        // second round.
        Window = {};
        Load({"L1"});
        Engine.Start();
        auto c = WaitControls();
        c.RetryCount = limit;
        Step(c);
        EXPECT_FALSE(Engine.Running()) << limit;
        EXPECT_TRUE(Window.Writes.empty()) << limit;
        EXPECT_EQ(Window.Lines, TLines{"Error: Device not ready"}) << limit;
    }
}

// The fallback limit is 20, so twenty questions go out and the step after them stops the engine.
TEST_F(AutosendTest, RetryCountThatIsNoNumberMeansTwenty) {
    Load({"L1"});
    Engine.Start();
    auto c = WaitControls();
    c.RetryCount = "many";
    for (int i = 0; i < 20; ++i) Step(c);
    EXPECT_TRUE(Engine.Running());
    Step(c);
    EXPECT_FALSE(Engine.Running());
    EXPECT_EQ(Window.Writes.size(), 20u);
}

TEST_F(AutosendTest, ReadyAnswerSendsTheLineAndAdvances) {
    Load({"L1", "L2"});
    Engine.Start();
    const auto c = WaitControls();
    Step(c);
    Receive("OK\r\n");
    // The answer is found at the start of the step, so this one sends the line in place of another
    // question, then leaves the buffer and the count empty for the next entry.
    Step(c);
    EXPECT_EQ(Window.Writes, (TLines{"?\r", "L1\r\n"}));
    EXPECT_EQ(Engine.Selected(), 1);
    EXPECT_EQ(Engine.AnswerBuffer(), "");
    EXPECT_EQ(Engine.Retries(), 0);
    Step(c);
    EXPECT_EQ(Window.Writes.back(), "?\r");
    Receive("OK\r\n");
    Step(c);  // the last line still goes out after the advance stopped the engine
    EXPECT_EQ(Window.Writes.back(), "L2\r\n");
    EXPECT_EQ(Window.Lines.back(), "Auto: L2\r\n");
    EXPECT_FALSE(Engine.Running());
}

// Text and line end must stand together. "OKyy\r\n" holds both but not "OK\r\n", so a second
// question follows; asking does not clear the buffer, and later bytes can still complete it.
TEST_F(AutosendTest, ReadyAnswerMustOccurWholeWithItsLineEnd) {
    Load({"L1", "L2"});
    Engine.Start();
    const auto c = WaitControls();
    Step(c);
    Receive("xxOKyy\r\n");
    Step(c);
    EXPECT_EQ(Window.Writes, (TLines{"?\r", "?\r"}));
    Receive("xxOK\r\nyy");  // added to what is there: the buffer now holds OK CR LF
    Step(c);
    EXPECT_EQ(Window.Writes.back(), "L1\r\n");
}

// A retry answer sends the current line again and leaves the cursor where it is. The buffer is
// emptied, or the same BUSY would count again at the next step.
TEST_F(AutosendTest, RetryAnswerResendsWithoutMovingAndCounts) {
    Load({"L1", "L2"});
    Engine.Start();
    const auto c = WaitControls();
    Step(c);
    Receive("BUSY\r\n");
    Step(c);
    EXPECT_EQ(Window.Writes, (TLines{"?\r", "L1\r\n"}));
    EXPECT_EQ(Engine.Selected(), 0);
    EXPECT_EQ(Engine.Retries(), 2);  // one question, one retry
    EXPECT_EQ(Engine.AnswerBuffer(), "");
    Receive("OK\r\n");
    Step(c);
    EXPECT_EQ(Window.Writes.back(), "L1\r\n");
    EXPECT_EQ(Engine.Selected(), 1);
    EXPECT_EQ(Engine.Retries(), 0);
}

// Questions and retries share one count, but the limit is tested when a question is due. A device
// that keeps answering BUSY can therefore go past it.
TEST_F(AutosendTest, RetriesCountTowardsTheLimitAtTheNextQuestion) {
    Load({"L1", "L2"});
    Engine.Start();
    const auto c = WaitControls();  // limit 3
    Step(c);                        // question, retries 1
    Receive("BUSY\r\n");
    Step(c);  // retry, 2
    Receive("BUSY\r\n");
    Step(c);  // retry, 3
    Receive("BUSY\r\n");
    Step(c);  // retry, 4: not compared with the limit
    EXPECT_TRUE(Engine.Running());
    Step(c);  // question, 5 > 3
    EXPECT_FALSE(Engine.Running());
    EXPECT_EQ(Window.Lines.back(), "Error: Device not ready");
}

TEST_F(AutosendTest, ReadyWinsWhenBothAnswersArrived) {
    Load({"L1", "L2"});
    Engine.Start();
    // Fed in after the start, which would clear it. The buffer is examined before any question is
    // asked, so the first step sends the line straight away.
    Receive("BUSY\r\nOK\r\n");
    Step(WaitControls());
    EXPECT_EQ(Window.Writes, TLines{"L1\r\n"});
    EXPECT_EQ(Engine.Selected(), 1);
}

// With neither text nor line end there is nothing to wait for: every step counts as answered, and
// no question is sent.
TEST_F(AutosendTest, EmptyReadyAnswerWithNoLineEndSendsEveryStep) {
    Load({"L1", "L2", "L3"});
    Engine.Start();
    auto c = WaitControls();
    c.Answer = "";
    c.AnswerLineEnd = "none";
    Step(c);
    Step(c);
    Step(c);
    EXPECT_EQ(Window.Writes, (TLines{"L1\r\n", "L2\r\n", "L3\r\n"}));
    EXPECT_FALSE(Engine.Running());
}

TEST_F(AutosendTest, EmptyReadyAnswerWithCrLfWaitsForCrLf) {
    Load({"L1", "L2"});
    Engine.Start();
    auto c = WaitControls();
    c.Answer = "";
    Step(c);
    // Half of the line end is no answer yet, but it stays in the buffer, so the "\n" that comes
    // after the next question completes it.
    Receive("\r");
    Step(c);
    EXPECT_EQ(Window.Writes, (TLines{"?\r", "?\r"}));
    Receive("\n");
    Step(c);
    EXPECT_EQ(Window.Writes.back(), "L1\r\n");
}

// In this branch the buffer, count and cursor are updated before the write, the reverse of
// Interval mode: after the exception the engine stands on L2, and L1 has left no trace line.
TEST_F(AutosendTest, WriteErrorInReadyBranchHasAlreadyMovedOn) {
    Load({"L1", "L2"});
    Engine.Start();
    const auto c = WaitControls();
    Step(c);
    Receive("OK\r\n");
    Window.FailingWrites = 1;
    EXPECT_THROW(Step(c), std::runtime_error);
    EXPECT_TRUE(Engine.Running());
    EXPECT_EQ(Engine.Selected(), 1);
    EXPECT_EQ(Engine.AnswerBuffer(), "");
    EXPECT_EQ(Engine.Retries(), 0);
    EXPECT_EQ(Window.Lines, TLines{"Auto: ?\r"});
}

TEST_F(AutosendTest, AnswerBufferStartsAfreshWhenFull) {
    std::string bytes(300, 'z');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    Receive(bytes);
    // The buffer holds 255 bytes, and the next one starts it again from empty: of 300 bytes the
    // last 45 remain.
    EXPECT_EQ(Engine.AnswerBuffer(), bytes.substr(255));
    EXPECT_EQ(Engine.AnswerBuffer().size(), 45u);

    // An answer straddling the reset is lost.
    Load({"L1"});
    // The start also empties the 45 bytes left from above; the count of 253 + 2 = 255 below
    // depends on that.
    Engine.Start();
    Receive(std::string(253, '.') + "OK");
    EXPECT_EQ(Engine.AnswerBuffer().size(), 255u);
    Receive("\r\n");
    EXPECT_EQ(Engine.AnswerBuffer(), "\r\n");
    Step(WaitControls());
    EXPECT_EQ(Window.Writes, TLines{"?\r"});
}

TEST_F(AutosendTest, AnswerBufferKeepsEveryByte) {
    std::string all;
    // Stops at 254 because 255 bytes just fill the buffer; one more would reset it. The zero byte
    // comes first and must not end the text.
    for (int b = 0; b < 255; ++b) all += static_cast<char>(b);
    Receive(all);
    EXPECT_EQ(Engine.AnswerBuffer(), all);
}

}  // namespace
