// The Telnet decoder and the RFC 2217 client session, driven byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/net/Rfc2217.h"
#include "serial/net/Telnet.h"

namespace {

using namespace Telnet;

// Takes ints so that letters, Telnet constants and values up to 255 can stand in one list; the
// cast turns each into one byte.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// ---------------------------------------------------------------- decoder

struct TDecodeCase {
    const char* What;
    std::string In;
    // What must be left as plain data once the commands are taken out.
    std::string Data;
    // The commands expected, in order of arrival; verb, option and payload are all compared.
    std::vector<TTelnetCommand> Commands;
};

// GoogleTest finds this by the argument's type and shows the description in place of the raw
// bytes.
void PrintTo(const TDecodeCase& c, std::ostream* os) {
    *os << c.What;
}

// clang-format off
// NOLINTNEXTLINE(cert-err58-cpp): a test table made at start-up
const TDecodeCase kDecodeCases[] = {
    {"plain data", "hello\r\n", "hello\r\n", {}},
    {"doubled 0xFF is one data byte", B({'a', IAC, IAC, 'b'}), B({'a', 0xFF, 'b'}), {}},
    {"two doubled in a row", B({IAC, IAC, IAC, IAC}), B({0xFF, 0xFF}), {}},
    {"negotiation between data", B({'a', IAC, WILL, OPT_ECHO, 'b'}), "ab", {{WILL, OPT_ECHO, {}}}},
    {"all four verbs", B({IAC, DO, 44, IAC, DONT, 3, IAC, WONT, 0, IAC, WILL, 1}), "",
     {{DO, 44, {}}, {DONT, 3, {}}, {WONT, 0, {}}, {WILL, 1, {}}}},
    {"option 255", B({IAC, DO, 255, 'x'}), "x", {{DO, 255, {}}}},
    {"lone commands", B({'a', IAC, NOP, IAC, 249, 'b', IAC, 243}), "ab",
     {{NOP, 0, {}}, {249, 0, {}}, {243, 0, {}}}},
    {"subnegotiation", B({IAC, SB, 44, 107, 0x30, IAC, SE, 'z'}), "z",
     {{SB, 44, B({107, 0x30})}}},
    {"0xFF inside a subnegotiation", B({IAC, SB, 44, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE}), "",
     {{SB, 44, B({101, 0, 0, 0xFF, 0xFF})}}},
    {"empty subnegotiation", B({IAC, SB, 44, IAC, SE}), "", {{SB, 44, ""}}},
    {"data bytes inside a subnegotiation are its payload", B({IAC, SB, 5, 'd', 'a', IAC, SE, 'x'}),
     "x", {{SB, 5, "da"}}},
    {"broken-off subnegotiation", B({IAC, SB, 44, 107, IAC, WILL, 1, 'q'}), "q",
     {{SB, 44, B({107})}, {WILL, 1, {}}}},
    {"stray SE", B({'a', IAC, SE, 'b'}), "ab", {{SE, 0, {}}}},
    {"every value but 0xFF passes", std::string("\x00\x01\xfe\xf0\xfa", 5),
     std::string("\x00\x01\xfe\xf0\xfa", 5), {}},
};
// clang-format on

class TelnetDecodeTable : public ::testing::TestWithParam<TDecodeCase> {};

// The same result whole, byte by byte, and split at every position.
TEST_P(TelnetDecodeTable, SplitsDataFromCommands) {
    const TDecodeCase& c = GetParam();
    // Both ends are included: a cut at 0 or at the full size makes one of the two calls empty,
    // which must change nothing.
    for (std::size_t cut = 0; cut <= c.In.size(); ++cut) {
        // A fresh decoder for each cut, because it carries its state from call to call. With IAC
        // IAC cut in the middle, the second call must still know about the first IAC.
        TTelnetDecoder d;
        std::string data;
        std::vector<TTelnetCommand> cmds;
        d.Feed(c.In.data(), cut, data, cmds);
        d.Feed(c.In.data() + cut, c.In.size() - cut, data, cmds);
        EXPECT_EQ(data, c.Data) << "cut at " << cut;
        EXPECT_EQ(cmds, c.Commands) << "cut at " << cut;
    }
    TTelnetDecoder d;
    std::string data;
    std::vector<TTelnetCommand> cmds;
    // One byte per call puts a break inside every sequence at once, which the single cuts above do
    // not.
    for (char ch : c.In) {
        d.Feed(&ch, 1, data, cmds);
    }
    EXPECT_EQ(data, c.Data);
    EXPECT_EQ(cmds, c.Commands);
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetDecodeTable, ::testing::ValuesIn(kDecodeCases));

TEST(TelnetCodec, EveryByteValueSurvivesEncodeAndDecode) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    // Twice the 256 values gives 512 bytes with two 0xFF, so the wire text is 514 bytes long.
    all += all;
    std::string wire;
    EncodeData(all.data(), all.size(), wire);
    EXPECT_EQ(wire.size(), all.size() + 2);  // two 0xFF, each doubled
    TTelnetDecoder d;
    std::string data;
    std::vector<TTelnetCommand> cmds;
    d.Feed(wire.data(), wire.size(), data, cmds);
    EXPECT_EQ(data, all);
    EXPECT_TRUE(cmds.empty());
}

