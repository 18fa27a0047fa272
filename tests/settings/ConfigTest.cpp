/*
 * Checks that saving and loading settings agree, using real files in a folder of the test's own.
 * Builder functions supply sample port and program values that are saved, loaded into fresh
 * objects and compared field by field. A table of small hand-written files, each paired with a
 * check, pins down how odd, absent and out-of-range values are read. Further tests compare the
 * file's exact bytes, to show which lines a save may change, and make saving fail in several ways,
 * to show that the old file survives. Port settings and program values behave differently on
 * loading: an absent port key leaves the field alone, while an absent program key replaces it with
 * a default.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "settings/Config.h"

namespace {

using namespace std::string_literals;

// The flag sets expected for the FlowControl names hardware, software and none. The edge cases
// load those names in various letter cases and compare against these constants.
constexpr TFlowFlags kHardware{TRTSFlowControl::rtsHandshake, true, false, false};
constexpr TFlowFlags kSoftware{TRTSFlowControl::rtsDisable, false, true, true};
constexpr TFlowFlags kNoFlow{};
// A combination that matches no preset ("Custom").
constexpr TFlowFlags kOddFlow{TRTSFlowControl::rtsEnable, true, false, false};

// Uses EXPECT throughout, so one run reports every differing field. CustomBaudRate is compared
// even when BaudRate is a listed rate, so a custom rate left in the file must not leak into the
// loaded port.
void ExpectSamePort(const TComSettings& got, const TComSettings& want) {
    EXPECT_EQ(got.Port, want.Port);
    EXPECT_EQ(got.BaudRate, want.BaudRate);
    EXPECT_EQ(got.CustomBaudRate, want.CustomBaudRate);
    EXPECT_EQ(got.DataBits, want.DataBits);
    EXPECT_EQ(got.StopBits, want.StopBits);
    EXPECT_EQ(got.Parity, want.Parity);
    EXPECT_TRUE(got.Flow == want.Flow);
    EXPECT_EQ(got.ControlDTR, want.ControlDTR);
    EXPECT_EQ(got.XonChar, want.XonChar);
    EXPECT_EQ(got.XoffChar, want.XoffChar);
}

// Builds 128 bytes, 0x80 to 0xFF, to show that text outside ASCII survives unchanged. The counter
// is an int because a char could not get past 255 to end the loop.
std::string HighBytes() {
    std::string s;
    for (int c = 128; c <= 255; ++c) {
        s += static_cast<char>(c);
    }
    return s;
}

// Saving and loading into design values must give back every stored value.
struct TRoundTrip {
    // Goes to SCOPED_TRACE, so a failure inside the loop names the sample it came from.
    const char* Name;
    TComSettings Port;
    TProgramValues Values;
};

// Fills the fields with text that could be mistaken for ini syntax, such as equals signs,
// semicolons, brackets and outer blanks. Nearly every value differs from its default, so a key
// that is not written or not read shows up as a difference.
TRoundTrip OddValues() {
    TRoundTrip t{"odd bytes, Wait mode, custom rate", {}, {}};
    t.Port.Port = "/dev/tty S=1;[x]\x80\xff";
    t.Port.BaudRate = "Custom";
    // Is stored and read back because BaudRate is Custom; with a listed rate the loader leaves
    // this field alone.
    t.Port.CustomBaudRate = 250000;
    t.Values.PlotHistory = 250000;
    t.Values.TransferInject = "drop:3,delay:5";
    t.Values.AnsiColors = true;
    t.Values.FontSize = 20;
    t.Values.TapSideB = "pty:///tmp/ttyPLC";
    t.Values.TapGapMs = "2.5";
    t.Port.DataBits = "7";
    t.Port.StopBits = "1.5";
    t.Port.Parity = "Mark";
    t.Port.Flow = kSoftware;
    TProgramValues& v = t.Values;
    v.Makro1Text = "  padded both ends  ";
    v.Makro1End = "CR";
    v.Makro2Text = "key=value;not a comment";
    v.Makro2End = "LF";
    v.Makro3Text = "[NotASection]";
    v.Makro3End = "LFCR";
    v.Makro4Text = HighBytes();
    v.Makro4End = "CRLF";
    v.Echo = true;
    // Must lie in 1 to 20, as loading brings other numbers into that range and the round trip
    // would then differ. The other two samples use the ends, 1 and 20.
    v.TestInterval = 7;
    v.ShowHEX = true;
    v.ShowControlChars = true;
    // Interval mode is on by default and loading selects at most one mode, so it has to be cleared
    // here for the whole-object comparison to hold.
    v.ModeInterval = false;
    v.ModeWait = true;
    v.FileLineEnd = "none";
    v.QuestionLineEnd = "CR";
    v.AnswerLineEnd = "LF";
    v.RetryLineEnd = "LFCR";
    v.Interval = " 0.5 ";
    v.Question = "; leading semicolon";
    v.Answer = "=leading equals";
    v.TestIntervalText = "\t250";
    // Not a number on purpose: the retry count is kept as text and must come back as typed.
    v.RetryCount = "x";
    // The s suffix keeps all 11 characters. As a plain literal the string would end at the NUL,
    // after three.
    v.RetryAnswer = "nul\0inside\x7f"s;
    v.FramesMode = "delim";
    v.FramesGap = "2.5";
    v.FramesDelimiter = "7E";
    v.FramesLength = "16";
    v.FramesCheck = "crc16modbus";
    v.FramesDecoder = "modbus";
    // The doubled backslashes put the characters \r\n into the rule, not real line breaks, which
    // saving would turn into blanks.
    v.ReplyRules = {"match text PING* ; reply text PONG\\r\\n ; delay 5",
                    "match hex 01 06 00 00 * ; reply hex 01 86 02 ; check crc16modbus"};
    v.ReplyRegisters = "unit 1 start 0 values 230 50 1200";
    return t;
}

TRoundTrip AutotimingValues() {
    TRoundTrip t{"Autotiming mode, hardware flow", {}, {}};
    t.Port.Port = "/dev/ttyUSB0";
    t.Port.BaudRate = "115200";
    t.Port.Parity = "Space";
    t.Port.DataBits = "5";
    t.Port.StopBits = "1";
    t.Port.Flow = kHardware;
    // Cleared for the same reason as in the Wait sample: the loader reports Autotiming alone.
    t.Values.ModeInterval = false;
    t.Values.ModeAutotiming = true;
    t.Values.TestInterval = 1;
    t.Values.Interval = "3";
    // Looks like a hexadecimal number but belongs to a text field, so it must come back letter for
    // letter.
    t.Values.Makro4Text = "0x1B";
    return t;
}

TRoundTrip IntervalValues() {
    TRoundTrip t{"Interval mode, no flow control", {}, {}};
    t.Port.Port = "COM10";
    t.Port.Parity = "Odd";
    t.Port.Flow = kNoFlow;
    // Has to be other than zero: with Autotiming and Wait both off, an interval of 0 would load as
    // no mode at all.
    t.Values.Interval = "2.5";
    t.Values.TestInterval = 20;
    t.Values.Question = "AT?";
    t.Values.Answer = "OK";
    t.Values.RetryAnswer = "ERROR";
    return t;
}

// GoogleTest builds a new fixture for each test, so no test sees a file saved by another.
class ConfigFile : public ::testing::Test {
  protected:
    TTempFolder FDir;
    // Initialised from FDir, so it has to stay declared after it: members are initialised in the
    // order of declaration.
    std::string FPath = FDir / "kavlin.ini";

    // Loads into design values (a fresh window).
    void Load(TComSettings& port, TProgramValues& values) {
        // Port fields without a key in the file keep what they held, so values left from an
        // earlier use would hide a key that was not saved.
        port = TComSettings{};
        values = TProgramValues{};
        LoadConfigFile(FPath, port, values);
    }
};

TEST_F(ConfigFile, EveryKeyRoundTrips) {
    // All three samples go to the same path, so the second and third saves land on an existing
    // file. They must also reset what the odd sample left there, such as its frame settings, reply
    // rules and plot history, or the comparison of all values fails.
    for (const TRoundTrip& t : {OddValues(), AutotimingValues(), IntervalValues()}) {
        SCOPED_TRACE(t.Name);
        SaveConfigFile(FPath, t.Port, t.Values);
        TComSettings port;
        TProgramValues values;
        Load(port, values);
        ExpectSamePort(port, t.Port);
        EXPECT_EQ(values, t.Values);
    }
}

TEST_F(ConfigFile, SavingOverAFileRewritesKeysInPlace) {
    const TRoundTrip first = OddValues();
    const TRoundTrip second = AutotimingValues();
    SaveConfigFile(FPath, first.Port, first.Values);
    const std::string before = ReadFileBytes(FPath);
    SaveConfigFile(FPath, second.Port, second.Values);
    const std::string after = ReadFileBytes(FPath);
    // Same keys, same lines: only values changed; the custom rate of the first
    // save stays in the file, as the second save does not write it.
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'),
              std::count(after.begin(), after.end(), '\n'));
    // The line breaks on both sides make this match a whole line, not part of a longer key or
    // value.
    EXPECT_NE(after.find("\nCustomBaudRate=250000\n"), std::string::npos);
    TComSettings port;
    TProgramValues values;
    Load(port, values);
    // The file still holds 250000 as custom rate, but BaudRate is now 115200, so loading must
    // ignore it and leave the design value that second.Port also has.
    ExpectSamePort(port, second.Port);
    EXPECT_EQ(values, second.Values);
}

TEST_F(ConfigFile, FirstStartWithoutFileGivesDefaultsThenWritesEveryKey) {
    TComSettings port;
    TProgramValues v;
    v.Makro4Text = "1";  // design values that the absent-key defaults replace
    v.FileLineEnd = v.QuestionLineEnd = v.AnswerLineEnd = v.RetryLineEnd = "none";
    v.TestInterval = 10;
    LoadConfigFile(FPath, port, v);
    ExpectSamePort(port, TComSettings{});
    for (const std::string* text : {&v.Makro1Text, &v.Makro2Text, &v.Makro3Text, &v.Makro4Text,
                                    &v.Question, &v.Answer, &v.RetryAnswer}) {
        EXPECT_EQ(*text, "");
    }
    for (const std::string* end : {&v.Makro1End, &v.Makro2End, &v.Makro3End, &v.Makro4End}) {
        EXPECT_EQ(*end, "none");
    }
    for (const std::string* end :
         {&v.FileLineEnd, &v.QuestionLineEnd, &v.AnswerLineEnd, &v.RetryLineEnd}) {
        EXPECT_EQ(*end, "CRLF");
    }
    EXPECT_FALSE(v.Echo);
    // Comes from Interval in [Test], while v.Interval below comes from Interval in [Autosend].
    // TestInterval in [Autosend] is yet another field, v.TestIntervalText.
    EXPECT_EQ(v.TestInterval, 20);
    EXPECT_FALSE(v.ShowHEX);
    EXPECT_FALSE(v.ShowControlChars);
    EXPECT_TRUE(v.ModeInterval);
    EXPECT_FALSE(v.ModeAutotiming);
    EXPECT_FALSE(v.ModeWait);
    EXPECT_EQ(v.Interval, "1");
    EXPECT_EQ(v.TestIntervalText, "100");
    EXPECT_EQ(v.RetryCount, "20");
    EXPECT_FALSE(std::filesystem::exists(FPath)) << "loading creates no file";

    // The expected text fixes the order of sections and keys for a new file. CustomBaudRate,
    // AnsiColors, FontSize and the sections for plot, tap, frames and replies do not appear, as
    // their values are at the defaults or not in use. Interval mode has no key of its own: it
    // follows from Autotiming=0, Wait=0 and an interval other than 0.
    SaveConfigFile(FPath, port, v);
    EXPECT_EQ(ReadFileBytes(FPath),
              "[ComPort]\n"
              "Port=COM1\n"
              "BaudRate=38400\n"
              "StopBits=2\n"
              "DataBits=8\n"
              "Parity=None\n"
              "FlowControl=None\n"
              "\n"
              "[Makro]\n"
              "Makro1Text=\n"
              "Makro1End=none\n"
              "Makro2Text=\n"
              "Makro2End=none\n"
              "Makro3Text=\n"
              "Makro3End=none\n"
              "Makro4Text=\n"
              "Makro4End=none\n"
              "\n"
              "[Test]\n"
              "Echo=0\n"
              "Interval=20\n"
              "\n"
              "[Terminal]\n"
              "ShowHEX=0\n"
              "ShowControlChars=0\n"
              "\n"
              "[Autosend]\n"
              "Autotiming=0\n"
              "Wait=0\n"
              "FileLineEnd=CRLF\n"
              "QuestionLineEnd=CRLF\n"
              "AnswerLineEnd=CRLF\n"
              "RetryLineEnd=CRLF\n"
              "Interval=1\n"
              "Question=\n"
              "Answer=\n"
              "TestInterval=100\n"
              "RetryCount=20\n"
              "RetryAnswer=\n");
    EXPECT_EQ(ModeOf(FPath), 0644);
}

// One hand-edited file and what a fresh window loads from it. The window's
// port starts with a custom rate of 4321 and flow flags that match no preset,
// so that "left unchanged" is visible.
struct TEdgeCase {
    const char* Name;
    // A std::string and not a char pointer, because one case contains a NUL byte that would cut
    // the text short.
    std::string File;
    // Receives the port and the values after loading. A std::function holds both the plain lambdas
    // of the table and the ones below that capture an expected value.
    std::function<void(const TComSettings&, const TProgramValues&)> Check;
};

// Serves as the starting port of each edge case and also as the expected result where a file must
// not touch the port.
TComSettings EdgeStartPort() {
    TComSettings p;
    p.CustomBaudRate = 4321;
    p.Flow = kOddFlow;
    return p;
}

// Checks all three flags together, so a mode that was switched on without clearing another is
// noticed. When a file sets both Autotiming and Wait, Wait wins.
void ExpectModes(const TProgramValues& v, bool interval, bool autotiming, bool wait) {
    EXPECT_EQ(v.ModeInterval, interval);
    EXPECT_EQ(v.ModeAutotiming, autotiming);
    EXPECT_EQ(v.ModeWait, wait);
}

// The expected number is captured by value because the returned lambda runs long after this call
// has ended.
auto Rate(int expected) {
    return [expected](const TComSettings&, const TProgramValues& v) {
        EXPECT_EQ(v.TestInterval, expected);
    };
}
auto EchoIs(bool expected) {
    return
        [expected](const TComSettings&, const TProgramValues& v) { EXPECT_EQ(v.Echo, expected); };
}
// In the results, a custom rate of 4321 means the field was not touched, and 9600 means Custom was
// chosen but no usable number was found. The captured pointer stays valid because the callers pass
// string literals.
auto Baud(const char* rate, int custom) {
    return [rate, custom](const TComSettings& p, const TProgramValues&) {
        EXPECT_EQ(p.BaudRate, rate);
        EXPECT_EQ(p.CustomBaudRate, custom);
    };
}
auto Flow(TFlowFlags flags) {
    return [flags](const TComSettings& p, const TProgramValues&) { EXPECT_TRUE(p.Flow == flags); };
}

// Integers may be decimal, start with 0x or $, and have leading blanks; a trailing blank or a word
// makes the value count as no integer, and the key's default applies. The probe rate is then
// brought into 1 to 20: -5 gives 1, 0x10 gives 16 and 50 gives 20. An unlisted baud rate becomes
// 9600, which differs from the 38400 that stays when the key is absent.
std::vector<TEdgeCase> EdgeCases() {
    return {
        {"interval 0.5 keeps Interval mode", "[Autosend]\nInterval=0.5\nAutotiming=0\nWait=0\n",
         [](const TComSettings&, const TProgramValues& v) {
             // The interval must be read as a fraction here: cut to an integer, 0.5 would be 0 and
             // no mode would be selected.
             ExpectModes(v, true, false, false);
             EXPECT_EQ(v.Interval, "0.5");
         }},
        {"interval 0 selects no mode", "[Autosend]\nInterval=0\nAutotiming=0\nWait=0\n",
         [](const TComSettings&, const TProgramValues& v) {
             // With both other modes off, a zero interval leaves every mode flag false, yet its
             // text is kept.
             ExpectModes(v, false, false, false);
             EXPECT_EQ(v.Interval, "0");
         }},
        {"Autotiming and Wait both set give Wait", "[Autosend]\nInterval=1\nAutotiming=1\nWait=1\n",
         [](const TComSettings&, const TProgramValues& v) { ExpectModes(v, false, false, true); }},
        {"Autotiming set gives Autotiming only", "[Autosend]\nInterval=5\nAutotiming=1\n",
         [](const TComSettings&, const TProgramValues& v) { ExpectModes(v, false, true, false); }},
        {"Echo the word true is no integer", "[Test]\nEcho=true\n", EchoIs(false)},
        {"Echo 2 is true", "[Test]\nEcho=2\n", EchoIs(true)},
        {"Echo 0x0 is false", "[Test]\nEcho=0x0\n", EchoIs(false)},
        {"Echo $1 is true", "[Test]\nEcho=$1\n", EchoIs(true)},
        {"probe rate 0 becomes 1", "[Test]\nInterval=0\n", Rate(1)},
        {"probe rate -5 becomes 1", "[Test]\nInterval=-5\n", Rate(1)},
        {"probe rate 50 becomes 20", "[Test]\nInterval=50\n", Rate(20)},
        {"probe rate 7", "[Test]\nInterval=7\n", Rate(7)},
        {"probe rate with leading spaces", "[Test]\nInterval=  7\n", Rate(7)},
        {"probe rate with a trailing blank is no integer", "[Test]\nInterval=7 \n", Rate(20)},
        {"probe rate 0x10", "[Test]\nInterval=0x10\n", Rate(16)},
        {"rate 250000 is outside the list", "[ComPort]\nBaudRate=250000\nCustomBaudRate=1\n",
         Baud("9600", 4321)},
        {"rate custom in lower case without CustomBaudRate", "[ComPort]\nBaudRate=custom\n",
         Baud("Custom", 9600)},
        {"custom rate read", "[ComPort]\nBaudRate=Custom\nCustomBaudRate=250000\n",
         Baud("Custom", 250000)},
        {"custom rate not an integer", "[ComPort]\nBaudRate=CUSTOM\nCustomBaudRate=fast\n",
         Baud("Custom", 9600)},
        {"custom rate ignored for a listed rate",
         "[ComPort]\nBaudRate=115200\nCustomBaudRate=1234\n", Baud("115200", 4321)},
        {"DataBits 9, StopBits 3, Parity none", "[ComPort]\nDataBits=9\nStopBits=3\nParity=none\n",
         [](const TComSettings& p, const TProgramValues&) {
             // Unlisted texts give fixed fallbacks, not the port's earlier values: stop bits
             // become 1 although the design value is 2.
             EXPECT_EQ(p.DataBits, "8");
             EXPECT_EQ(p.StopBits, "1");
             EXPECT_EQ(p.Parity, "None");
         }},
        {"listed texts in other case", "[ComPort]\nStopBits=1.5\nDataBits=6\nParity=eVEN\n",
         [](const TComSettings& p, const TProgramValues&) {
             EXPECT_EQ(p.StopBits, "1.5");
             EXPECT_EQ(p.DataBits, "6");
             // The match ignores letter case, but the result takes the spelling of the list: eVEN
             // loads as Even.
             EXPECT_EQ(p.Parity, "Even");
         }},
        {"FlowControl unknown leaves the flags", "[ComPort]\nFlowControl=sideways\n",
         Flow(kOddFlow)},
        {"FlowControl Custom leaves the flags", "[ComPort]\nFlowControl=Custom\n", Flow(kOddFlow)},
        {"FlowControl hardware in lower case", "[ComPort]\nFlowControl=hardware\n",
         Flow(kHardware)},
        {"FlowControl SOFTWARE", "[ComPort]\nFlowControl=SOFTWARE\n", Flow(kSoftware)},
        {"FlowControl None", "[ComPort]\nFlowControl=None\n", Flow(kNoFlow)},
        {"port name taken as it is", "[ComPort]\nPort=ttyXYZ \n",
         [](const TComSettings& p, const TProgramValues&) { EXPECT_EQ(p.Port, "ttyXYZ "); }},
        {"empty file keeps the port", "",
         [](const TComSettings& p, const TProgramValues& v) {
             ExpectSamePort(p, EdgeStartPort());
             EXPECT_EQ(v, TProgramValues{});
         }},
        {"value of 3000 characters cut to 2047",
         "[Makro]\nMakro1Text=" + std::string(2047, 'a') + std::string(953, 'b') + "\n",
         [](const TComSettings&, const TProgramValues& v) {
             // The change from a to b falls exactly on the limit, so a cut one character too early
             // or too late fails.
             EXPECT_EQ(v.Makro1Text, std::string(2047, 'a'));
         }},
        {"names in other letter case", "[comport]\nBAUDRATE=115200\n[AUTOSEND]\nquestion=hi\n",
         [](const TComSettings& p, const TProgramValues& v) {
             EXPECT_EQ(p.BaudRate, "115200");
             EXPECT_EQ(v.Question, "hi");
         }},
        {"CR LF line ends; blanks around key names",
         "[Makro]\r\n  Makro1Text\t=  x  \r\n[Test]\r\nEcho=1\r\n",
         [](const TComSettings&, const TProgramValues& v) {
             // Blanks and the tab around the key name are dropped, while the blanks of the value
             // stay. The CR belongs to the line end and must not become part of the value.
             EXPECT_EQ(v.Makro1Text, "  x  ");
             EXPECT_TRUE(v.Echo);
         }},
        {"first of two equal keys wins", "[Test]\nEcho=1\nEcho=0\n", EchoIs(true)},
        {"plot history", "[Plot]\nHistory=5000\n",
         [](const TComSettings&, const TProgramValues& v) { EXPECT_EQ(v.PlotHistory, 5000u); }},
        {"plot history of 0: the default", "[Plot]\nHistory=0\n",
         [](const TComSettings&, const TProgramValues& v) {
             // Unlike the font size, an unusable plot history is not moved to the nearest limit:
             // 0, -3 and 10k all give the default.
             EXPECT_EQ(v.PlotHistory, TProgramValues{}.PlotHistory);
         }},
        {"negative plot history: the default", "[Plot]\nHistory=-3\n",
         [](const TComSettings&, const TProgramValues& v) {
             EXPECT_EQ(v.PlotHistory, TProgramValues{}.PlotHistory);
         }},
        {"plot history with a unit: the default", "[Plot]\nHistory=10k\n",
         [](const TComSettings&, const TProgramValues& v) {
             EXPECT_EQ(v.PlotHistory, TProgramValues{}.PlotHistory);
         }},
        {"ANSI colours and a zoomed font", "[Terminal]\nAnsiColors=1\nFontSize=16\n",
         [](const TComSettings&, const TProgramValues& v) {
             EXPECT_TRUE(v.AnsiColors);
             EXPECT_EQ(v.FontSize, 16);
         }},
        {"font sizes outside 6..72 are brought inside", "[Terminal]\nFontSize=300\n",
         [](const TComSettings&, const TProgramValues& v) { EXPECT_EQ(v.FontSize, 72); }},
        {"font size 2 becomes 6", "[Terminal]\nFontSize=2\n",
         [](const TComSettings&, const TProgramValues& v) { EXPECT_EQ(v.FontSize, 6); }},
        {"font size not a number: the default", "[Terminal]\nFontSize=big\nAnsiColors=yes\n",
         [](const TComSettings&, const TProgramValues& v) {
             EXPECT_EQ(v.FontSize, 11);
             // The word yes is no integer, so the flag falls back to false, just as Echo does with
             // the word true.
             EXPECT_FALSE(v.AnsiColors);
         }},
        {"the tap's side B and gap", "[Tap]\nSideB=rfc2217://rack:2001\nGap=1.5\n",
         [](const TComSettings&, const TProgramValues& v) {
             EXPECT_EQ(v.TapSideB, "rfc2217://rack:2001");
             EXPECT_EQ(v.TapGapMs, "1.5");
         }},
        {"frames and replies as the file has them",
         "[Frames]\nMode=GAP\nGap=0\nCheck=crc99\n[Replies]\nRule1=r1\nRule2=r2\nRule4=r4\n"
         "Registers=bad\n",
         [](const TComSettings&, const TProgramValues& v) {
             EXPECT_EQ(v.FramesMode, "GAP");  // the window checks them
             EXPECT_EQ(v.FramesGap, "0");
             EXPECT_EQ(v.FramesCheck, "crc99");
             // This key is not in the file, so its default shows beside the values that were read.
             EXPECT_EQ(v.FramesDelimiter, "0D 0A");
             EXPECT_EQ(v.ReplyRules, (std::vector<std::string>{"r1", "r2"}));  // up to the gap
             EXPECT_EQ(v.ReplyRegisters, "bad");
         }},
        {"an empty first rule ends the list", "[Replies]\nRule1=\nRule2=r2\n",
         [](const TComSettings&, const TProgramValues& v) { EXPECT_TRUE(v.ReplyRules.empty()); }},
        {"keys before any section are no keys", "Echo=1\n[Test]\n", EchoIs(false)},
        {"broken file gives defaults", "\xff\xfe\0[Test\nEcho\n=1\n[\n]]]\nInterval\n"s,
         [](const TComSettings& p, const TProgramValues& v) {
             // A heading without its closing bracket, a key without an equals sign and a value
             // without a key must all be passed over, giving the same result as an empty file.
             ExpectSamePort(p, EdgeStartPort());
             EXPECT_EQ(v, TProgramValues{});
         }},
    };
}

TEST_F(ConfigFile, HandEditedValues) {
    for (const TEdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(FPath, c.File);
        // Port and values are made anew for each case, so a result cannot carry over to the next
        // one.
        TComSettings port = EdgeStartPort();
        TProgramValues values;
        LoadConfigFile(FPath, port, values);
        c.Check(port, values);
    }
}

TEST_F(ConfigFile, UnreadableFileGivesDefaults) {
    std::filesystem::create_directory(FPath);  // a folder where the file should be
    TComSettings port;
    TProgramValues values;
    // Set to the opposite of its default, to show that a failed read still resets the program
    // values instead of leaving them as they were.
    values.Echo = true;
    LoadConfigFile(FPath, port, values);
    ExpectSamePort(port, TComSettings{});
    EXPECT_EQ(values, TProgramValues{});
}

TEST_F(ConfigFile, ReadOnlyFileFailsUntilMadeWritable) {
    TRoundTrip first = IntervalValues();
    TRoundTrip second = OddValues();
    SaveConfigFile(FPath, first.Port, first.Values);
    const std::string old = ReadFileBytes(FPath);
    // The folder stays writable, so putting a new file in place of the old one would be possible
    // whatever the file's mode. Saving has to respect the mode itself.
    ASSERT_EQ(chmod(FPath.c_str(), 0444), 0);

    try {
        SaveConfigFile(FPath, second.Port, second.Values);
        // FAIL returns from the test at once, so the checks below run only after the expected
        // exception.
        FAIL() << "a read-only file was replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to store settings");
    }
    EXPECT_EQ(ReadFileBytes(FPath), old);
    EXPECT_EQ(ModeOf(FPath), 0444);
    // One entry means that the refused save left no temporary file beside the settings.
    EXPECT_EQ(CountEntries(FDir.Path()), 1);

    ASSERT_EQ(chmod(FPath.c_str(), 0644), 0);
    SaveConfigFile(FPath, second.Port, second.Values);
    TComSettings port;
    TProgramValues values;
    Load(port, values);
    ExpectSamePort(port, second.Port);
    EXPECT_EQ(values, second.Values);
}

TEST_F(ConfigFile, FileThatCannotBeCreatedFailsToStore) {
    std::filesystem::create_directory(FDir / "folder.ini");
    // Covers two causes with one expected message: the parent folder does not exist, or a folder
    // already has the file's name.
    for (const std::string& path : {FDir / "missing/kavlin.ini", FDir / "folder.ini"}) {
        SCOPED_TRACE(path);
        try {
            SaveConfigFile(path, TComSettings{}, TProgramValues{});
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to store settings");
        }
    }
    // Saving must not create the parent folder on its own.
    EXPECT_FALSE(std::filesystem::exists(FDir / "missing"));
    EXPECT_TRUE(std::filesystem::is_empty(FDir / "folder.ini"));
}

TEST_F(ConfigFile, ReadOnlyFolderFailsToStore) {
    // Permission bits do not stop root from writing, so the expected exception would not come.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write into any folder";
    }
    ASSERT_EQ(chmod(FDir.Path().c_str(), 0555), 0);
    EXPECT_THROW(SaveConfigFile(FPath, TComSettings{}, TProgramValues{}), std::runtime_error);
    // Gives the write permission back before the test ends, since entries cannot be removed from a
    // folder without it. EXPECT_THROW does not leave the test on failure, so this line is still
    // reached.
    chmod(FDir.Path().c_str(), 0755);
    EXPECT_FALSE(std::filesystem::exists(FPath));
}

// Lowers the file-size limit so that writing fails part way (as on a full
// disk), for root as well; restores it when done.
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error that the code under test can report. This has to
        // happen before the limit is lowered.
        FOldSignal = signal(SIGXFSZ, SIG_IGN);
        // Starts from a copy so that the hard limit stays as it was. A process without privileges
        // cannot raise a lowered hard limit, and the destructor could then not restore the old
        // state.
        rlimit lower = FOld;
        lower.rlim_cur = bytes;
        FOk = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~TFileSizeLimit() {
        // The limit goes back first, so the signal is still ignored for as long as the lower limit
        // applies.
        setrlimit(RLIMIT_FSIZE, &FOld);
        signal(SIGXFSZ, FOldSignal);
    }
    // A constructor cannot use ASSERT, so the test asks here whether the limit took effect before
    // relying on it.
    bool Ok() const { return FOk; }

  private:
    rlimit FOld{};
    sighandler_t FOldSignal{};
    bool FOk = false;
};

TEST_F(ConfigFile, WriteFailureKeepsTheOldFile) {
    const TRoundTrip first = IntervalValues();
    TRoundTrip second = OddValues();
    SaveConfigFile(FPath, first.Port, first.Values);
    const std::string old = ReadFileBytes(FPath);
    second.Values.Question = std::string(4000, 'q');  // surely longer than the old file
    // Stays empty if saving does not throw, so the comparison below then fails.
    std::string message;
    {
        // The limit is the size of the old file, and a question of 4000 characters makes the new
        // one larger, so writing breaks off part way. The limit covers every file this process
        // writes, so the inner block ends it before the results are checked and reported.
        TFileSizeLimit limit(old.size());
        ASSERT_TRUE(limit.Ok());
        try {
            SaveConfigFile(FPath, second.Port, second.Values);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    }
    // Names the path, unlike the general message used when the file cannot be created or replaced.
    EXPECT_EQ(message, "Unable to write to " + FPath);
    EXPECT_EQ(ReadFileBytes(FPath), old);
    EXPECT_EQ(CountEntries(FDir.Path()), 1) << "temporary file left behind";
}

TEST_F(ConfigFile, LineBreakInAValueCannotInjectKeys) {
    TProgramValues v;
    // The embedded lines would set Echo to 1 and the probe rate to 5. The real values below are
    // false and 3, so an injected key would be visible after loading.
    v.Makro1Text = "x\n[Test]\nEcho=1\r\nInterval=5";
    v.Echo = false;
    v.TestInterval = 3;
    SaveConfigFile(FPath, TComSettings{}, v);
    const std::string text = ReadFileBytes(FPath);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // First and last match at the same place mean that the heading stands on a line of its own
    // just once.
    EXPECT_EQ(text.find("\n[Test]\n"), text.rfind("\n[Test]\n")) << text;
    TComSettings port;
    TProgramValues back;
    Load(port, back);
    // Each CR and each LF becomes one blank, which is why the CR LF pair leaves two blanks before
    // Interval.
    EXPECT_EQ(back.Makro1Text, "x [Test] Echo=1  Interval=5");
    EXPECT_FALSE(back.Echo);
    EXPECT_EQ(back.TestInterval, 3);
}

TEST_F(ConfigFile, FileWithByteOrderMarkLoadsAndSavesOnePortSection) {
    // If these three bytes were taken as part of the first line, its heading would not be
    // recognised: the port keys would be lost, and saving would add a second [ComPort] section.
    const std::string bom = "\xEF\xBB\xBF";
    WriteFileBytes(FPath, bom +
                              "[ComPort]\r\nPort=/dev/ttyUSB3\r\nBaudRate=115200\r\n"
                              "[Makro]\r\nMakro1Text=AT\r\n");
    TComSettings port;
    TProgramValues values;
    Load(port, values);
    EXPECT_EQ(port.Port, "/dev/ttyUSB3");
    EXPECT_EQ(port.BaudRate, "115200");
    EXPECT_EQ(values.Makro1Text, "AT");
    SaveConfigFile(FPath, port, values);
    const std::string text = ReadFileBytes(FPath);
    // Saving has to keep the mark at the very start and the CR LF line ends after it.
    EXPECT_TRUE(text.starts_with(bom + "[ComPort]\r\nPort=/dev/ttyUSB3\r\n")) << text;
    EXPECT_EQ(text.find("[ComPort]"), text.rfind("[ComPort]")) << text;
}

// [Frames] and [Replies] are written only when not at their defaults or
// already in the file, so a file of an earlier version comes back byte for
// byte; a shorter rule list ends with an empty key where the longer one went on.
TEST_F(ConfigFile, FramesAndRepliesKeysOnlyWhenSetOrThere) {
    TComSettings port;
    TProgramValues v;
    SaveConfigFile(FPath, port, v);
    const std::string plain = ReadFileBytes(FPath);
    EXPECT_EQ(plain.find("[Frames]"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("[Replies]"), std::string::npos) << plain;

    const std::string tail =
        "\n[Frames]\nMode=off\nCheck=\n\n[Replies]\nRule1=a\nRule2=b\nRule3=c\n";
    WriteFileBytes(FPath, plain + tail);
    Load(port, v);
    SaveConfigFile(FPath, port, v);
    EXPECT_EQ(ReadFileBytes(FPath), plain + tail);  // at the defaults, but there: kept

    // The new list has one rule where the file has three. Rule1 becomes x and Rule2 is emptied,
    // which ends the list on loading, so Rule3=c can stay in the file without being read.
    // Registers had no line yet and is added at the end of its section.
    v.ReplyRules = {"x"};
    v.ReplyRegisters = "unit 2 values 7";
    v.FramesMode = "slip";
    SaveConfigFile(FPath, port, v);
    EXPECT_EQ(ReadFileBytes(FPath),
              plain +
                  "\n[Frames]\nMode=slip\nCheck=\n\n[Replies]\nRule1=x\nRule2=\nRule3=c\n"
                  "Registers=unit 2 values 7\n");
    TProgramValues back;
    Load(port, back);
    // Comparing all values shows that the leftover Rule3 is not picked up again.
    EXPECT_EQ(back, v);
}

TEST_F(ConfigFile, LinesTheProgramDoesNotWriteAreKept) {
    WriteFileBytes(FPath,
                   "; Kavlin settings, edited by hand\r\n"
                   "[ComPort]\r\n"
                   "Port=COM9\r\n"
                   "DsrSensitivity=1\r\n"
                   "\r\n"
                   "[Mine]\r\n"
                   "; my notes\r\n"
                   "Colour=blue\r\n"
                   "[Test]\r\n"
                   "Echo=1\r\n");
    TComSettings port;
    TProgramValues values;
    Load(port, values);
    EXPECT_EQ(port.Port, "COM9");
    SaveConfigFile(FPath, port, values);
    // Every line keeps its CR LF, the new ones get the file's CR LF too.
    const std::string text = ReadFileBytes(FPath);
    // A blank line with CR LF reads as LF, CR, LF, so two LFs in a row would mean that an added
    // blank line got the wrong line end.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // The pieces show where new keys go: BaudRate follows the last line of its section, before the
    // blank line, and Interval follows Echo. The unknown key, the comments and the unknown section
    // stay where they were.
    for (const char* kept :
         {"; Kavlin settings, edited by hand\r\n[ComPort]\r\nPort=COM9\r\n",
          "DsrSensitivity=1\r\nBaudRate=38400\r\n",
          "\r\n\r\n[Mine]\r\n; my notes\r\nColour=blue\r\n[Test]\r\nEcho=1\r\nInterval=20\r\n"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n---\n" << text;
    }
}

}  // namespace
