#include <gtest/gtest.h>

#include <string>

#include "serial/PortName.h"
#include "serial/PortSchemes.h"

namespace {

struct TCase {  // NOLINT(clang-analyzer-optin.performance.Padding): fields in reading order
    std::string Name;
    TPortKind Kind;
    std::string Host;
    int Port;
    std::string Path;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Name);
}

constexpr TPortKind kDev = TPortKind::Device;
constexpr TPortKind kTcp = TPortKind::Tcp;
constexpr TPortKind kRfc = TPortKind::Rfc2217;
constexpr TPortKind kBad = TPortKind::Invalid;

// clang-format off
// NOLINTNEXTLINE(cert-err58-cpp): a test table made at start-up
const TCase kCases[] = {
    // devices: anything without a scheme, as given
    {"/dev/ttyUSB0", kDev, "", 0, "/dev/ttyUSB0"}, {"COM1", kDev, "", 0, "COM1"},
    {"ttyACM0", kDev, "", 0, "ttyACM0"}, {"/dev/serial/by-id/usb-FTDI_x:y", kDev, "", 0,
     "/dev/serial/by-id/usb-FTDI_x:y"}, {"/tmp/a://b", kDev, "", 0, "/tmp/a://b"},
    {"", kBad, "", 0, ""},
    // raw TCP: IPv4, names, IPv6 in brackets, trailing slash, scheme letter case
    {"tcp://127.0.0.1:2000", kTcp, "127.0.0.1", 2000, ""},
    {"tcp://lab-host.example.org:7001", kTcp, "lab-host.example.org", 7001, ""},
    {"tcp://[::1]:2000", kTcp, "::1", 2000, ""},
    {"tcp://[fe80::1%eth0]:23", kTcp, "fe80::1%eth0", 23, ""},
    {"TCP://host:1/", kTcp, "host", 1, ""}, {"tcp://host:65535", kTcp, "host", 65535, ""},
    {"rfc2217://localhost:3000", kRfc, "localhost", 3000, ""},
    {"RFC2217://[2001:db8::7]:4001", kRfc, "2001:db8::7", 4001, ""},
    // broken host:port parts
    {"tcp://host", kBad, "", 0, ""}, {"tcp://host:", kBad, "", 0, ""},
    {"tcp://:2000", kBad, "", 0, ""}, {"tcp://host:0", kBad, "", 0, ""},
    {"tcp://host:65536", kBad, "", 0, ""}, {"tcp://host:99999999", kBad, "", 0, ""},
    {"tcp://host:20x", kBad, "", 0, ""}, {"tcp://host:-1", kBad, "", 0, ""},
    {"tcp://::1:2000", kBad, "", 0, ""}, {"tcp://[::1]", kBad, "", 0, ""},
    {"tcp://[::1:2000", kBad, "", 0, ""}, {"tcp://[]:2000", kBad, "", 0, ""},
    {"tcp://[host]:2000", kBad, "", 0, ""}, {"tcp://ho st:2000", kBad, "", 0, ""},
    {"tcp://host:2000/x", kBad, "", 0, ""}, {"rfc2217://", kBad, "", 0, ""},
    // loop-back and pseudo-terminal pairs
    {"loop://", TPortKind::Loop, "", 0, ""}, {"LOOP://", TPortKind::Loop, "", 0, ""},
    {"loop://x", kBad, "", 0, ""},
    {"pty://", TPortKind::Pty, "", 0, ""}, {"pty:///tmp/ttyV0", TPortKind::Pty, "", 0, "/tmp/ttyV0"},
    {"pty://tmp/ttyV0", kBad, "", 0, ""}, {"pty:///", kBad, "", 0, ""},
    {"pty:///tmp/dir/", kBad, "", 0, ""},
    // other schemes
    {"udp://host:1", kBad, "", 0, ""}, {"ssh://host:22", kBad, "", 0, ""},
};
// clang-format on

class PortNameTable : public ::testing::TestWithParam<TCase> {};

TEST_P(PortNameTable, SplitsTheName) {
    const TCase& c = GetParam();
    const TPortName n = ParsePortName(c.Name);
    ASSERT_EQ(n.Kind, c.Kind) << c.Name << ": " << n.Problem;
    if (c.Kind == kBad) {
        EXPECT_FALSE(n.Problem.empty()) << c.Name;
        return;
    }
    EXPECT_EQ(n.Host, c.Host);
    EXPECT_EQ(n.Port, c.Port);
    EXPECT_EQ(n.Path, c.Path);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortNameTable, ::testing::ValuesIn(kCases));

TEST(PortName, ProblemSaysWhatIsMissing) {
    EXPECT_EQ(ParsePortName("tcp://host").Problem, "missing port number");
    EXPECT_EQ(ParsePortName("tcp://::1:20").Problem,
              "an IPv6 address needs brackets, e.g. [::1]:2000");
    EXPECT_TRUE(IsUrlPortName("udp://x:1"));
    EXPECT_FALSE(IsUrlPortName("/dev/ttyS0"));
    EXPECT_FALSE(IsUrlPortName("/tmp/a://b"));
}

// The questions that depend on a name's kind, one table of names: a device
// file can be looked for; only tcp:// and rfc2217:// are network ports; a
// name that merely contains "://" further on is a device path.
TEST(PortName, KindQuestionsComeFromTheSchemeTable) {
    struct TKindCase {
        const char* Name;
        bool Device;
        bool Network;
        std::string Path;  // PortDevicePath for a device name
    };
    const TKindCase cases[] = {
        {"/dev/ttyUSB0", true, false, "/dev/ttyUSB0"},
        {"COM1", true, false, "/dev/ttyS0"},
        {"ttyACM0", true, false, "/dev/ttyACM0"},
        {"/tmp/a://b", true, false, "/tmp/a://b"},
        {"tcp://host:1", false, true, ""},
        {"TCP://host:1", false, true, ""},
        {"rfc2217://host:2", false, true, ""},
        {"tcp://bad", false, true, ""},  // invalid, still a network name
        {"loop://", false, false, ""},
        {"pty:///tmp/v0", false, false, ""},
        {"udp://host:1", false, false, ""},
    };
    for (const TKindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsDevicePortName(c.Name), c.Device);
        EXPECT_EQ(IsNetworkPortName(c.Name), c.Network);
        if (c.Device) {
            EXPECT_EQ(PortDevicePath(c.Name), c.Path);
        }
    }
    // Every row of the table parses to its own kind.
    for (const TPortScheme& row : PortSchemes()) {
        const std::string name = std::string(row.Prefix) + (row.Network ? "h:1" : "");
        EXPECT_EQ(ParsePortName(name).Kind, row.Kind) << name;
        EXPECT_EQ(FindPortScheme(name), &row);
    }
}

}  // namespace
