/*
 * Runs the XMODEM and YMODEM sender and receiver models against each other in memory, with no
 * serial line. RunPair carries each side's TakeOutput into the other's Receive and moves a
 * simulated clock; tests of timing call Receive and Tick by hand with times of their own. Files
 * come from a TMemorySource and end in a TMemorySink, so contents, names and partial files can be
 * compared after the run. Limits, fault plans and file names are given before Start, and
 * FailureText and Figures are read once the exchange is over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TransferTestSupport.h"
#include "transfer/Crc.h"
#include "transfer/Xmodem.h"

namespace {

// Fills the last block with 0x1A up to a multiple of `block`; an empty or exactly full input comes
// back unchanged. With 129 bytes and block 128, 129 % 128 is 1, so the size becomes 129 + 128 - 1
// = 256.
std::string Padded(const std::string& data, std::size_t block) {
    std::string s = data;
    if (s.size() % block != 0) s.resize(s.size() + block - s.size() % block, '\x1A');
    return s;
}

// ---- Model against model, every kind and the sizes at block edges ----------

struct TSizeCase {
    EXmodemKind Kind;
    std::size_t Size;
};

class XmodemPair : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(XmodemPair, FileArrivesWhole) {
    const auto [kind, size] = GetParam();
    // Size 256 carries each byte value once, so SOH, CAN and the padding byte itself also occur as
    // data. The other sizes take their seed from the size, so a failure repeats with the same
    // bytes.
    const std::string data = size == 256 ? AllByteValues() : RandomBytes(size, size + 7);
    TMemorySource source;
    source.Add({"data file.bin", -1, 1700000000}, data);
    TMemorySink sink;
    TXmodemSender sender(kind, source);
    TXmodemReceiver receiver(kind, sink, "x.bin");
    RunPair(sender, receiver);
    ASSERT_TRUE(sender.Finished()) << sender.FailureText();
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    // YMODEM sends name and time ahead of the data, so the file is found under the sender's name.
    // The other kinds carry neither and use the "x.bin" given to the receiver.
    if (kind == EXmodemKind::Ymodem) {
        const auto& f = sink.Files().at("data file.bin");
        EXPECT_EQ(f.Data, data);
        EXPECT_EQ(f.MTime, 1700000000);
    } else {
        // Plain XMODEM has no size: the last block's padding stays.
        const std::size_t block = kind == EXmodemKind::OneK && size > 128 ? 1024 : 128;
        const auto& got = sink.Files().at("x.bin").Data;
        EXPECT_EQ(got.substr(0, data.size()), data);
        // A bound and no equality, as a 1K sender may end in short blocks: 1025 bytes may arrive
        // as 1024 + 128 = 1152, below the 2048 of Padded.
        EXPECT_LE(got.size(), Padded(data, block).size());
        // Where the data fills its blocks exactly the range is empty, and all_of is then true.
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(data.size()), got.end(),
                                [](char c) { return c == '\x1A'; }));
    }
    // Padding is not counted: the 129-byte case gives 129, though two 128-byte blocks carry it.
    EXPECT_EQ(sender.Figures().FileBytes, data.size());
    EXPECT_EQ(sender.Figures().RetriedBlocks, 0u);
}

std::vector<TSizeCase> SizeCases() {
    std::vector<TSizeCase> cases;
    for (auto kind :
         {EXmodemKind::Checksum, EXmodemKind::Crc, EXmodemKind::OneK, EXmodemKind::Ymodem}) {
        // Sizes on both sides of the 128 and 1024 edges. 300000 bytes need at least 293 blocks
        // even at 1024 each, so the 8-bit block number wraps in every kind.
        for (std::size_t size : {0, 1, 128, 129, 256, 1024, 1025, 300000}) {
            cases.push_back({kind, size});
        }
    }
    return cases;
}

// gtest wants unique names of letters, digits and underscores. The kind's name is cut to six
// characters, and the suffix keeps the 1K and CRC kinds apart after the cut.
INSTANTIATE_TEST_SUITE_P(Sizes, XmodemPair, ::testing::ValuesIn(SizeCases()), [](const auto& info) {
    return std::string(XmodemKindName(info.param.Kind)).substr(0, 6) +
           (info.param.Kind == EXmodemKind::OneK  ? "1k"
            : info.param.Kind == EXmodemKind::Crc ? "crc"
                                                  : "") +
           "_" + std::to_string(info.param.Size);
});

TEST(Ymodem, BatchOfSeveralFilesKeepsNamesAndContents) {
    TMemorySource source;
    source.Add({"one", -1, 0}, "first");
    source.Add({"two words", -1, 1234567}, RandomBytes(5000, 3));
    // A file without data must still be created and counted, here as the last one before the batch
    // ends.
    source.Add({"empty", -1, 0}, "");
    TMemorySink sink;
    TXmodemSender sender(EXmodemKind::Ymodem, source);
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    RunPair(sender, receiver);
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    ASSERT_EQ(sink.Files().size(), 3u);
    EXPECT_EQ(sink.Files().at("one").Data, "first");
    EXPECT_EQ(sink.Files().at("two words").Data, RandomBytes(5000, 3));
    EXPECT_EQ(sink.Files().at("two words").MTime, 1234567);
    EXPECT_EQ(sink.Files().at("empty").Data, "");
    EXPECT_EQ(receiver.Figures().Files, 3u);
}

// ---- Turnaround: answers to the receiver wait kSenderTurnaroundMs -----------

// lrzsz's receivers empty their input right after each answer: what the
// sender sends back (the first block after 'C', the next after ACK, the
// cancel after a second NAK too many) leaves only once the turnaround passed.
TEST(XmodemTurnaround, AnswersWaitTheTurnaroundAndTickReleasesThem) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(300, 4));
    TTransferLimits limits;
    // One retry allowed: the first NAK repeats block 2, the second ends the transfer.
    limits.RetryLimit = 1;
    TXmodemSender sender(EXmodemKind::Crc, source, limits);
    const std::uint32_t t0 = 0xFFFFFFFFu;  // the clock wraps under the hold
    sender.Start(t0);
    std::uint32_t due = 0;
    EXPECT_FALSE(sender.ReleaseDue(due));
    // Feeds one answer byte and checks the whole hold: nothing leaves at once, ReleaseDue gives
    // the time, a Tick one millisecond early releases nothing, and the Tick at that time releases
    // everything. Returns the released bytes.
    const auto answer = [&](char c, std::uint32_t at) {
        sender.Receive(std::string(1, c), at);
        EXPECT_EQ(sender.TakeOutput(), "");
        EXPECT_TRUE(sender.ReleaseDue(due));
        EXPECT_EQ(due, at + kSenderTurnaroundMs);
        sender.Tick(due - 1);
        EXPECT_EQ(sender.TakeOutput(), "");
        sender.Tick(due);
        std::string out = sender.TakeOutput();
        EXPECT_FALSE(sender.ReleaseDue(due));
        return out;
    };
    const std::string first = answer('C', t0);
    // 133 bytes are SOH, the block number and its complement, 128 data bytes and a two-byte CRC.
    ASSERT_EQ(first.size(), 133u);
    EXPECT_EQ(first[1], '\x01');
    // 0x06 is ACK. The time t0 + 100 has wrapped to 99, so the sender must compare times by
    // difference and not by size.
    const std::string second = answer('\x06', t0 + 100);
    ASSERT_EQ(second.size(), 133u);
    EXPECT_EQ(second[1], '\x02');
    EXPECT_EQ(answer('\x15', t0 + 200), second);  // NAK: the same block again
    // The next NAK is one too many: the cancel waits the turnaround too.
    EXPECT_EQ(answer('\x15', t0 + 300), TTransfer::CancelSequence());
    EXPECT_EQ(sender.FailureText(), "Failed after 1 retries at block 2: NAK.");
    // A time-out answers nothing: no hold.
    TXmodemSender quiet(EXmodemKind::Crc, source);
    quiet.Start(0);
    quiet.Tick(61000);
    EXPECT_EQ(quiet.TakeOutput(), TTransfer::CancelSequence());
}

// ---- Faults on the way: the transfer recovers or says why it stopped ---------

struct TFaultCase {
    const char* Name;
    EXmodemKind Kind;
    const char* Plan;
};

class XmodemFaults : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(XmodemFaults, TransferRecoversAndCountsRetries) {
    const auto& c = GetParam();
    const std::string data = RandomBytes(40000, 9);
    TMemorySource source;
    source.Add({"f", -1, 0}, data);
    TMemorySink sink;
    TXmodemSender sender(c.Kind, source);
    TFaultPlan plan;
    // An empty answer means the plan was read. The test stops otherwise, since the checks on
    // retries rest on the plan.
    ASSERT_EQ(ParseFaultPlan(c.Plan, plan), "");
    sender.SetFaults(plan);
    TXmodemReceiver receiver(c.Kind, sink, "f");
    RunPair(sender, receiver);
    ASSERT_TRUE(sender.Finished()) << sender.FailureText();
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    // 40000 bytes leave the last 128-byte block half full, so the kinds without a size store 64
    // padding bytes more; only the front is compared.
    EXPECT_EQ(sink.Files().at("f").Data.substr(0, data.size()), data);
    // Without this the test would also pass if the plan had spoilt nothing.
    EXPECT_GT(sender.Figures().RetriedBlocks, 0u);
    EXPECT_GT(receiver.Figures().RetriedBlocks, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, XmodemFaults,
    ::testing::Values(TFaultCase{"drop_sum", EXmodemKind::Checksum, "drop:7"},
                      TFaultCase{"corrupt_crc", EXmodemKind::Crc, "corrupt:5"},
                      TFaultCase{"both_1k", EXmodemKind::OneK, "drop:4,corrupt:3"},
                      TFaultCase{"delay_y", EXmodemKind::Ymodem, "delay:300,corrupt:6"},
                      TFaultCase{"drop_y", EXmodemKind::Ymodem, "drop:2"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(XmodemFaults, EveryBlockLostFailsWithTheBlockAndReason) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(1000));
    TMemorySink sink;
    TTransferLimits limits;
    limits.RetryLimit = 3;
    TXmodemSender sender(EXmodemKind::Crc, source, limits);
    TXmodemReceiver receiver(EXmodemKind::Crc, sink, "f", limits);
    int blocks = 0;
    // Block 1 goes through, then every block is spoilt.
    RunPair(sender, receiver, [&](std::string& s) {
        // Only chunks that begin with SOH count as blocks. Index 10 is the eighth data byte, after
        // three header bytes, so number and complement stay valid and the CRC alone finds the
        // change.
        if (!s.empty() && s[0] == '\x01' && ++blocks > 1) s[10] = static_cast<char>(s[10] ^ 1);
    });
    EXPECT_TRUE(sender.Failed());
    EXPECT_EQ(receiver.FailureText(), "Failed after 3 retries at block 2: bad CRC.");
    // The receiver's cancel reached the sender.
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    // What came is kept as a partial file.
    EXPECT_EQ(sink.Files().count("f.part"), 1u);
    // Block 1 only: the bytes of a block that fails its CRC never reach the sink.
    EXPECT_EQ(sink.Files().at("f.part").Data.size(), 128u);
}

TEST(XmodemFaults, SilentReceiverEndsTheSenderWithAMessage) {
    TMemorySource source;
    source.Add({"f", -1, 0}, "abc");
    TXmodemSender sender(EXmodemKind::Crc, source);
    sender.Start(0);
    for (std::uint32_t t = 0; t <= 61000 && !sender.Done(); t += 500) sender.Tick(t);
    EXPECT_EQ(sender.FailureText(), "No answer from the receiver within 60 s.");
    // Nothing but the cancel is waiting: the sender sends no block before the receiver has asked
    // for one.
    EXPECT_EQ(sender.TakeOutput(), TTransfer::CancelSequence());
}

TEST(XmodemFaults, ReceiverAsksForCrcThreeTimesThenForTheSum) {
    TMemorySink sink;
    TXmodemReceiver receiver(EXmodemKind::Crc, sink, "f");
    // The clock wraps at 32 bits in the middle of the wait.
    std::uint32_t t = 0xFFFFF000u;
    receiver.Start(t);
    std::string asked = receiver.TakeOutput();
    // Start asks once and each of the four ticks asks once more: three 'C', then two NAK (0x15),
    // which ask for the plain checksum. The start lies 4096 ms before the wrap, so the second tick
    // is already past it.
    for (int i = 0; i < 4; ++i) {
        t += 3000;
        receiver.Tick(t);
        asked += receiver.TakeOutput();
    }
    EXPECT_EQ(asked, "CCC\x15\x15");
    // Twelve seconds have gone; up to twenty more ticks reach 72 s, past the 60 s limit.
    for (int i = 0; i < 20 && !receiver.Done(); ++i) receiver.Tick(t += 3000);
    EXPECT_EQ(receiver.FailureText(), "No answer from the sender within 60 s.");
}

TEST(XmodemCancel, OurCancelReachesTheFarEndAndKeepsThePart) {
    TMemorySource source;
    source.Add({"big", -1, 0}, RandomBytes(100000));
    TMemorySink sink;
    TXmodemSender sender(EXmodemKind::Ymodem, source);
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    int moved = 0;
    RunPair(sender, receiver, [&](std::string& s) {
        // The hook changes no byte here. It counts the sender's non-empty chunks and cancels once,
        // at the twentieth, while the file is still under way.
        if (!s.empty() && ++moved == 20) receiver.Cancel(5000);
    });
    EXPECT_EQ(receiver.FailureText(), "Cancelled by us.");
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    ASSERT_EQ(sink.Files().count("big.part"), 1u);
    EXPECT_FALSE(sink.Files().at("big.part").Complete);
}

TEST(XmodemSink, FullDiskStopsWithItsMessageAndCancelsTheSender) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(10000));
    TMemorySink sink(4096);
    TXmodemSender sender(EXmodemKind::Ymodem, source);
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    RunPair(sender, receiver);
    EXPECT_EQ(receiver.FailureText(), "No space left on device.");
    EXPECT_EQ(sender.FailureText(), "Cancelled by the far end.");
    // What fitted is kept: 4096 of the 10000 bytes, under the partial name.
    EXPECT_EQ(sink.Files().at("f.part").Data.size(), 4096u);
}

TEST(XmodemSink, YmodemNamesWithPathsAreStoredInTheFolderOnly) {
    TMemorySource source;
    source.Add({"../../etc/passwd", -1, 0}, "x");
    source.Add({"/abs/name", -1, 0}, "y");
    TMemorySink sink;
    TXmodemSender sender(EXmodemKind::Ymodem, source);
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    RunPair(sender, receiver);
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    // Just the last part of each path is used as the name.
    EXPECT_EQ(sink.Files().at("passwd").Data, "x");
    EXPECT_EQ(sink.Files().at("name").Data, "y");
}

TEST(XmodemSink, YmodemNameOfDotsIsRefusedWithItsReason) {
    TMemorySource source;
    source.Add({"a/..", -1, 0}, "x");
    TMemorySink sink;
    TXmodemSender sender(EXmodemKind::Ymodem, source);
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    RunPair(sender, receiver);
    EXPECT_EQ(receiver.FailureText(),
              "Refused the file name \"a/..\": it names no file in the folder.");
    // The name is refused before anything is opened, so not even a partial file appears.
    EXPECT_TRUE(sink.Files().empty());
}

// The same stream split into any chunks gives the same answers.
TEST(XmodemSplit, ReceiverAnswersDoNotDependOnChunks) {
    TMemorySource source;
    source.Add({"f", -1, 0}, RandomBytes(3000, 5));
    TMemorySink sink1;
    TXmodemSender sender(EXmodemKind::Ymodem, source);
    TXmodemReceiver whole(EXmodemKind::Ymodem, sink1);
    std::string stream;
    // The hook only records the sender's bytes, for replay below without a sender.
    RunPair(sender, whole, [&](std::string& s) { stream += s; });
    ASSERT_TRUE(whole.Finished());
    // 1029 is a whole 1K block (3 + 1024 + 2); 130 is three short of a 133-byte block, so the cuts
    // wander through the blocks.
    for (std::size_t step : {1, 3, 130, 1029}) {
        TMemorySink sink2;
        TXmodemReceiver split(EXmodemKind::Ymodem, sink2);
        split.Start(1000);
        for (std::size_t i = 0; i < stream.size(); i += step) {
            // The time stands still and Tick is not called, so no time-out can add to the answers.
            split.Receive(std::string_view(stream).substr(i, step), 1000);
        }
        EXPECT_TRUE(split.Finished()) << step;
        EXPECT_EQ(sink2.Files().at("f").Data, sink1.Files().at("f").Data) << step;
    }
}

}  // namespace

namespace {

// A sender that stops in the middle of a block: the receiver asks again,
// gives up with the block and the reason, and keeps what it had.
TEST(XmodemFaults, SenderStalledMidBlockFailsWithAMessageAndKeepsThePart) {
    TMemorySink sink;
    TXmodemReceiver receiver(EXmodemKind::Crc, sink, "f");
    receiver.Start(0);
    // Builds a block by hand. The CRC covers the data alone, without the three header bytes, and
    // goes out high byte first.
    auto block = [](std::uint8_t n, const std::string& data) {
        std::string b = {'\x01', static_cast<char>(n), static_cast<char>(255 - n)};
        b += data;
        const std::uint16_t crc = Crc16Xmodem(data);
        b += static_cast<char>(crc >> 8);
        b += static_cast<char>(crc & 0xFF);
        return b;
    };
    const std::string first = RandomBytes(128, 5);
    // Block 1 is whole; of block 2 only 60 of its 133 bytes arrive.
    receiver.Receive(block(1, first) + block(2, RandomBytes(128, 6)).substr(0, 60), 100);
    std::vector<std::string> reasons;
    for (std::uint32_t t = 200; t < 300000 && !receiver.Done(); t += 250) {
        receiver.Tick(t);
        for (const auto& e : receiver.TakeEvents()) {
            if (e.Kind == ETransferEvent::Retry) reasons.push_back(e.Text);
        }
    }
    EXPECT_EQ(receiver.FailureText(), "Failed after 10 retries at block 2: no block.");
    ASSERT_FALSE(reasons.empty());
    // The first retry names the cut block. Later ones wait for a block that never starts, which is
    // why the final message says "no block".
    EXPECT_EQ(reasons[0], "block cut short");
    EXPECT_EQ(sink.Files().at("f.part").Data, first);
}

}  // namespace