TEST(TelnetCodec, OverlongSubnegotiationIsCut) {
    TTelnetDecoder d;
    std::string data;
    std::vector<TTelnetCommand> cmds;
    const std::string head = B({IAC, SB, 44});
    // Head, filler and tail are separate calls, so the open subnegotiation has to last across
    // them.
    d.Feed(head.data(), head.size(), data, cmds);
    const std::string junk(100000, 'j');
    d.Feed(junk.data(), junk.size(), data, cmds);
    const std::string tail = B({IAC, SE, 'k'});
    d.Feed(tail.data(), tail.size(), data, cmds);
    ASSERT_EQ(cmds.size(), 1u);
    // Bytes past the limit are dropped, but the command is still reported with the part that was
    // kept.
    EXPECT_EQ(cmds[0].Payload.size(), TTelnetDecoder::kMaxPayload);
    // Nothing of the filler leaks into the data, and the k after IAC SE shows that the decoder
    // found the end and went back to plain data.
    EXPECT_EQ(data, "k");
}

TEST(TelnetCodec, SubnegotiationDoublesFF) {
    // Five payload bytes become seven, as both 0xFF are doubled; the IAC before SB and SE stay
    // single.
    EXPECT_EQ(Subnegotiation(44, B({1, 0, 0, 0xFF, 0xFF})),
              B({IAC, SB, 44, 1, 0, 0, IAC, IAC, IAC, IAC, IAC, SE}));
    EXPECT_EQ(Negotiation(WILL, 44), B({IAC, WILL, 44}));
}

// ---------------------------------------------------------------- RFC 2217 session

std::string Sub(int cmd, const std::string& value) {
    // The command number is the first payload byte, so Sub(3, B({2})) is IAC SB 44 3 2 IAC SE.
    return Subnegotiation(OPT_COM_PORT, std::string(1, static_cast<char>(cmd)) + value);
}

// NOLINTNEXTLINE(cert-err58-cpp): a test constant made at start-up
const std::string kOpening = B({IAC, WILL, OPT_BINARY, IAC, WILL, OPT_SGA, IAC, WILL, OPT_COM_PORT,
                                IAC, DO, OPT_BINARY, IAC, DO, OPT_SGA});

class Rfc2217SessionTest : public ::testing::Test {
  protected:
    // Returns the plain data alone. Replies and state changes stay in S, to be read with
    // TakeOutgoing and State.
    std::string Feed(const std::string& in) {
        std::string data;
        S.Receive(in.data(), in.size(), data);
        return data;
    }
    // Starts and lets the server agree to everything we asked for.
    void Agree(const TRfc2217Line& line = {}, bool dtr = true, bool rts = false) {
        S.Start(line, dtr, rts);
        ASSERT_EQ(S.TakeOutgoing(), kOpening);
        Feed(B({IAC, DO, OPT_BINARY, IAC, DO, OPT_SGA, IAC, WILL, OPT_BINARY, IAC, WILL, OPT_SGA}));
        EXPECT_EQ(S.TakeOutgoing(), "");  // agreements to our own requests need no answer
        EXPECT_EQ(S.State(), TRfc2217Session::TState::Negotiating);
        // Agreement on binary and SGA is not enough; this option makes the session Ready. It also
        // queues the settings, which the caller takes or discards with TakeOutgoing.
        Feed(B({IAC, DO, OPT_COM_PORT}));
        EXPECT_EQ(S.State(), TRfc2217Session::TState::Ready);
    }
    TRfc2217Session S;
};

