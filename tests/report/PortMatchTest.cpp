// --match terms: parsing (errors named) and matching against port records.
#include <gtest/gtest.h>

#include "report/PortMatch.h"

namespace {

// A port with all seven texts filled. They are given by position, so a field added in the middle
// of TPortFacts shifts the ones after it, here and in the two functions below.
TPortFacts Ftdi() {
    return {"/dev/ttyUSB0",
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0",
            "FT232R USB UART (FTDI, A10KZ3Q1)",
            "A10KZ3Q1",
            "0403",
            "6001",
            "ftdi_sio"};
}
TPortFacts Acm() {
    return {
        "/dev/ttyACM0", "/dev/serial/by-id/usb-Arduino_Uno_8573-if00", "", "8573", "2341", "0043",
        "cdc_acm"};
}
// An on-board port without by-id path, serial number or USB ids. It is what shows that an empty
// field fails even a bare "*".
TPortFacts Uart() {
    return {"/dev/ttyS0", "", "serial8250", "", "", "", "serial"};
}

struct TMatchCase {
    const char* Label;
    std::vector<std::string> Terms;
    std::vector<std::string> Chosen;  // names of the chosen ports, in order
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TMatchCase. Without it a failed case would be printed as raw bytes.
void PrintTo(const TMatchCase& c, std::ostream* os) {
    *os << c.Label;
}

class PortMatchTest : public testing::TestWithParam<TMatchCase> {};

// Each case sends its terms through ParseMatchTerms and SelectPorts, always against the same three
// ports in the same order.
TEST_P(PortMatchTest, ChoosesPorts) {
    std::vector<std::string> chosen;
    for (const TPortFacts& p :
         SelectPorts(ParseMatchTerms(GetParam().Terms), {Ftdi(), Acm(), Uart()})) {
        chosen.push_back(p.Name);
    }
    // Comparing whole vectors also checks the order and that no port is chosen twice.
    EXPECT_EQ(chosen, GetParam().Chosen);
}

// Some cases traced: in "*7?" the star takes "85" of 8573, then come 7 and 3, while A10KZ3Q1 has
// no 7. "*-if00" must reach the end of the path, so the FTDI path ending in "-if00-port0" is left
// out. "tty[SA]*" fails on ttyUSB0 because its fourth letter is U. In "Q\1" the backslash just
// makes the 1 literal. The labels become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortMatchTest,
    testing::Values(TMatchCase{"NoTermsAll", {}, {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0"}},
                    // Serial number: exact, glob, case matters, absent never matches.
                    TMatchCase{"SerialExact", {"serial=A10KZ3Q1"}, {"/dev/ttyUSB0"}},
                    TMatchCase{"SerialGlob", {"serial=*7?"}, {"/dev/ttyACM0"}},
                    TMatchCase{"SerialCase", {"serial=a10kz3q1"}, {}},
                    TMatchCase{"StarNeedsAField", {"serial=*"}, {"/dev/ttyUSB0", "/dev/ttyACM0"}},
                    TMatchCase{"BackslashQuotes", {"serial=A10KZ3Q\\1"}, {"/dev/ttyUSB0"}},
                    // USB ids: hex in any case, either side "*".
                    TMatchCase{"Usb", {"usb=0403:6001"}, {"/dev/ttyUSB0"}},
                    TMatchCase{"UsbUpper", {"usb=2341:0043"}, {"/dev/ttyACM0"}},
                    TMatchCase{"UsbHexCase", {"usb=0403:600A"}, {}},
                    TMatchCase{"UsbAnyProduct", {"usb=0403:*"}, {"/dev/ttyUSB0"}},
                    TMatchCase{"UsbAnyAny", {"usb=*:*"}, {"/dev/ttyUSB0", "/dev/ttyACM0"}},
                    // by-id: last part, or whole path when the pattern starts with "/".
                    TMatchCase{"ByIdLastPart", {"by-id=usb-FTDI_*"}, {"/dev/ttyUSB0"}},
                    TMatchCase{"ByIdPath", {"by-id=/dev/serial/by-id/*-if00"}, {"/dev/ttyACM0"}},
                    TMatchCase{"ByIdSuffix", {"by-id=*port0"}, {"/dev/ttyUSB0"}},
                    TMatchCase{"ByIdAbsent", {"by-id=*"}, {"/dev/ttyUSB0", "/dev/ttyACM0"}},
                    TMatchCase{"Driver", {"driver=cdc_*"}, {"/dev/ttyACM0"}},
                    TMatchCase{"NameShort", {"name=tty[SA]*"}, {"/dev/ttyACM0", "/dev/ttyS0"}},
                    TMatchCase{"NameFull", {"name=/dev/ttyUSB?"}, {"/dev/ttyUSB0"}},
                    // Several terms: all must match.
                    TMatchCase{"AllOf", {"usb=0403:*", "driver=ftdi_sio"}, {"/dev/ttyUSB0"}},
                    TMatchCase{"AllOfNone", {"usb=0403:*", "driver=cdc_acm"}, {}},
                    // A value may hold "=" and ":" (only the first "=" splits).
                    TMatchCase{"EqualsInValue", {"serial=A=B"}, {}}),
    [](const auto& info) { return std::string(info.param.Label); });

// Message is the complete text, not a part of it.
struct TErrorCase {
    const char* Label;
    std::string Term;
    std::string Message;
};
void PrintTo(const TErrorCase& c, std::ostream* os) {
    *os << c.Label;
}

class PortMatchErrorTest : public testing::TestWithParam<TErrorCase> {};

// The test passes only when EPortMatch is thrown; an exception of another type leaves the body and
// GoogleTest reports it as a failure.
TEST_P(PortMatchErrorTest, NamesTheTermAndTheReason) {
    try {
        ParseMatchTerm(GetParam().Term);
        // FAIL records the failure and returns, so a term that is accepted never reaches the
        // comparison below.
        FAIL() << "accepted " << GetParam().Term;
    } catch (const EPortMatch& e) {
        // The text is compared exactly. A new key therefore changes the expected messages that
        // list the keys.
        EXPECT_EQ(std::string(e.what()), GetParam().Message);
    }
}

// An empty key counts as a missing KEY=VALUE, but an empty value has its own message. Keys are
// case-sensitive, so "Serial" is unknown. USB ids are not padded: "403" has three digits and is
// refused, not read as "0403".
INSTANTIATE_TEST_SUITE_P(
    Cases, PortMatchErrorTest,
    testing::Values(
        TErrorCase{"NoEquals", "serial", "--match \"serial\": expected KEY=VALUE"},
        TErrorCase{"NoKey", "=A1", "--match \"=A1\": expected KEY=VALUE"},
        TErrorCase{"Empty", "", "--match \"\": expected KEY=VALUE"},
        TErrorCase{"UnknownKey", "colour=red",
                   "--match \"colour=red\": unknown key \"colour\" (keys: serial, usb, by-id, "
                   "driver, name)"},
        TErrorCase{"KeyCase", "Serial=A1",
                   "--match \"Serial=A1\": unknown key \"Serial\" (keys: serial, usb, by-id, "
                   "driver, name)"},
        TErrorCase{"EmptyValue", "serial=", "--match \"serial=\": empty value"},
        TErrorCase{"UsbShort", "usb=403:6001",
                   "--match \"usb=403:6001\": expected VID:PID, four hex digits or \"*\" each"},
        TErrorCase{"UsbNoColon", "usb=04036001",
                   "--match \"usb=04036001\": expected VID:PID, four hex digits or \"*\" each"},
        TErrorCase{"UsbNotHex", "usb=04g3:6001",
                   "--match \"usb=04g3:6001\": expected VID:PID, four hex digits or \"*\" each"},
        TErrorCase{"UsbTwoColons", "usb=0403:6001:1",
                   "--match \"usb=0403:6001:1\": expected VID:PID, four hex digits or \"*\" "
                   "each"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(PortMatchTermsTest, FirstBadTermThrows) {
    // One bad term refuses the whole list, even when a good one comes before it.
    EXPECT_THROW(ParseMatchTerms({"serial=A", "bogus", "usb=x"}), EPortMatch);
    // Two terms in give two parsed terms out.
    EXPECT_EQ(ParseMatchTerms({"serial=A", "driver=b"}).size(), 2u);
}

}  // namespace
