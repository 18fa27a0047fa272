#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/Checks.h"
#include "frames/Modbus.h"

namespace {

using namespace std::chrono_literals;

// Takes ints because values such as 0xFF do not fit a signed char inside braces without a
// narrowing error; the cast then keeps the low eight bits. The list starts at the unit byte and
// leaves out the CRC, which is appended here, so a row of six values becomes an eight-byte frame.
std::string Frame(std::initializer_list<int> v) {
    std::string s;
    for (const int b : v) s += static_cast<char>(b);
    return AppendCheck(TCheckKind::Crc16Modbus, s);
}

struct TReadCase {
    const char* Name;
    std::string Bytes;
    // Request and response can have the same shape, so a row either fixes the role or leaves the
    // parser to guess it from the bytes.
    TModbusRole Role;
    std::string Summary;
    // Registers hold one value per 16-bit word, coils one value of 0 or 1 per bit. Empty where the
    // frame carries no values, as in a read request.
    std::vector<std::uint16_t> Values;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failed
// row; without it the struct would be shown as a byte dump.
void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << c.Name;
}

// clang-format off
const std::vector<TReadCase>& Reads() {
    // Words are big-endian: 00 64 00 03 is address 100 and count 3, hence 100..102. Coils come out
    // lowest bit first, so 0x05 gives 1, 0, 1, 0, 0, 0, 0, 0, and in the ten-coil write CD 01
    // gives eight bits plus two. A function byte with the top bit set is an exception: 0x83 is
    // 0x80 + 0x03. The three-byte coils response is eight bytes long with its CRC, just like a
    // read request, so only the given role settles it. Raw literals pass their length because they
    // contain zero bytes.
    static const std::vector<TReadCase> cases = {
    {"read holding request", Frame({0x01, 0x03, 0x00, 0x64, 0x00, 0x03}), TModbusRole::Guess,
     "Unit 1: read holding registers 100..102 (3)", {}},
    {"read holding response", Frame({0x01, 0x03, 0x06, 0x00, 0x0A, 0x00, 0x14, 0xFF, 0xFF}), TModbusRole::Guess,
     "Unit 1: holding registers 10, 20, 65535", {10, 20, 65535}},
    {"read input one register", Frame({0x11, 0x04, 0x00, 0x08, 0x00, 0x01}), TModbusRole::Request,
     "Unit 17: read input registers 8 (1)", {}},
    {"read coils response", Frame({0x01, 0x01, 0x01, 0x05}), TModbusRole::Response,
     "Unit 1: coils 1, 0, 1, 0, 0, 0, 0, 0", {1, 0, 1, 0, 0, 0, 0, 0}},
    {"8-byte coils response read as asked", Frame({0x01, 0x01, 0x03, 0x01, 0x00, 0x80}), TModbusRole::Response,
     "Unit 1: coils 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1",
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"write single register", Frame({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}), TModbusRole::Guess,
     "Unit 1: write register 1 = 3", {3}},
    {"write single coil on", Frame({0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00}), TModbusRole::Guess,
     "Unit 1: write coil 172 = on", {0xFF00}},
    {"write multiple registers", Frame({0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}),
     TModbusRole::Guess, "Unit 1: write multiple registers 1..2 = 10, 258", {10, 258}},
    {"write multiple registers done", Frame({0x01, 0x10, 0x00, 0x01, 0x00, 0x02}), TModbusRole::Response,
     "Unit 1: write multiple registers 1..2 done", {}},
    {"write multiple coils", Frame({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}), TModbusRole::Guess,
     "Unit 1: write multiple coils 19..28 = 1, 0, 1, 1, 0, 0, 1, 1, 1, 0", {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}},
    {"exception illegal address", Frame({0x01, 0x83, 0x02}), TModbusRole::Guess,
     "Unit 1: exception 02 illegal data address (read holding registers)", {}},
    {"exception unknown code", Frame({0x05, 0x90, 0x0C}), TModbusRole::Guess,
     "Unit 5: exception 0C exception 0x0C (write multiple registers)", {}},
    {"other function", Frame({0x01, 0x2B, 0x0E, 0x01, 0x00}), TModbusRole::Guess,
     "Unit 1: function 0x2B, data 0E 01 00", {}},
    {"corrupted CRC", std::string("\x01\x03\x00\x64\x00\x03\x00\x00", 8), TModbusRole::Guess,
     "Unit 1: read holding registers 100..102 (3), CRC bad", {}},
    {"byte count disagrees", Frame({0x01, 0x03, 0x04, 0x00, 0x0A}), TModbusRole::Response,
     "Unit 1: read holding registers, does not fit the layout of read holding registers", {}},
    {"too short", std::string("\x01\x03\x00", 3), TModbusRole::Guess,
     "Unit 1: read holding registers, shorter than unit, function and CRC, CRC bad", {}},
    };
    return cases;
}
// clang-format on

class ModbusReadTable : public ::testing::TestWithParam<TReadCase> {};
TEST_P(ModbusReadTable, SummaryAndValues) {
    const TReadCase& c = GetParam();
    // Parsing and describing are separate steps, so the numeric values can be checked on the PDU
    // and the wording on its description.
    const TModbusPdu p = ParseModbusRtu(c.Bytes, c.Role);
    const TDecoded d = DescribeModbus(p);
    EXPECT_EQ(d.Summary, c.Summary);
    EXPECT_EQ(p.Values, c.Values);
    // The expected word comes from the parsed PDU itself, so this checks that the description
    // agrees with the parser; whether the CRC verdict is right shows in the summary, which ends in
    // "CRC bad" for damaged frames.
    EXPECT_EQ(d.Field("CRC"), p.CrcGood ? "good" : "bad");
}
// A TEST_P body runs only for the rows an instantiation supplies, so a new row in the table
// becomes a test without further code.
INSTANTIATE_TEST_SUITE_P(Frames, ModbusReadTable, ::testing::ValuesIn(Reads()));

TEST(Modbus, FieldsForATooltip) {
    // DecodeModbusRtu goes from bytes to description in one call. The fields are looked up by name
    // and compared as text, so the names and the number formats are part of what is fixed here.
    const TDecoded d =
        DecodeModbusRtu(Frame({0x01, 0x03, 0x00, 0x64, 0x00, 0x03}), TModbusRole::Request);
    EXPECT_EQ(d.Field("Unit"), "1");
    EXPECT_EQ(d.Field("Function"), "03 Read holding registers");
    EXPECT_EQ(d.Field("Address"), "100");
    EXPECT_EQ(d.Field("Count"), "3");
    EXPECT_EQ(d.Field("Direction"), "request");
    EXPECT_TRUE(d.Good);
}

// One pairing object is fed throughout, so each step depends on the requests left waiting by the
// ones before it. Feed takes the frame with its start and end times.
TEST(Modbus, PairingMatchesResponsesAndTimesThem) {
    TModbusPairing pairing;
    const std::string req = Frame({0x01, 0x01, 0x00, 0x10, 0x00, 0x03});  // 3 coils from 16
    const TModbusExchange a = pairing.Feed(req, 10ms, 11ms);
    EXPECT_FALSE(a.Response);
    EXPECT_TRUE(a.Pdu.Request);
    const TModbusExchange b = pairing.Feed(Frame({0x01, 0x01, 0x01, 0x05}), 25ms, 26ms);
    ASSERT_TRUE(b.Response);
    // Measured from the end of the request to the start of the response: 25 ms - 11 ms = 14 ms.
    EXPECT_EQ(b.ResponseTime, 14ms);
    // The data byte 0x05 unpacks to eight coils, but the request asked for three, so the five
    // padding bits are dropped. A response carries no address either; the 16 checked next comes
    // from the request.
    EXPECT_EQ(b.Pdu.Values, (std::vector<std::uint16_t>{1, 0, 1}));  // the asked coils only
    EXPECT_EQ(b.Pdu.Address, 16);
    // Stops the test before the pointer-like member is dereferenced on the next line.
    ASSERT_TRUE(b.RequestPdu);
    EXPECT_EQ(b.RequestPdu->Count, 3);

    // An exception answers too; another unit's frame does not.
    pairing.Feed(Frame({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}), 100ms, 101ms);
    // Unit 3 answers while unit 2 is being waited for, so the exception must not be taken as the
    // response.
    EXPECT_FALSE(pairing.Feed(Frame({0x03, 0x83, 0x02}), 110ms, 111ms).Response);
    pairing.Feed(Frame({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}), 200ms, 201ms);
    const TModbusExchange e = pairing.Feed(Frame({0x02, 0x83, 0x02}), 210ms, 211ms);
    EXPECT_TRUE(e.Response);
    EXPECT_TRUE(e.Pdu.Exception);

    // After the time-out a frame is a new request, and the old one unanswered.
    pairing.Feed(Frame({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 300ms, 301ms);
    // The frame has the shape of a valid answer, but it starts about 1.7 s after the request ended
    // at 301 ms.
    EXPECT_FALSE(pairing.Feed(Frame({0x01, 0x03, 0x02, 0x00, 0x07}), 2s, 2s).Response);
    // The two pairs are the coil read and the exception from unit 2.
    EXPECT_EQ(pairing.Pairs(), 2u);
    // The requests sent at 100 ms and 300 ms never got an answer. Only a lower bound is checked,
    // which leaves open how the frames that matched nothing are counted.
    EXPECT_GE(pairing.Unanswered(), 2u);
}

// --- register table text ------------------------------------------------------

struct TTableCase {
    std::string Text;
    std::string Error;  // a part of the message; "" = accepted
    // The defaults let a row that expects an error stop after its message, since the values are
    // compared only for accepted text.
    std::uint8_t Unit = 1;
    std::uint16_t Start = 0;
    std::vector<std::uint16_t> Values = {};
};

// clang-format off
const std::vector<TTableCase>& Tables() {
    // A count larger than the list pads with zeros: count 4 with two values gives 16, 65535, 0, 0.
    // A smaller count is an error rather than a cut. The last address is start + count - 1, so
    // start 65535 still has room for one register, while 65530 with ten would end at 65539. Unit 0
    // lies within the accepted number range but gets its own message.
    static const std::vector<TTableCase> cases = {
    {"values 1 2 3", "", 1, 0, {1, 2, 3}},
    {"unit 17 start 100 count 4 values 0x10 65535", "", 17, 100, {16, 65535, 0, 0}},
    {"count 2", "", 1, 0, {0, 0}},
    {"start 65535 values 9", "", 1, 65535, {9}},
    {"count 3 values 1 2 3 4 5", "5 values for 3 registers"},
    {"start 65530 count 10", "registers 65530 to 65539 run past address 65535"},
    {"unit 0 values 1", "unit 0 is the broadcast address"},
    {"unit 248 values 1", "unit \"248\" is not 0 to 247"},
    {"values 70000", "value \"70000\" is not 0 to 65535"},
    {"values 1 x2", "unknown word \"x2\""},
    {"start", "\"start\" needs a number"},
    {"start 10", "no registers"},
    {"count 65537", "count \"65537\" is not 0 to 65536"},
    };
    return cases;
}
// clang-format on

void PrintTo(const TTableCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Text);
}

class RegisterTableText : public ::testing::TestWithParam<TTableCase> {};
TEST_P(RegisterTableText, ParsesOrSaysWhy) {
    const TTableCase& c = GetParam();
    if (!c.Error.empty()) {
        try {
            ParseRegisterTable(c.Text);
            FAIL() << "accepted " << c.Text;
        } catch (const EModbus& e) {
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
        }
        return;
    }
    const TRegisterTable t = ParseRegisterTable(c.Text);
    EXPECT_EQ(t.Unit, c.Unit);
    EXPECT_EQ(t.Start, c.Start);
    EXPECT_EQ(t.Values, c.Values);
    // Its text form reads back as the same table.
    const TRegisterTable back = ParseRegisterTable(::RegisterTableText(t));
    EXPECT_EQ(back.Unit, t.Unit);
    EXPECT_EQ(back.Start, t.Start);
    EXPECT_EQ(back.Values, t.Values) << ::RegisterTableText(t);
}
INSTANTIATE_TEST_SUITE_P(Texts, RegisterTableText, ::testing::ValuesIn(Tables()));

// --- the register table as a slave ------------------------------------------------

struct TSlaveCase {
    const char* Name;
    std::string Request;
    std::string Reply;  // "" = no answer
};
void PrintTo(const TSlaveCase& c, std::ostream* os) {
    *os << c.Name;
}

// Table: unit 1, registers 100..103 = 10, 11, 12, 13.
// clang-format off
const std::vector<TSlaveCase>& Slave() {
    // Exception 01 is an unknown function, 02 an address outside the table, 03 a bad quantity or
    // byte count. The quantity is judged before the address: 126 registers from 100 would also run
    // past 103, yet the answer is 03. Address 0x67 is 103, the last register, so a single write
    // there succeeds and 0x68 gets 02.
    static const std::vector<TSlaveCase> cases = {
    {"read two", Frame({0x01, 0x03, 0x00, 0x65, 0x00, 0x02}), Frame({0x01, 0x03, 0x04, 0x00, 0x0B, 0x00, 0x0C})},
    {"read all", Frame({0x01, 0x03, 0x00, 0x64, 0x00, 0x04}),
     Frame({0x01, 0x03, 0x08, 0x00, 0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x0D})},
    {"read past the end", Frame({0x01, 0x03, 0x00, 0x66, 0x00, 0x03}), Frame({0x01, 0x83, 0x02})},
    {"read before the start", Frame({0x01, 0x03, 0x00, 0x63, 0x00, 0x01}), Frame({0x01, 0x83, 0x02})},
    {"read zero registers", Frame({0x01, 0x03, 0x00, 0x64, 0x00, 0x00}), Frame({0x01, 0x83, 0x03})},
    {"read 126 registers", Frame({0x01, 0x03, 0x00, 0x64, 0x00, 0x7E}), Frame({0x01, 0x83, 0x03})},
    {"write one", Frame({0x01, 0x06, 0x00, 0x67, 0x12, 0x34}), Frame({0x01, 0x06, 0x00, 0x67, 0x12, 0x34})},
    {"write one outside", Frame({0x01, 0x06, 0x00, 0x68, 0x00, 0x01}), Frame({0x01, 0x86, 0x02})},
    {"write two", Frame({0x01, 0x10, 0x00, 0x64, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02}),
     Frame({0x01, 0x10, 0x00, 0x64, 0x00, 0x02})},
    {"write two past the end", Frame({0x01, 0x10, 0x00, 0x67, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02}),
     Frame({0x01, 0x90, 0x02})},
    {"write with a wrong byte count", Frame({0x01, 0x10, 0x00, 0x64, 0x00, 0x02, 0x02, 0x00, 0x01}),
     Frame({0x01, 0x90, 0x03})},
    {"unknown function", Frame({0x01, 0x04, 0x00, 0x64, 0x00, 0x01}), Frame({0x01, 0x84, 0x01})},
    {"other unit", Frame({0x02, 0x03, 0x00, 0x64, 0x00, 0x01}), ""},
    {"bad CRC", std::string("\x01\x03\x00\x64\x00\x01\x00\x00", 8), ""},
    {"broadcast write is not answered", Frame({0x00, 0x06, 0x00, 0x64, 0x00, 0x01}), ""},
    {"garbage", "\x01", ""},
    };
    return cases;
}
// clang-format on

class SlaveTable : public ::testing::TestWithParam<TSlaveCase> {};
TEST_P(SlaveTable, AnswersLikeAModbusSlave) {
    const TSlaveCase& c = GetParam();
    // A new slave for each row, so a row that writes cannot change what a later one reads.
    TModbusSlave slave(ParseRegisterTable("unit 1 start 100 values 10 11 12 13"));
    const auto reply = slave.Answer(c.Request);
    // No answer is turned into an empty string to compare with the empty Reply of the silent rows.
    EXPECT_EQ(reply.value_or(""), c.Reply);
}
INSTANTIATE_TEST_SUITE_P(Requests, SlaveTable, ::testing::ValuesIn(Slave()));

TEST(Modbus, WritesStayInTheTable) {
    TModbusSlave slave(ParseRegisterTable("unit 1 start 100 values 10 11 12 13"));
    // Address 0x65 is 101, so 7 and 8 replace the 11 and 12 in the middle of the table.
    slave.Answer(Frame({0x01, 0x10, 0x00, 0x65, 0x00, 0x02, 0x04, 0x00, 0x07, 0x00, 0x08}));
    slave.Answer(Frame({0x00, 0x06, 0x00, 0x64, 0x00, 0x09}));  // broadcast writes too
    EXPECT_EQ(slave.Table().Values, (std::vector<std::uint16_t>{9, 7, 8, 13}));
    EXPECT_EQ(slave.Answered(), 1u);
    // The broadcast changed register 100 to 9 but still counts as ignored, because the counters
    // follow replies, not writes.
    EXPECT_EQ(slave.Ignored(), 1u);
}

}  // namespace