TEST_F(Rfc2217SessionTest, AgreementSendsLineMasksAndOutputLines) {
    TRfc2217Line line;
    line.Baud = 0x0001C2FF;  // 115455: the low byte 0xFF goes out doubled
    line.DataSize = 7;
    line.Parity = 3;
    line.StopSize = 2;
    line.OutFlow = Rfc2217::FLOW_OUT_HARDWARE;
    line.InFlow = Rfc2217::FLOW_IN_HARDWARE;
    Agree(line, true, false);
    // The whole order is fixed here: speed, data size, parity, stop size, output and input flow,
    // the two masks, then DTR on (8) and RTS off (12).
    EXPECT_EQ(S.TakeOutgoing(), Sub(1, B({0, 1, 0xC2, 0xFF})) + Sub(2, B({7})) + Sub(3, B({3})) +
                                    Sub(4, B({2})) + Sub(5, B({3})) + Sub(5, B({16})) +
                                    Sub(10, B({0x1E})) + Sub(11, B({0xFF})) + Sub(5, B({8})) +
                                    Sub(5, B({12})));
}

TEST_F(Rfc2217SessionTest, ChangesBeforeAgreementAreRememberedAndSentOnce) {
    S.Start({}, false, false);
    // Drops the opening requests, so the check below sees only what the changes produce.
    S.TakeOutgoing();
    TRfc2217Line line;
    line.Baud = 19200;
    S.SetLine(line);
    S.SetDTR(true);
    S.SetBreak(true);
    EXPECT_EQ(S.TakeOutgoing(), "");
    Feed(B({IAC, DO, OPT_COM_PORT}));
    const std::string out = S.TakeOutgoing();
    // An empty Sub is six bytes and the speed adds four, so the first ten bytes are the complete
    // speed command. 19200 is 0x4B00.
    EXPECT_EQ(out.substr(0, Sub(1, "").size() + 4), Sub(1, B({0, 0, 0x4B, 0x00})));
    EXPECT_NE(out.find(Sub(5, B({8}))), std::string::npos);
    // Line settings and DTR are made up for after the agreement; a break asked for too early is
    // not.
    EXPECT_EQ(out.find(Sub(5, B({5}))), std::string::npos);  // no BREAK
}

TEST_F(Rfc2217SessionTest, OnlyChangedFieldsGoOut) {
    Agree();
    S.TakeOutgoing();
    TRfc2217Line line;
    // The same default values Agree used, so there is no difference to send.
    S.SetLine(line);
    EXPECT_EQ(S.TakeOutgoing(), "");
    line.Parity = 2;
    line.StopSize = 3;
    S.SetLine(line);
    EXPECT_EQ(S.TakeOutgoing(), Sub(3, B({2})) + Sub(4, B({3})));
    S.SetDTR(true);  // already on
    S.SetRTS(true);
    S.SetBreak(true);
    S.SetBreak(false);
    // DTR was on since Agree and sends nothing. RTS on is 11; the break sends both its start, 5,
    // and its end, 6.
    EXPECT_EQ(S.TakeOutgoing(), Sub(5, B({11})) + Sub(5, B({5})) + Sub(5, B({6})));
}

// Answers to the server's own offers: what we support is accepted once,
// anything else refused once, never answered in a loop.
struct TNegCase {
    const char* What;
    std::string In;
    // The exact reply, without the opening requests; empty where the session must stay silent.
    std::string Out;
};

void PrintTo(const TNegCase& c, std::ostream* os) {
    *os << c.What;
}

// clang-format off
// NOLINTNEXTLINE(cert-err58-cpp): a test table made at start-up
const TNegCase kNegCases[] = {
    {"echo refused", B({IAC, WILL, OPT_ECHO}), B({IAC, DONT, OPT_ECHO})},
    {"echo offered twice, refused each time", B({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_ECHO}),
     B({IAC, DONT, OPT_ECHO, IAC, DONT, OPT_ECHO})},
    {"terminal type asked, refused", B({IAC, DO, 24}), B({IAC, WONT, 24})},
    {"agreement to our request needs no answer", B({IAC, DO, OPT_BINARY, IAC, WILL, OPT_SGA}), ""},
    {"withdrawn after agreement is acknowledged", B({IAC, DO, OPT_BINARY, IAC, DONT, OPT_BINARY}),
     B({IAC, WONT, OPT_BINARY})},
    {"refusal of our request is not answered", B({IAC, WONT, OPT_BINARY, IAC, DONT, OPT_SGA}), ""},
    {"server's WONT for what it never did", B({IAC, WONT, OPT_ECHO}), ""},
    {"repeated DO after agreement", B({IAC, DO, OPT_SGA, IAC, DO, OPT_SGA}), ""},
};
// clang-format on

