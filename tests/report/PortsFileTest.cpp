// The ports file: lines, options, comments, and errors naming the line.
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "report/PortsFile.h"

namespace {

using E = TPortsFileEntry;

// One text with its outcome. Error decides which outcome is checked: if it is empty, Entries must
// match, otherwise the message must match and Entries is not looked at.
struct TCase {
    const char* Label;
    std::string Text;
    std::vector<E> Entries;  // when Error is empty
    std::string Error;
};
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Label;
}

// An entry with only name and line set; the options keep what a default TPortsFileEntry has. Lines
// count from 1.
E Port(std::string name, int line) {
    E e;
    e.Port = std::move(name);
    e.Line = line;
    return e;
}
// All four options are overwritten, so {} for one of them means "not given in the file". The entry
// is taken by value, which lets calls be nested around Port.
E With(E e, std::optional<unsigned> interval, std::optional<unsigned> count,
       std::optional<double> loss, std::optional<unsigned> delay = std::nullopt) {
    e.IntervalMs = interval;
    e.Count = count;
    e.MaxLossPercent = loss;
    e.MaxDelayMs = delay;
    return e;
}

class PortsFileTest : public testing::TestWithParam<TCase> {};

TEST_P(PortsFileTest, Parses) {
    const TCase& c = GetParam();
    // An empty Error marks a text that must parse.
    if (c.Error.empty()) {
        EXPECT_EQ(ParsePortsFile(c.Text), c.Entries);
    } else {
        try {
            ParsePortsFile(c.Text);
            // FAIL returns from the test, so it can't be taken for the expected exception.
            FAIL() << "accepted";
        } catch (const EPortsFile& e) {
            EXPECT_EQ(std::string(e.what()), c.Error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortsFileTest,
    testing::Values(
        // Shapes of lines.
        TCase{"Empty", "", {}, ""}, TCase{"OnlyComments", "# rack 3\n\n   \t\n  # more\n", {}, ""},
        TCase{"Plain", "/dev/ttyUSB0\nttyS0", {Port("/dev/ttyUSB0", 1), Port("ttyS0", 2)}, ""},
        TCase{"CrLfAndBom",
              "\xEF\xBB\xBF/dev/ttyUSB0\r\n\r\nttyS0\r\n",
              {Port("/dev/ttyUSB0", 1), Port("ttyS0", 3)},
              ""},
        TCase{"Blanks",
              "  \t/dev/ttyUSB0 \t --count\t9  ",
              {With(Port("/dev/ttyUSB0", 1), {}, 9u, {})},
              ""},
        TCase{"TrailingComment",
              "ttyS0 --interval 20 # on-board\n",
              {With(Port("ttyS0", 1), 20u, {}, {})},
              ""},
        TCase{"HashInsideName", "tty#1 #c\n", {Port("tty#1", 1)}, ""},
        // Options: both spellings, all four, any order.
        TCase{"AllOptions",
              "p --max-loss 0.5 --count 500 --interval=20 --max-delay=100",
              {With(Port("p", 1), 20u, 500u, 0.5, 100u)},
              ""},
        TCase{"LossBounds",
              "a --max-loss 0\nb --max-loss 100\n",
              {With(Port("a", 1), {}, {}, 0.0), With(Port("b", 2), {}, {}, 100.0)},
              ""},
        // The line's settings are kept as text (the run checks them).
        TCase{"LineSettings",
              "a --baud 9600 --parity=even --count 5\nb --data-bits 7 --stop-bits 2 --flow "
              "RTS/CTS\nc --baud nonsense",
              {[] {
                   E e = With(Port("a", 1), {}, 5u, {});
                   e.Baud = "9600";
                   e.Parity = "even";
                   return e;
               }(),
               [] {
                   E e = Port("b", 2);
                   e.DataBits = "7";
                   e.StopBits = "2";
                   e.Flow = "RTS/CTS";
                   return e;
               }(),
               [] {
                   E e = Port("c", 3);
                   e.Baud = "nonsense";
                   return e;
               }()},
              ""},
        TCase{"LineSettingTwice", "p --baud 9600 --baud=19200", {}, "line 1: --baud given twice"},
        TCase{"LineSettingEmpty", "p --parity=", {}, "line 1: --parity needs a value"},
        // Errors name the line.
        TCase{"UnknownOption",
              "p\n\nq --speed 9600",
              {},
              "line 3: unknown option \"--speed\" (options: --interval, --count, --max-loss, "
              "--max-delay, --baud, --data-bits, --parity, --stop-bits, --flow)"},
        TCase{"Stray", "p 20", {}, "line 1: unexpected \"20\" after the port"},
        TCase{"NoValue", "p --count", {}, "line 1: --count needs a value"},
        TCase{"EmptyValue",
              "p --count=",
              {},
              "line 1: --count \"\" is not a whole number from 1 to 2147483647"},
        TCase{"CountZero",
              "p --count 0",
              {},
              "line 1: --count \"0\" is not a whole number from 1 to 2147483647"},
        TCase{"CountSign",
              "p --count +5",
              {},
              "line 1: --count \"+5\" is not a whole number from 1 to 2147483647"},
        TCase{"CountHuge",
              "p --count 99999999999",
              {},
              "line 1: --count \"99999999999\" is not a whole number from 1 to 2147483647"},
        TCase{"IntervalZero",
              "p --interval 0",
              {},
              "line 1: --interval \"0\" is not a whole number from 1 to 3600000"},
        TCase{"IntervalUnit",
              "p --interval 20ms",
              {},
              "line 1: --interval \"20ms\" is not a whole number from 1 to 3600000"},
        TCase{"LossHigh",
              "p --max-loss 150",
              {},
              "line 1: --max-loss \"150\" is not a number from 0 to 100"},
        TCase{"LossNegative",
              "p --max-loss -1",
              {},
              "line 1: --max-loss \"-1\" is not a number from 0 to 100"},
        TCase{"LossNan",
              "p --max-loss nan",
              {},
              "line 1: --max-loss \"nan\" is not a number from 0 to 100"},
        TCase{"LossComma",
              "p --max-loss 0,5",
              {},
              "line 1: --max-loss \"0,5\" is not a number from 0 to 100"},
        TCase{"Twice", "p --count 1 --count 2", {}, "line 1: --count given twice"},
        TCase{"OptionFirst", "--count 5 p", {}, "line 1: option \"--count\" before the port"},
        TCase{"Duplicate", "a\nb\n# c\na --count 3", {}, "line 4: a already listed on line 1"},
        TCase{"ControlInName", "tty\x01", {}, "line 1: port name holds a control character"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(PortsFileReadTest, NamesTheFileInErrors) {
    TTempFolder dir;
    WriteFileBytes(dir / "ports.txt", "ttyS0\nttyS1 --bogus\n");
    try {
        ReadPortsFile(dir / "ports.txt");
        FAIL();
    } catch (const EPortsFile& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir / "ports.txt" +
                      ":2: unknown option \"--bogus\" (options: --interval, --count, "
                      "--max-loss, --max-delay, --baud, --data-bits, --parity, --stop-bits, "
                      "--flow)");
    }
    WriteFileBytes(dir / "ok.txt", "ttyS0 --count 3\n");
    EXPECT_EQ(ReadPortsFile(dir / "ok.txt"), std::vector<E>{With(Port("ttyS0", 1), {}, 3u, {})});
}

// The two paths fail at different steps. A missing file can't be opened, but on Linux a directory
// opens for reading and fails only when it is read, so a check of the open alone would not give
// the second reason.
TEST(PortsFileReadTest, UnreadableFileIsNamed) {
    TTempFolder dir;
    // Both pairs must deduce to the same type, because the braced list becomes a single
    // initializer_list.
    for (const auto& [path, reason] : {std::pair{dir / "missing.txt", "No such file or directory"},
                                       std::pair{dir.Path(), "Is a directory"}}) {
        try {
            ReadPortsFile(path);
            FAIL() << path;
        } catch (const EPortsFile& e) {
            // The message carries the path and the system's own reason, without a line number, as
            // no line was read.
            EXPECT_EQ(std::string(e.what()), "Cannot read ports file " + path + ": " + reason);
        }
    }
}

}  // namespace
