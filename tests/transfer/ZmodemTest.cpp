/*
 * Checks ZMODEM from the bottom up: headers, byte escaping and subpackets first, then the sender
 * and receiver models, alone and as a pair. Pairs run through RunPair on a simulated clock between
 * a source in memory and a sink. Tests of a single model write the far end's frames with
 * HexHeader, BinaryHeader and Subpacket, pass them to Receive, and let time go by through Tick.
 * Window, buffer size, resume and fault plan are set before the model starts. The disk test at the
 * end also changes limits of the whole process and puts them back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "TransferTestSupport.h"
#include "transfer/Zmodem.h"

namespace {

using namespace zmodem;

// Headers written by the codec are read back whole by the reader, in every
// form, whatever bytes their positions hold (escaped ones included).
struct THeaderCase {
    const char* Name;
    int Form;  // 0 hex, 1 binary CRC-16, 2 binary CRC-32, 3 binary CRC-32 escaping all
    std::uint8_t Type;
    std::uint32_t Pos;
};

class ZmodemHeaders : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(ZmodemHeaders, ReadBackAfterAnySplitAndNoise) {
    const auto& c = GetParam();
    // The position fills the header's four bytes, low byte first, so one 32-bit number chooses
    // which bytes the codec has to carry.
    const THeader h = PositionHeader(c.Type, c.Pos);
    // Forms 2 and 3 both use CRC-32; they differ only in whether all control bytes are escaped.
    const std::string bytes = c.Form == 0   ? HexHeader(h)
                              : c.Form == 1 ? BinaryHeader(h, false, false)
                                            : BinaryHeader(h, true, c.Form == 3);
    // The noise holds a false start, '*' and ZDLE followed by 'x', and then two stars too many
    // before the real header. The reader must drop both and still be in step for the header.
    const std::string stream = "noise*\x18" + std::string("x**") + bytes;
    THeaderReader reader;
    THeader got;
    int found = 0;
    for (char ch : stream) {
        if (reader.Feed(static_cast<unsigned char>(ch), got)) {
            ++found;
            EXPECT_EQ(got.Type, c.Type);
            EXPECT_EQ(got.Position(), c.Pos);
        }
    }
    EXPECT_EQ(found, 1);
    // One changed byte after the header's start: nothing is read.
    for (std::size_t i = 4; i < bytes.size() - (c.Form == 0 ? 3 : 0); ++i) {
        // Flips the lowest bit of one byte per round. The hex form stops three bytes early because
        // its tail of CR, LF and XON comes after the CRC and is not covered by it.
        std::string bad = bytes;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        // A fresh reader each round, so a header left half read cannot run into the next one.
        THeaderReader r;
        int n = 0;
        for (char ch : bad) n += r.Feed(static_cast<unsigned char>(ch), got);
        EXPECT_EQ(n, 0) << "byte " << i;
    }
}

// The binary cases use positions made of awkward bytes: 0x18111310 holds ZDLE, XON, XOFF and DLE,
// 0x93919018 has the last three with the high bit set, and 0x0D400D01 puts a CR after '@'.
INSTANTIATE_TEST_SUITE_P(Cases, ZmodemHeaders,
                         ::testing::Values(THeaderCase{"hex_rinit", 0, ZRINIT, 0x23000000},
                                           THeaderCase{"hex_rpos", 0, ZRPOS, 123456},
                                           THeaderCase{"bin16_data", 1, ZDATA, 0x18111310},
                                           THeaderCase{"bin32_eof", 2, ZEOF, 0x93919018},
                                           THeaderCase{"bin32_all_escaped", 3, ZDATA, 0x0D400D01}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Subpackets never carry the bytes a line or a modem would take for itself.
TEST(ZmodemEscape, SubpacketsHideFlowAndLinkBytes) {
    // AllByteValues has 'A' after '@', so the pairs at the end are needed to reach the rule that
    // escapes a CR after '@'.
    const std::string all = AllByteValues() + "@\r@\r";
    for (bool crc32 : {false, true}) {
        for (bool escapeAll : {false, true}) {
            const std::string sp = Subpacket(all, ZCRCE, crc32, escapeAll);
            for (std::size_t i = 0; i < sp.size(); ++i) {
                const auto u = static_cast<unsigned char>(sp[i]);
                if (u == 0x18) {
                    ++i;  // ZDLE and the byte it escapes
                    continue;
                }
                // The mask drops the high bit, so 0x90 is caught as well as 0x10; the next two
                // checks do the same for XON and XOFF.
                EXPECT_NE(u & 0x7F, 0x10) << i;
                EXPECT_NE(u & 0x7F, 0x11) << i;
                EXPECT_NE(u & 0x7F, 0x13) << i;
                if (escapeAll) {
                    // These two bits are both clear just for 0x00 to 0x1F and 0x80 to 0x9F, the
                    // control bytes with and without the high bit.
                    EXPECT_NE(u & 0x60, 0) << i;
                }
                if (u == 0x0D) {
                    // The data begins with 0x00, so a CR is never the first byte and sp[i - 1]
                    // exists.
                    EXPECT_NE(static_cast<unsigned char>(sp[i - 1]) & 0x7F, '@');
                }
            }
        }
    }
}

// The escaping rule byte by byte, as the protocol states it.
std::string EscapedOneByOne(const std::string& in, bool escapeAll) {
    std::string out;
    char last = 0;
    for (char c : in) {
        const auto u = static_cast<unsigned char>(c);
        const unsigned low = u & 0x7F;
        // ZDLE, DLE, XON and XOFF are escaped in either mode. A CR is escaped after '@' or when
        // all control bytes are; that wider mode also takes the rest of the control range.
        const bool esc = low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13 ||
                         (low == 0x0D && (escapeAll || (last & 0x7F) == '@')) ||
                         (escapeAll && (u & 0x60) == 0);
        if (esc) {
            out += ZDLE;
            // Flipping 0x40 moves a control byte into the printable range and keeps its high bit:
            // 0x11 becomes 0x51, 0x91 becomes 0xD1.
            out += static_cast<char>(u ^ 0x40);
        } else {
            out += c;
        }
        // The raw byte is kept, not its escaped form, because the CR rule looks at the data.
        last = c;
    }
    return out;
}

TEST(ZmodemEscape, SameAsTheRuleByteByByte) {
    // '@' is followed once by CR and once by 0x8D, the CR with the high bit set. The '@' at the
    // end prepares the second call below.
    const std::string data = AllByteValues() + "@\r@\x8d\r" + RandomBytes(5000, 17) + "@";
    for (bool escapeAll : {false, true}) {
        std::string out;
        char last = 0;
        Escape(data, out, escapeAll, last);
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print more than 5000 binary bytes on a
        // mismatch.
        EXPECT_TRUE(out == EscapedOneByOne(data, escapeAll)) << escapeAll;
        EXPECT_EQ(last, '@');
        // Continued in a second call, the byte before counts ('@' then CR).
        std::string more;
        Escape("\r", more, escapeAll, last);
        // 'M' is 0x0D with 0x40 flipped. The second call has no '@' of its own, so `last` must
        // carry it over.
        EXPECT_EQ(more, std::string(1, ZDLE) + "M");
    }
}

// Subpackets are read back whole whatever the chunks, with the XON and XOFF
// a line may put between their bytes dropped.
TEST(ZmodemSubpackets, ReadBackAfterAnySplitWithFlowBytesBetween) {
    const std::string data = AllByteValues() + RandomBytes(3000, 19);
    for (bool crc32 : {false, true}) {
        const std::string sp = Subpacket(data, ZCRCG, crc32, false);
        std::string noisy;
        for (std::size_t i = 0; i < sp.size(); ++i) {
            noisy += sp[i];
            // Adds a flow byte after index 7, 507, 1007 and so on, in turn XON and XOFF with the
            // high bit set. Subpacket escapes such bytes in the data, so the reader can take a
            // bare one as the line's.
            if (i % 500 == 7) noisy += i % 1000 == 7 ? '\x11' : '\x93';
        }
        for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, noisy.size()}) {
            TSubpacketReader reader;
            // The CRC width is not marked in the subpacket; the reader has to be told, as the
            // frame's header would tell it.
            reader.Begin(crc32);
            auto r = TSubpacketReader::EResult::More;
            std::size_t at = 0;
            while (at < noisy.size() && r == TSubpacketReader::EResult::More) {
                std::size_t used = 0;
                r = reader.Feed(std::string_view(noisy).substr(at, step), used);
                // Feed reports how much it took, so the next call starts right behind that. At the
                // end `at` must equal the stream's size: the reader stopped neither early nor
                // late.
                at += used;
            }
            EXPECT_EQ(r, TSubpacketReader::EResult::Good) << step;
            EXPECT_EQ(at, noisy.size()) << step;
            EXPECT_TRUE(reader.Data() == data) << step;
            EXPECT_EQ(reader.End(), ZCRCG);
        }
        // A changed data byte spoils the check.
        std::string bad = sp;
        // Four bytes before it (0x10, 0x11, 0x13, 0x18) take two places each, so index 100 holds
        // data byte 0x60. It becomes 0x64, an ordinary byte as well, and only the CRC can tell.
        bad[100] = static_cast<char>(bad[100] ^ 0x04);
        TSubpacketReader reader;
        reader.Begin(crc32);
        std::size_t used = 0;
        EXPECT_EQ(reader.Feed(bad, used), TSubpacketReader::EResult::Bad);
    }
}

TEST(ZmodemSender, SilentReceiverEndsWithAMessageAndCancel) {
    TMemorySource source;
    source.Add({"f", -1, 0}, "x");
    TZmodemSender sender(source);
    sender.Start(0);
    const std::string start = sender.TakeOutput();
    EXPECT_EQ(start.substr(0, 8),
              "rz\r**\x18"
              "B0");
    for (std::uint32_t t = 0; t <= 61000 && !sender.Done(); t += 500) sender.Tick(t);
    EXPECT_EQ(sender.FailureText(), "No answer from the receiver within 60 s.");
    // Searched for and not compared whole, since repeated start headers may stand before the
    // cancel.
    EXPECT_NE(sender.TakeOutput().find(TTransfer::CancelSequence()), std::string::npos);
}

TEST(ZmodemSender, FiveCanFromTheReceiverCancel) {
    TMemorySource source;
    source.Add({"f", -1, 0}, "x");
    TZmodemSender sender(source);
    sender.Start(0);
    // 0x23000000 puts 0x23, the receiver's capability flags, in the last header byte and leaves
    // the buffer size in the first two bytes at 0.
    sender.Receive(HexHeader(PositionHeader(ZRINIT, 0x23000000)), 10);
    // CAN and ZDLE are the same byte, 0x18. A single one is ordinary framing; five in a row are a
    // cancel.
    sender.Receive(std::string(5, '\x18'), 20);
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
}

}  // namespace

namespace {

// ---- Sender against receiver in memory --------------------------------------

class ZmodemPair : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZmodemPair, FilesArriveWhole) {
    const std::size_t size = GetParam();
    const std::string data = size == 256 ? AllByteValues() : RandomBytes(size, size + 3);
    TMemorySource source;
    source.Add({"z file.bin", -1, 1700000000}, data);
    // A second file shows that the session goes on after the first, also when that one is empty.
    source.Add({"second", -1, 0}, "2");
    TMemorySink sink;
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    RunPair(sender, receiver);
    ASSERT_TRUE(sender.Finished()) << sender.FailureText();
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    EXPECT_EQ(sink.Files().at("z file.bin").Data, data);
    EXPECT_EQ(sink.Files().at("z file.bin").MTime, 1700000000);
    EXPECT_EQ(sink.Files().at("second").Data, "2");
    EXPECT_EQ(receiver.Figures().Files, 2u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZmodemPair, ::testing::Values(0, 1, 256, 1023, 1024, 1025, 300000));

TEST(ZmodemFaults, FaultPlanIsRecoveredWithZrpos) {
    for (const char* text : {"corrupt:7", "drop:5", "drop:9,corrupt:7,delay:200"}) {
        const std::string data = RandomBytes(100000, 4);
        TMemorySource source;
        source.Add({"f", -1, 0}, data);
        TMemorySink sink;
        TZmodemSender sender(source);
        TFaultPlan plan;
        ASSERT_EQ(ParseFaultPlan(text, plan), "");
        sender.SetFaults(plan);
        TZmodemReceiver receiver(sink);
        RunPair(sender, receiver);
        // The three plans share one test, so the message names the one that failed.
        ASSERT_TRUE(receiver.Finished()) << text << ": " << receiver.FailureText();
        EXPECT_TRUE(sink.Files().at("f").Data == data) << text;
        EXPECT_GT(receiver.Figures().RetriedBlocks, 0u) << text;
    }
}

TEST(ZmodemSink, FullDiskFailsWithItsMessageAndCancelsTheSender) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(50000));
    TMemorySink sink(10000);
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    RunPair(sender, receiver);
    EXPECT_EQ(receiver.FailureText(), "No space left on device.");
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    EXPECT_EQ(sink.Files().count("f.part"), 1u);
}

TEST(ZmodemSink, ExistingFileIsSkippedAndTheBatchGoesOn) {
    TMemorySource source;
    source.Add({"a", -1, 0}, "new");
    source.Add({"b", -1, 0}, "bee");
    TMemorySink sink(UINT64_MAX, EExistingFile::Refuse);
    std::string stored;
    // Puts a finished "a" into the sink before the receiver uses it; Close(true) makes it a
    // complete file and not a partial one.
    sink.Open({"a", 3, 0}, stored);
    sink.Write("old");
    sink.Close(true);
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    RunPair(sender, receiver);
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    // The refusal concerns this file alone: its old contents stay and "b" still arrives.
    EXPECT_EQ(sink.Files().at("a").Data, "old");
    EXPECT_EQ(sink.Files().at("b").Data, "bee");
}

TEST(ZmodemSink, NamesWithPathsStayInTheFolder) {
    TMemorySource source;
    source.Add({"../up/../../x", -1, 0}, "x");
    TMemorySink sink;
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    RunPair(sender, receiver);
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    EXPECT_EQ(sink.Files().at("x").Data, "x");
}

TEST(ZmodemCancel, OurCancelStopsTheSender) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(200000));
    TMemorySink sink;
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    int moved = 0;
    RunPair(sender, receiver, [&](std::string& s) {
        // Comparing with == makes the cancel happen once, although the hook goes on running for
        // the later chunks.
        if (!s.empty() && ++moved == 6) receiver.Cancel(2000);
    });
    EXPECT_EQ(receiver.FailureText(), "Cancelled by us.");
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    EXPECT_EQ(sink.Files().count("f.part"), 1u);
}

}  // namespace

namespace {

// ---- Flow control: the receiver's buffer size and the sender's window -------

// Drives a sender by hand: the far end's headers in, the data offsets out.
class ZmodemFlow : public ::testing::Test {
  protected:
    // 100000 bytes are far more than the tests below let through, so a sender that stops was held
    // by flow control and not by the end of the file.
    void SetUp() override { FSource.Add({"f", -1, 0}, RandomBytes(100000, 9)); }
    // ZRINIT (with a buffer size), then ZRPOS 0 for the file.
    void Begin(TZmodemSender& sender, std::uint16_t buffer) {
        sender.Start(FNow);
        // The buffer size takes the two low bytes of the position: 4096 is 0x1000, so P[0] is 0
        // and P[1] is 0x10. P[3] is free for the flags.
        THeader init = PositionHeader(ZRINIT, buffer);
        init.P[3] = CANFDX | CANOVIO | CANFC32;
        sender.Receive(HexHeader(init), FNow);
        sender.Receive(HexHeader(PositionHeader(ZRPOS, 0)), FNow);
    }
    // Ticks (taking all output) for `ms`; returns the furthest data offset sent.
    std::uint64_t Run(TZmodemSender& sender, std::uint32_t ms) {
        // FNow goes on from call to call, so a wait begun in one Run can time out in the next.
        for (std::uint32_t end = FNow + ms; FNow < end; FNow += 100) {
            sender.Tick(FNow);
            FOut += sender.TakeOutput();
            for (const auto& e : sender.TakeEvents()) {
                // Keeps the latest offset and not the highest one, so a repeat may set it back
                // until the sender has caught up.
                if (e.Kind == ETransferEvent::BlockSent) FSent = e.Block;
                if (e.Kind == ETransferEvent::Retry) FRetries.push_back(e.Text);
            }
        }
        return FSent;
    }
    TMemorySource FSource;
    std::uint32_t FNow = 1000;
    std::uint64_t FSent = 0;
    std::string FOut;
    std::vector<std::string> FRetries;
};

TEST_F(ZmodemFlow, ReceiverBufferSizeGivesFramesThatWaitForZack) {
    TZmodemSender sender(FSource);
    Begin(sender, 4096);
    EXPECT_EQ(Run(sender, 2000), 4096u);
    // The frame ends with ZCRCW (escaped: ZDLE 'k', then the CRC).
    EXPECT_NE(FOut.find(std::string{ZDLE, ZCRCW}), std::string::npos);
    sender.Receive(HexHeader(PositionHeader(ZACK, 4096)), FNow);
    // Cleared so that the next search can demand the new frame's header at index 0.
    FOut.clear();
    EXPECT_EQ(Run(sender, 2000), 8192u);
    // A new frame: ZDATA at 4096 first.
    EXPECT_EQ(FOut.find(BinaryHeader(PositionHeader(ZDATA, 4096), true, false)), 0u);
    // No ZACK: after the block time-out the frame goes again from the last one.
    EXPECT_EQ(Run(sender, 11000), 8192u);
    // The 2 s before and these 11 s are enough for one time-out but not for two.
    ASSERT_EQ(FRetries.size(), 1u);
    EXPECT_EQ(FRetries[0], "no acknowledgement");
    // The repeated frame of 4096 bytes is four blocks of 1024.
    EXPECT_EQ(sender.Figures().RetriedBlocks, 4u);
}

TEST_F(ZmodemFlow, WindowLimitsDataPastTheLastZack) {
    TZmodemSender sender(FSource);
    // Set before Begin starts the sender, so the first data is already held to the window.
    sender.SetWindow(8192);
    Begin(sender, 0);
    EXPECT_EQ(Run(sender, 2000), 8192u);
    // ZCRCQ every quarter window asks for the acknowledgements.
    EXPECT_NE(FOut.find(std::string{ZDLE, ZCRCQ}), std::string::npos);
    sender.Receive(HexHeader(PositionHeader(ZACK, 2048)), FNow);
    // The limit moves with the acknowledged offset: 2048 + 8192 = 10240. After the next ZACK it is
    // 10240 + 8192 = 18432.
    EXPECT_EQ(Run(sender, 2000), 10240u);
    sender.Receive(HexHeader(PositionHeader(ZACK, 10240)), FNow);
    EXPECT_EQ(Run(sender, 2000), 18432u);
    // Each wait lasts 2 s, too short for the acknowledgement time-out, so a full window alone must
    // not count as a fault.
    EXPECT_TRUE(FRetries.empty());
}

TEST_F(ZmodemFlow, ReceiverThatNeverAcknowledgesEndsWithTheOffsetAndReason) {
    TZmodemSender sender(FSource);
    sender.SetWindow(4096);
    Begin(sender, 0);
    // Long enough for ten repeats and the time-out that ends them.
    Run(sender, 200000);
    EXPECT_EQ(sender.FailureText(), "Failed after 10 retries at offset 0: no acknowledgement.");
    EXPECT_NE(FOut.find(TTransfer::CancelSequence()), std::string::npos);
    // Every repeat sent the same 4096 bytes again; without a ZACK nothing beyond the window may
    // leave.
    EXPECT_EQ(FSent, 4096u);
}

struct TFlowCase {
    const char* Name;
    std::uint16_t Buffer;  // the receiver's
    std::uint32_t Window;  // the sender's
    const char* Faults;
};

class ZmodemFlowPair : public ::testing::TestWithParam<TFlowCase> {};

TEST_P(ZmodemFlowPair, FileArrivesWhole) {
    const auto& c = GetParam();
    const std::string data = RandomBytes(70000, 21);
    TMemorySource source;
    source.Add({"f", -1, 0}, data);
    TMemorySink sink;
    TZmodemSender sender(source);
    sender.SetWindow(c.Window);
    TFaultPlan plan;
    ASSERT_EQ(ParseFaultPlan(c.Faults, plan), "");
    sender.SetFaults(plan);
    TZmodemReceiver receiver(sink);
    // The size is announced in the receiver's ZRINIT, so it has to be set before RunPair starts
    // the receiver.
    receiver.SetBufferSize(c.Buffer);
    RunPair(sender, receiver);
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    ASSERT_TRUE(sender.Finished()) << sender.FailureText();
    EXPECT_TRUE(sink.Files().at("f").Data == data);
}

// 1500 is no multiple of 1024, so full-size subpackets cannot fill that buffer exactly. The last
// case puts both limits on one transfer, with the smaller one on the receiver's side.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZmodemFlowPair,
    ::testing::Values(TFlowCase{"buffer_2048", 2048, 0, ""},
                      TFlowCase{"buffer_1500_faults", 1500, 0, "drop:7,corrupt:5"},
                      TFlowCase{"window_4096", 0, 4096, ""},
                      TFlowCase{"window_faults", 0, 4096, "corrupt:6,delay:100"},
                      TFlowCase{"both_faults", 4096, 8192, "drop:3"}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Repeats a lossy line brings, and a sender that stops ---------------------

std::vector<THeader> HeadersIn(const std::string& bytes) {
    std::vector<THeader> out;
    // One reader goes over all the bytes, and whatever is no whole, valid header is dropped. It
    // lives for this call only, so a header split between two calls would be lost.
    THeaderReader reader;
    THeader h;
    for (char c : bytes) {
        if (reader.Feed(static_cast<unsigned char>(c), h)) out.push_back(h);
    }
    return out;
}

// Builds the sender's offer of a file: a ZFILE header with the flags in P[3] and a subpacket with
// name and size. Both parts must use CRC-32, as the header's form tells the receiver which check
// follows.
std::string FileFrame(const std::string& info, std::uint8_t flags = ZCBIN) {
    THeader h;
    h.Type = ZFILE;
    h.P[3] = flags;
    return BinaryHeader(h, true, false) + Subpacket(info, ZCRCW, true, false);
}

TEST(ZmodemReceiverRepeats, AnswersARepeatedFileAndEndOfFileAgain) {
    TMemorySink sink;
    TZmodemReceiver receiver(sink);
    receiver.Start(0);
    // Throws away the opening output, so the headers counted below are answers to the file offers.
    receiver.TakeOutput();
    // The length is given because of the NUL after the name: 2 + 10 = 12 bytes. The literal is in
    // two pieces, since "\05" would be read as one octal escape.
    const std::string file =
        FileFrame(std::string("f\0"
                              "5 0 100644",
                              12));
    receiver.Receive(file, 10);
    // Our ZRPOS was lost: the sender offers the same file again.
    receiver.Receive(file, 20);
    auto hs = HeadersIn(receiver.TakeOutput());
    // One ZRPOS for each offer; a receiver that ignored the second would leave the sender waiting.
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0].Type, ZRPOS);
    EXPECT_EQ(hs[1].Type, ZRPOS);
    EXPECT_EQ(hs[1].Position(), 0u);
    receiver.Receive(BinaryHeader(PositionHeader(ZDATA, 0), true, false) +
                         Subpacket("hello", ZCRCE, true, false) +
                         BinaryHeader(PositionHeader(ZEOF, 5), true, false),
                     30);
    // Our ZRINIT after the file was lost: the ZEOF comes again.
    receiver.Receive(BinaryHeader(PositionHeader(ZEOF, 5), true, false), 40);
    hs = HeadersIn(receiver.TakeOutput());
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0].Type, ZRINIT);
    EXPECT_EQ(hs[1].Type, ZRINIT);
    receiver.Receive(HexHeader(PositionHeader(ZFIN, 0)), 50);
    EXPECT_TRUE(receiver.Finished()) << receiver.FailureText();
    EXPECT_EQ(sink.Files().at("f").Data, "hello");
    // Offered twice and ended twice, the file still counts once.
    EXPECT_EQ(receiver.Figures().Files, 1u);
}

TEST(ZmodemReceiverRepeats, EndOfFileBeyondOurDataAsksAgain) {
    TMemorySink sink;
    TZmodemReceiver receiver(sink);
    receiver.Start(0);
    receiver.Receive(FileFrame(std::string("f\0"
                                           "5000",
                                           6)),
                     10);
    receiver.TakeOutput();
    // The sender's ZDATA was lost; its stream and ZEOF arrive long after.
    receiver.Receive(Subpacket("lost", ZCRCG, true, false), 2000);
    // A ZEOF closes the file only if its position equals the bytes stored. Here it says 5000
    // against 0, so data is missing and the receiver asks for it from its own offset.
    receiver.Receive(BinaryHeader(PositionHeader(ZEOF, 5000), true, false), 2100);
    const auto hs = HeadersIn(receiver.TakeOutput());
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].Type, ZRPOS);
    EXPECT_EQ(hs[0].Position(), 0u);
    // Right after asking, another ZEOF is old news: no new ZRPOS.
    receiver.Receive(BinaryHeader(PositionHeader(ZEOF, 5000), true, false), 2200);
    EXPECT_TRUE(HeadersIn(receiver.TakeOutput()).empty());
}

TEST(ZmodemReceiverRepeats, SenderStalledMidSubpacketFailsWithAMessageAndKeepsThePart) {
    TMemorySink sink;
    TZmodemReceiver receiver(sink);
    receiver.Start(0);
    receiver.Receive(FileFrame(std::string("f\0"
                                           "5000",
                                           6)),
                     10);
    const std::string data = RandomBytes(1024, 3);
    const std::string half = Subpacket(RandomBytes(1024, 4), ZCRCG, true, false).substr(0, 500);
    // The first subpacket is whole and moves the offset to 1024; the second breaks off after 500
    // bytes.
    receiver.Receive(BinaryHeader(PositionHeader(ZDATA, 0), true, false) +
                         Subpacket(data, ZCRCG, true, false) + half,
                     20);
    std::vector<std::string> reasons;
    for (std::uint32_t t = 100; t < 200000 && !receiver.Done(); t += 500) {
        receiver.Tick(t);
        for (const auto& e : receiver.TakeEvents()) {
            if (e.Kind == ETransferEvent::Retry) reasons.push_back(e.Text);
        }
    }
    EXPECT_EQ(receiver.FailureText(), "Failed after 10 retries at offset 1024: no data.");
    ASSERT_FALSE(reasons.empty());
    // The first retry names the cut subpacket; the later ones find no data at all, as the final
    // message says.
    EXPECT_EQ(reasons[0], "subpacket cut short");
    // Output was not taken since Start, so the cancel stands behind all the earlier headers and
    // has to be searched for.
    EXPECT_NE(receiver.TakeOutput().find(TTransfer::CancelSequence()), std::string::npos);
    // The 500 bytes of the broken subpacket were never checked by a CRC and are not written.
    EXPECT_EQ(sink.Files().at("f.part").Data, data);
}

// A line that spoils every subpacket: the transfer ends, says why, and the
// receiver keeps what it has.
TEST(ZmodemFaults, LineThatSpoilsEverySubpacketEndsWithTheRetryMessage) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(50000, 8));
    TMemorySink sink;
    TTransferLimits limits;
    limits.RetryLimit = 3;
    TZmodemSender sender(source, limits);
    TZmodemReceiver receiver(sink, limits);
    std::size_t count = 0;
    RunPair(sender, receiver, [&](std::string& s) {
        for (auto& c : s) {
            // The count runs on across chunks. The first 400 bytes pass, which lets the session
            // start; from byte 600 every 300th is changed, so any 1024-byte subpacket is hit at
            // least three times.
            if (++count % 300 == 0 && count > 400) c = static_cast<char>(c ^ 0x21);
        }
    });
    EXPECT_EQ(receiver.FailureText(), "Failed after 3 retries at offset 0: bad subpacket.");
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    // The offset stayed at 0, yet the partial file was opened and is kept.
    EXPECT_EQ(sink.Files().count("f.part"), 1u);
}

TEST(ZmodemSender, ReceiverFileErrorEndsWithItsMessage) {
    TMemorySource source;
    source.Add({"f", -1, 0}, "x");
    TZmodemSender sender(source);
    sender.Start(0);
    sender.Receive(HexHeader(PositionHeader(ZRINIT, 0x23000000)), 10);
    sender.Receive(HexHeader(PositionHeader(ZFERR, 0)), 20);
    EXPECT_EQ(sender.FailureText(), "The receiver could not write the file.");
}

TEST(ZmodemSender, UnansweredClosingZfinFinishesWithANote) {
    // With no file to offer, the sender goes from ZRINIT straight to its closing ZFIN.
    TMemorySource none;
    TZmodemSender sender(none);
    sender.Start(0);
    sender.Receive(HexHeader(PositionHeader(ZRINIT, 0x23000000)), 10);
    std::string notes;
    for (std::uint32_t t = 100; t < 100000 && !sender.Done(); t += 500) {
        sender.Tick(t);
        for (const auto& e : sender.TakeEvents()) {
            if (e.Kind == ETransferEvent::Note) notes += e.Text;
        }
    }
    // Nothing is left to send at this point, so the missing answer gives a note and not a failure.
    EXPECT_TRUE(sender.Finished()) << sender.FailureText();
    EXPECT_NE(notes.find("did not answer the end of the session"), std::string::npos);
}

// ---- Crash recovery ------------------------------------------------------------

TEST(ZmodemResume, PartialFileFromBeforeIsContinued) {
    const std::string data = RandomBytes(80000, 12);
    for (bool resume : {true, false}) {
        TMemorySink sink;
        std::string stored;
        sink.Open({"f", 80000, 0}, stored);
        sink.Write(std::string_view(data).substr(0, 30000));
        // Close(false) leaves the first 30000 bytes behind as "f.part", as a broken transfer
        // would.
        sink.Close(false);
        TMemorySource source;
        source.Add({"f", -1, 0}, data);
        TZmodemSender sender(source);
        sender.SetResume(resume);
        TZmodemReceiver receiver(sink);
        RunPair(sender, receiver);
        ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
        ASSERT_TRUE(sender.Finished()) << sender.FailureText();
        // Without resuming, the whole file comes again under a name of its
        // own (its partial file would take the old part's name) and the old
        // part stays.
        EXPECT_TRUE(sink.Files().at(resume ? "f" : "f.1").Data == data);
        // When resumed, the part becomes the finished file and its partial name is gone.
        EXPECT_EQ(sink.Files().count("f.part"), resume ? 0u : 1u);
        // Only bytes sent in this session count: 80000 - 30000 = 50000 when resumed.
        EXPECT_EQ(sender.Figures().FileBytes, resume ? 50000u : 80000u);
        EXPECT_EQ(receiver.Figures().FileBytes, resume ? 50000u : 80000u);
    }
}

}  // namespace

namespace {

// A disk that takes no more (a file size limit stands in for a full disk):
// the receiver stops with the system's reason, cancels the sender, and keeps
// what it wrote under the partial name only.
TEST(ZmodemSink, DiskThatTakesNoMoreKeepsThePartOnDisk) {
    // Declared before the sink, so it is destroyed after it and the folder goes last.
    TScratchFolder dir;
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(100000, 14));
    TDiskSink sink(dir.Path());
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // sink can report.
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 20000;
    setrlimit(RLIMIT_FSIZE, &small);
    RunPair(sender, receiver);
    // Limit and signal belong to the whole process, so both are put back before the checks and
    // before other tests write files.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(receiver.FailureText(), "Cannot write \"f.part\": File too large.");
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/f"));
    // 20000 is no multiple of 1024, so the file ends inside a block: a write that crosses the
    // limit stores what fits, and the next one fails.
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "/f.part"), 20000u);
}

}  // namespace