class Rfc2217NegotiationTable : public ::testing::TestWithParam<TNegCase> {};

TEST_P(Rfc2217NegotiationTable, AnswersOffers) {
    TRfc2217Session s;
    s.Start({}, true, true);
    // Start has already asked for binary and SGA, which is why DO or WILL for them counts as
    // agreement in the table. Its own requests are dropped here.
    s.TakeOutgoing();
    std::string data;
    s.Receive(GetParam().In.data(), GetParam().In.size(), data);
    EXPECT_EQ(s.TakeOutgoing(), GetParam().Out);
    EXPECT_EQ(data, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217NegotiationTable, ::testing::ValuesIn(kNegCases));

TEST_F(Rfc2217SessionTest, RefusedOptionEndsInRefused) {
    S.Start({}, true, true);
    // DONT for this one option ends the session's attempt; a refused binary or SGA does not appear
    // here.
    Feed(B({IAC, DONT, OPT_COM_PORT}));
    EXPECT_EQ(S.State(), TRfc2217Session::TState::Refused);
}

TEST_F(Rfc2217SessionTest, NotificationsAndModemLines) {
    Agree();
    EXPECT_FALSE(S.HasModemLines());
    // ser2net over a pseudo-terminal: modem state 0, no SET-CONTROL answer.
    EXPECT_EQ(Feed(Sub(107, B({0})) + "ab" + Sub(101, B({0, 0, 0x25, 0x80}))), "ab");
    EXPECT_FALSE(S.HasModemLines());
    EXPECT_EQ(S.ModemStateCount(), 1u);
    EXPECT_EQ(S.Confirmed().Baud, 9600u);
    // A confirmed value stays empty until the server has answered for that setting.
    EXPECT_FALSE(S.Confirmed().Parity);
    Feed(Sub(103, B({2})));
    EXPECT_EQ(S.Confirmed().Parity, 2);
    // A device with lines answers SET-CONTROL.
    Feed(Sub(105, B({8})));
    EXPECT_TRUE(S.HasModemLines());
    Feed(Sub(107, B({0xB1})));
    // The byte is kept whole: 0xB1 is carrier detect, DSR and CTS, plus the low bit that marks a
    // change of CTS.
    EXPECT_EQ(S.ModemState(), 0xB1);
    Feed(Sub(106, B({0x10})));
    EXPECT_EQ(S.LineState(), 0x10);
    Feed(Sub(108, ""));
    // 108 asks the client to pause sending and 109 lets it go on.
    EXPECT_TRUE(S.Suspended());
    Feed(Sub(109, ""));
    EXPECT_FALSE(S.Suspended());
    // Answers to flow-control settings do not mean modem lines.
    TRfc2217Session t;
    // A new session, because S has already seen modem lines.
    t.Start({}, true, true);
    std::string d;
    const std::string in = B({IAC, DO, OPT_COM_PORT}) + Sub(105, B({1})) + Sub(105, B({14}));
    // Agreement and answers come in one buffer, so the session must be able to take the answers
    // straight after turning Ready.
    t.Receive(in.data(), in.size(), d);
    EXPECT_FALSE(t.HasModemLines());
    // A raised line counts even without an answer.
    const std::string cts = Sub(107, B({0x10}));
    t.Receive(cts.data(), cts.size(), d);
    // 0x10 is CTS. The earlier modem state of 0 proved nothing, but a line that is on does.
    EXPECT_TRUE(t.HasModemLines());
}

TEST_F(Rfc2217SessionTest, DataIsEscapedOutAndUnescapedIn) {
    Agree();
    S.TakeOutgoing();
    const std::string out = B({1, 0xFF, 2});
    S.SendData(out.data(), out.size());
    EXPECT_EQ(S.TakeOutgoing(), B({1, IAC, IAC, 2}));
    EXPECT_EQ(Feed(B({IAC, IAC, 'x', IAC, NOP, 'y'})), B({0xFF, 'x', 'y'}));
    // The NOP is kept out of the data but counted; the doubled IAC is data and does not count.
    EXPECT_EQ(S.OtherCommands(), 1u);
}

}  // namespace
