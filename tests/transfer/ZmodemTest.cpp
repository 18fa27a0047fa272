/*
 * Tests ZMODEM from the bottom up. Headers and subpackets are first encoded and examined byte by
 * byte, then a sender alone is driven with hand-made answers and clock steps. Last, RunPair joins
 * a sender and a receiver in memory, over clean and faulty links, with full or occupied sinks and
 * with a cancel halfway.
 */
#include <gtest/gtest.h>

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
    const THeader h = PositionHeader(c.Type, c.Pos);
    // Forms 2 and 3 both use CRC-32; form 3 differs only in escaping all control characters.
    const std::string bytes = c.Form == 0   ? HexHeader(h)
                              : c.Form == 1 ? BinaryHeader(h, false, false)
                                            : BinaryHeader(h, true, c.Form == 3);
    // The noise contains a false start, a star and ZDLE followed by x, and then extra stars right
    // before the real header. The reader must give up the first and still accept the second.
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
        std::string bad = bytes;
        // Flipping the lowest bit turns the digit '0' into '1', which the CRC must catch, and 'a'
        // into '`', which is no digit.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        THeaderReader r;
        int n = 0;
        for (char ch : bad) n += r.Feed(static_cast<unsigned char>(ch), got);
        EXPECT_EQ(n, 0) << "byte " << i;
    }
}

// The positions are made of awkward bytes: 0x18, 0x11, 0x13 and 0x10, then the last three with the
// high bit set. 0x0D400D01 travels low byte first as 01 0D 40 0D, which puts a CR right behind
// '@'.
INSTANTIATE_TEST_SUITE_P(Cases, ZmodemHeaders,
                         ::testing::Values(THeaderCase{"hex_rinit", 0, ZRINIT, 0x23000000},
                                           THeaderCase{"hex_rpos", 0, ZRPOS, 123456},
                                           THeaderCase{"bin16_data", 1, ZDATA, 0x18111310},
                                           THeaderCase{"bin32_eof", 2, ZEOF, 0x93919018},
                                           THeaderCase{"bin32_all_escaped", 3, ZDATA, 0x0D400D01}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Subpackets never carry the bytes a line or a modem would take for itself.
TEST(ZmodemEscape, SubpacketsHideFlowAndLinkBytes) {
    // The tail makes sure that a CR follows '@' in the data, the one place where a CR needs
    // escaping without escapeAll.
    const std::string all = AllByteValues() + "@\r@\r";
    for (bool crc32 : {false, true}) {
        for (bool escapeAll : {false, true}) {
            const std::string sp = Subpacket(all, ZCRCE, crc32, escapeAll);
            for (std::size_t i = 0; i < sp.size(); ++i) {
                const auto u = static_cast<unsigned char>(sp[i]);
                if (u == 0x18) {
                    // The loop's own step then passes the second byte too. An escaped 0x11 appears
                    // as 0x18 0x51, so only bytes sent bare are checked below.
                    ++i;  // ZDLE and the byte it escapes
                    continue;
                }
                // Masking with 0x7F covers the forms with the high bit set as well, such as 0x91
                // for 0x11.
                EXPECT_NE(u & 0x7F, 0x10) << i;
                EXPECT_NE(u & 0x7F, 0x11) << i;
                EXPECT_NE(u & 0x7F, 0x13) << i;
                if (escapeAll) {
                    // Zero here means a control character, 0x00 to 0x1F or 0x80 to 0x9F.
                    EXPECT_NE(u & 0x60, 0) << i;
                }
                if (u == 0x0D) {
                    EXPECT_NE(static_cast<unsigned char>(sp[i - 1]) & 0x7F, '@');
                }
            }
        }
    }
}

TEST(ZmodemSender, SilentReceiverEndsWithAMessageAndCancel) {
    TMemorySource source;
    source.Add({"f", -1, 0}, "x");
    TZmodemSender sender(source);
    sender.Start(0);
    // Taking the start now leaves only later output for the last check, which searches for the
    // cancel because repeated start headers may precede it.
    const std::string start = sender.TakeOutput();
    EXPECT_EQ(start.substr(0, 8),
              "rz\r**\x18"
              "B0");
    for (std::uint32_t t = 0; t <= 61000 && !sender.Done(); t += 500) sender.Tick(t);
    EXPECT_EQ(sender.FailureText(), "No answer from the receiver within 60 s.");
    EXPECT_NE(sender.TakeOutput().find(TTransfer::CancelSequence()), std::string::npos);
}

TEST(ZmodemSender, FiveCanFromTheReceiverCancel) {
    TMemorySource source;
    source.Add({"f", -1, 0}, "x");
    TZmodemSender sender(source);
    sender.Start(0);
    // ZRINIT carries flags in the four bytes that hold a position in other headers, so
    // PositionHeader can build it.
    sender.Receive(HexHeader(PositionHeader(ZRINIT, 0x23000000)), 10);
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
    // The second file proves that the batch goes on after a first file of any tested size, 0
    // included.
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
        // Fault counter and protocol state live in the models, so every plan gets a new pair.
        TZmodemSender sender(source);
        TFaultPlan plan;
        ASSERT_EQ(ParseFaultPlan(text, plan), "");
        sender.SetFaults(plan);
        TZmodemReceiver receiver(sink);
        RunPair(sender, receiver);
        ASSERT_TRUE(receiver.Finished()) << text << ": " << receiver.FailureText();
        // Compared inside EXPECT_TRUE so that a failure prints the plan and not 100000 bytes of
        // data.
        EXPECT_TRUE(sink.Files().at("f").Data == data) << text;
        EXPECT_GT(receiver.Figures().RetriedBlocks, 0u) << text;
    }
}

TEST(ZmodemSink, FullDiskFailsWithItsMessageAndCancelsTheSender) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(50000));
    // 10000 is no multiple of 1024, so space can run out inside a subpacket; the test asks only
    // that the part is kept, not how long it is.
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
    // Puts a complete "a" into the sink by the calls a receiver would make: Open, Write, then
    // Close(true). With Refuse set, the sender's "a" must then be skipped without failing the
    // transfer.
    sink.Open({"a", 3, 0}, stored);
    sink.Write("old");
    sink.Close(true);
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    RunPair(sender, receiver);
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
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
        // Cancels once, at the sixth non-empty chunk, with "f" still open, so that a part is left
        // behind.
        if (!s.empty() && ++moved == 6) receiver.Cancel(2000);
    });
    EXPECT_EQ(receiver.FailureText(), "Cancelled by us.");
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    EXPECT_EQ(sink.Files().count("f.part"), 1u);
}

}  // namespace
