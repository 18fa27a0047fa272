// The transfer models against real peers on pseudo-terminal pairs: lrzsz
// (sx/rx, sb/rb, sz/rz) and Python's xmodem package, both directions, files
// at the block edges, all byte values, a name with spaces, and a relay that
// drops and changes bytes on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PtyPeer.h"
#include "TransferTestSupport.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

namespace fs = std::filesystem;

// A fixed time in the past, given to every file WriteFile makes. A stored copy that merely got the
// time of its arrival fails the st_mtime checks.
constexpr std::int64_t kMTime = 1500000000;

enum class EProto { XSum, XCrc, X1k, Ymodem, Zmodem };

const char* ProtoName(EProto p) {
    switch (p) {
        case EProto::XSum:
            return "xsum";
        case EProto::XCrc:
            return "xcrc";
        case EProto::X1k:
            return "x1k";
        case EProto::Ymodem:
            return "ymodem";
        case EProto::Zmodem:
            return "zmodem";
    }
    return "?";
}

// The Zmodem case only completes the switch: MakeSender and MakeReceiver deal with Zmodem before
// they call this.
EXmodemKind KindOf(EProto p) {
    switch (p) {
        case EProto::XSum:
            return EXmodemKind::Checksum;
        case EProto::XCrc:
            return EXmodemKind::Crc;
        case EProto::X1k:
            return EXmodemKind::OneK;
        case EProto::Ymodem:
        case EProto::Zmodem:
            return EXmodemKind::Ymodem;
    }
    return EXmodemKind::Crc;
}

// True for the protocols that carry a file's name, size and time. The tests then expect the
// sender's name, the exact length and the modification time; for the others they look for "x.bin"
// and allow padding.
bool Batch(EProto p) {
    return p == EProto::Ymodem || p == EProto::Zmodem;
}

std::unique_ptr<TTransfer> MakeSender(EProto p, TTransferSource& source) {
    if (p == EProto::Zmodem) return std::make_unique<TZmodemSender>(source);
    return std::make_unique<TXmodemSender>(KindOf(p), source);
}

// XMODEM sends no file name, so the receiver is told to store under "x.bin". A YMODEM receiver
// gets the same argument, but the tests look for its file under the name the sender gave.
std::unique_ptr<TTransfer> MakeReceiver(EProto p, TTransferSink& sink) {
    if (p == EProto::Zmodem) return std::make_unique<TZmodemReceiver>(sink);
    return std::make_unique<TXmodemReceiver>(KindOf(p), sink, "x.bin");
}

// The lrzsz program that receives what we send into the current folder.
std::vector<std::string> PeerReceiver(EProto p) {
    switch (p) {
        case EProto::XSum:
            return {"rx", "-q", "-b", "x.bin"};
        case EProto::XCrc:
        case EProto::X1k:
            // One command serves both kinds: -c asks for the CRC, and the size of a block is the
            // sender's choice, marked in the block's first byte.
            return {"rx", "-q", "-b", "-c", "x.bin"};
        case EProto::Ymodem:
            return {"rb", "-q", "-b"};
        case EProto::Zmodem:
            return {"rz", "-q", "-b"};
    }
    return {};
}

// The lrzsz program that sends file `name` to us.
std::vector<std::string> PeerSender(EProto p, const std::string& name) {
    switch (p) {
        case EProto::XSum:
        case EProto::XCrc:
            // The receiver's opening byte decides between checksum and CRC, so sx is started the
            // same way for both. Only the longer blocks need a flag of their own, -k.
            return {"sx", "-q", "-b", name};
        case EProto::X1k:
            return {"sx", "-q", "-b", "-k", name};
        case EProto::Ymodem:
            return {"sb", "-q", "-b", name};
        case EProto::Zmodem:
            return {"sz", "-q", "-b", name};
    }
    return {};
}

// A file that cannot be opened reads as an empty text, just like an empty file. For the batch
// protocols LrzszPeer also calls stat on the stored file, which tells the two apart.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& data) {
    // The unnamed stream is closed at the end of this statement, so the data is written out before
    // utime sets the time. A stream still open could write later and move the time to now.
    std::ofstream(path, std::ios::binary) << data;
    utimbuf t{kMTime, kMTime};
    utime(path.c_str(), &t);
}

// What arrived is the file, with at most the last block's padding after it
// (XMODEM carries no size).
void ExpectSameFile(const std::string& got, const std::string& want, bool exact) {
    if (exact) {
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        return;
    }
    // Stops the helper when the file is too short; the subtraction below would otherwise wrap
    // around and the iterator range would start past the end.
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
    // Padding fills up the last block only: one byte in a 128-byte block leaves 127 bytes of it,
    // 1025 bytes in 1024-byte blocks leave 1023.
    EXPECT_LT(got.size() - want.size(), 1024u);
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(want.size()), got.end(),
                            [](char c) { return c == '\x1A'; }));
}

// The sender's last answer (the ACK of EOT or of the closing block 0) may be
// lost when the lrzsz receiver exits right after writing it: the peer's
// success and every byte acknowledged before stand for it then.
bool SentAll(const TPeerRun& run, const TTransfer& model, std::uint64_t size) {
    // The byte count matters here: a peer that exits with 0 before all data was acknowledged does
    // not count as success.
    return run.Finished ||
           (run.Failure.empty() && run.PeerStatus == 0 && model.Figures().FileBytes == size);
}

std::string Describe(const TPeerRun& run) {
    std::string s = "failure: " + run.Failure + "; peer status " + std::to_string(run.PeerStatus) +
                    "; peer said: " + run.PeerLog.substr(0, 600);
    // Only the first five retries are written out, which keeps the message readable when a faulty
    // line causes many of them.
    int retries = 0;
    for (const auto& e : run.Events) {
        if (e.Kind == ETransferEvent::Retry && ++retries <= 5) {
            s += "\n retry at " + std::to_string(e.Block) + ": " + e.Text;
        }
    }
    return s;
}

// One transfer with an lrzsz program. The tests take nonzero CorruptEvery or DropEvery as a faulty
// line and then demand retries.
struct TPeerCase {
    EProto Proto;
    bool WeSend;
    std::size_t Size;  // 256: all byte values once
    const char* Name;  // file name
    TRelayFaults Faults{};
};

// GoogleTest wants test names that are unique and free of spaces, so the file name itself is left
// out and only marked. Sending 3000 bytes as "name with spaces.txt" by YMODEM gives
// "ymodem_send_3000_spaces".
std::string CaseName(const TPeerCase& c) {
    std::string n = std::string(ProtoName(c.Proto)) + (c.WeSend ? "_send_" : "_receive_") +
                    std::to_string(c.Size);
    if (std::string(c.Name).find(' ') != std::string::npos) n += "_spaces";
    if (c.Faults.CorruptEvery || c.Faults.DropEvery) n += "_faults";
    return n;
}

class LrzszPeer : public ::testing::TestWithParam<TPeerCase> {};

TEST_P(LrzszPeer, FileArrivesIdentical) {
    const auto& c = GetParam();
    const std::string data = c.Size == 256 ? AllByteValues() : RandomBytes(c.Size, 77);
    // Separate folders keep the original and the copy apart although both may have the same name.
    // The peer works in `theirs`, which is why its commands use bare file names.
    TScratchFolder ours, theirs;
    if (c.WeSend) {
        WriteFile(ours.Path() + "/" + c.Name, data);
        TDiskSource source({ours.Path() + "/" + c.Name});
        auto model = MakeSender(c.Proto, source);
        const TPeerRun run = RunWithPeer(*model, PeerReceiver(c.Proto), theirs.Path(), c.Faults);
        ASSERT_TRUE(SentAll(run, *model, data.size())) << Describe(run);
        EXPECT_EQ(run.PeerStatus, 0) << Describe(run);
        // Batch protocols bring the name along; for XMODEM the receiver was told "x.bin" on its
        // command line.
        const std::string stored = Batch(c.Proto) ? c.Name : "x.bin";
        ExpectSameFile(ReadAll(theirs.Path() + "/" + stored), data, Batch(c.Proto));
        if (Batch(c.Proto)) {
            struct stat st {};
            ASSERT_EQ(stat((theirs.Path() + "/" + stored).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, kMTime);
        }
        // Without a retry the faults would have hit nothing, and the case would prove no more than
        // the one on a faultless line.
        if (c.Faults.CorruptEvery || c.Faults.DropEvery) {
            EXPECT_GT(model->Figures().RetriedBlocks, 0u);
        }
    } else {
        WriteFile(theirs.Path() + "/" + c.Name, data);
        TDiskSink sink(ours.Path());
        auto model = MakeReceiver(c.Proto, sink);
        const TPeerRun run =
            RunWithPeer(*model, PeerSender(c.Proto, c.Name), theirs.Path(), c.Faults);
        // Our own end must report success here. The allowance of SentAll is for the sender, which
        // can lose the receiver's last answer; now we are the one who gives it.
        ASSERT_TRUE(run.Finished) << Describe(run);
        EXPECT_EQ(run.PeerStatus, 0) << Describe(run);
        const std::string stored = Batch(c.Proto) ? c.Name : "x.bin";
        ExpectSameFile(ReadAll(ours.Path() + "/" + stored), data, Batch(c.Proto));
        // A file that arrived whole has its final name, and nothing may be left under the one for
        // partial files.
        EXPECT_FALSE(fs::exists(ours.Path() + "/" + stored + ".part"));
        if (Batch(c.Proto)) {
            struct stat st {};
            ASSERT_EQ(stat((ours.Path() + "/" + stored).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, kMTime);
        }
        if (c.Faults.CorruptEvery || c.Faults.DropEvery) {
            EXPECT_GT(model->Figures().RetriedBlocks, 0u);
        }
    }
}

std::vector<TPeerCase> PeerCases() {
    std::vector<TPeerCase> cases;
    // The large files: 256 KiB in 128-byte blocks, 1 MiB in 1024-byte ones
    // (sending, each block waits the sender's turnaround of 2 ms).
    const std::size_t mib = 1 << 20;
    // Relay faults in the data's direction: a changed byte every 7000, a
    // lost one every 15011 (the answers are left alone).
    auto faults = [](bool weSend) {
        TRelayFaults f;
        f.CorruptEvery = 7000;
        f.DropEvery = 15011;
        // The faults belong on the side the data flows: towards the peer when we send, from it
        // when we receive.
        f.ToPeer = weSend;
        return f;
    };
    for (bool weSend : {true, false}) {
        // These sizes lie around the 128-byte block: a nearly empty one, exactly one, and one byte
        // more, which needs a second block with 127 bytes of padding. 256 selects the data with
        // all byte values.
        for (std::size_t size :
             {std::size_t{1}, std::size_t{128}, std::size_t{129}, std::size_t{256}}) {
            cases.push_back({EProto::XSum, weSend, size, "x.bin"});
        }
        cases.push_back({EProto::XCrc, weSend, 1, "x.bin"});
        cases.push_back({EProto::XCrc, weSend, 256, "x.bin"});
        cases.push_back({EProto::XCrc, weSend, mib / 4, "x.bin"});
        // 20000 bytes are enough for the line to change a byte at least twice and lose one at
        // least once.
        cases.push_back({EProto::XCrc, weSend, 20000, "x.bin", faults(weSend)});
        // The same edges for 1024-byte blocks, and the large file.
        for (std::size_t size : {std::size_t{1}, std::size_t{1024}, std::size_t{1025}, mib}) {
            cases.push_back({EProto::X1k, weSend, size, "x.bin"});
        }
        // The empty file appears only with the batch protocols, which announce a size and so can
        // tell it from a block of padding.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024},
                                 std::size_t{1025}, std::size_t{256}, mib}) {
            cases.push_back({EProto::Ymodem, weSend, size, "plain.bin"});
        }
        cases.push_back({EProto::Ymodem, weSend, 3000, "name with spaces.txt"});
        cases.push_back({EProto::Ymodem, weSend, 40000, "f.bin", faults(weSend)});
    }
    // ZMODEM both ways.
    TRelayFaults zfaults = faults(true);
    // Faults are rarer than for the other protocols, and the file is larger to match: 300000 bytes
    // meet about five changed bytes and at least two lost ones.
    zfaults.CorruptEvery = 60000;
    zfaults.DropEvery = 100003;
    for (bool weSend : {true, false}) {
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024},
                                 std::size_t{1025}, std::size_t{256}, mib}) {
            cases.push_back({EProto::Zmodem, weSend, size, "plain.bin"});
        }
        cases.push_back({EProto::Zmodem, weSend, 3000, "name with spaces.txt"});
        // The copy was made for sending, so the direction has to be set before push_back copies
        // the faults into the case.
        zfaults.ToPeer = weSend;
        cases.push_back({EProto::Zmodem, weSend, 300000, "f.bin", zfaults});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, LrzszPeer, ::testing::ValuesIn(PeerCases()),
                         [](const auto& info) { return CaseName(info.param); });

// YMODEM batches: several files in one run, both ways.
TEST(LrzszBatch, YmodemSeveralFilesBothWays) {
    TScratchFolder ours, theirs;
    // A short text, a name with a space whose data spans several blocks, and an empty file in last
    // place, directly before the end of the batch.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "alpha"}, {"b c.bin", RandomBytes(5000, 2)}, {"empty", ""}};
    std::vector<std::string> paths;
    for (const auto& [name, data] : files) {
        WriteFile(ours.Path() + "/" + name, data);
        paths.push_back(ours.Path() + "/" + name);
    }
    {
        TDiskSource source(paths);
        TXmodemSender sender(EXmodemKind::Ymodem, source);
        const TPeerRun run = RunWithPeer(sender, {"rb", "-q", "-b"}, theirs.Path());
        // As in SentAll, the peer's success may stand for a lost last answer. No byte count is
        // checked here, since the comparisons below look at every file's content.
        ASSERT_TRUE(run.Finished || (run.Failure.empty() && run.PeerStatus == 0)) << Describe(run);
        for (const auto& [name, data] : files) {
            EXPECT_EQ(ReadAll(theirs.Path() + "/" + name), data) << name;
        }
    }
    // The way back sends the copies rb just stored, so it builds on the first half. A third folder
    // makes sure that the files compared below are the ones received and not the originals.
    TScratchFolder back;
    TDiskSink sink(back.Path());
    // No name is given: each file is stored under the name in its own block 0.
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    const TPeerRun run =
        RunWithPeer(receiver, {"sb", "-q", "-b", "a.txt", "b c.bin", "empty"}, theirs.Path());
    ASSERT_TRUE(run.Finished) << Describe(run);
    for (const auto& [name, data] : files) {
        EXPECT_EQ(ReadAll(back.Path() + "/" + name), data) << name;
    }
    // The empty file counts as well; the closing block 0, which names no file, does not.
    EXPECT_EQ(receiver.Figures().Files, 3u);
}

// Our cancel stops the peer; the peer's cancel stops us with its message.
// A driver wrapper that cancels the wrapped sender once twenty blocks are through.
class TCutter : public TTransfer {
  public:
    explicit TCutter(TTransfer& inner) : FInner(inner) {}
    // The wrapped sender is started first. Whatever it puts out here is passed on by the next
    // Step, on a tick or on received bytes.
    void Start(std::uint32_t now) override {
        FInner.Start(now);
        Begin(now);
    }

  protected:
    void OnReceive(std::string_view b, std::uint32_t now) override {
        FInner.Receive(b, now);
        Step(now);
    }
    void OnTick(std::uint32_t now) override {
        FInner.Tick(now);
        Step(now);
    }

  private:
    // The order matters: Cancel comes before TakeOutput so that its bytes are among those sent,
    // and Fail comes last so that they are handed over before the wrapper ends. Fail takes over
    // the inner text, which is how "Cancelled by us." gets into the run's result.
    void Step(std::uint32_t now) {
        if (FInner.Figures().Blocks >= 20) FInner.Cancel(now);
        Send(FInner.TakeOutput());
        if (FInner.Done()) Fail(FInner.FailureText(), false, now);
    }
    // Not owned: the wrapped sender has to outlive the wrapper, so the test declares it first.
    TTransfer& FInner;
};

TEST(LrzszCancel, OurCancelEndsThePeer) {
    TScratchFolder ours, theirs;
    // 1 MiB makes 1024 blocks of 1024 bytes, so the cancel after twenty falls well inside the
    // file.
    WriteFile(ours.Path() + "/big", RandomBytes(1 << 20, 5));
    TDiskSource source({ours.Path() + "/big"});
    TXmodemSender second(EXmodemKind::Ymodem, source);
    TCutter cutter(second);
    const TPeerRun cut =
        RunWithPeer(cutter, {"rb", "-q", "-b"}, theirs.Path(), {}, std::chrono::seconds(60));
    EXPECT_EQ(cut.Failure, "Cancelled by us.");
    // rb did not report success (it ended cancelled, or was still waiting).
    EXPECT_NE(cut.PeerStatus, 0);
}

TEST(LrzszCancel, PeerThatGivesUpEndsUsWithItsMessage) {
    // rb asked to refuse an existing file cancels the batch.
    TScratchFolder ours, theirs;
    // Same name but different content on the two sides, so the last check shows that rb left its
    // own file alone.
    WriteFile(ours.Path() + "/dup", "new");
    WriteFile(theirs.Path() + "/dup", "old");
    TDiskSource source({ours.Path() + "/dup"});
    TXmodemSender sender(EXmodemKind::Ymodem, source);
    const TPeerRun run = RunWithPeer(sender, {"rb", "-q", "-b", "-p"}, theirs.Path());
    EXPECT_FALSE(run.Finished);
    EXPECT_EQ(run.Failure, "Cancelled by the far end.");
    EXPECT_EQ(ReadAll(theirs.Path() + "/dup"), "old");
}

// ---- ZMODEM with lrzsz: flow control, lossy lines both ways, resuming ------

struct TZCase {
    const char* Name;
    bool WeSend;
    std::size_t Size;
    // 0 leaves out sz's -w option.
    std::uint32_t Window = 0;  // our sender's window, or sz -w
    std::uint16_t Buffer = 0;  // our receiver's buffer size in ZRINIT
    TRelayFaults Faults{};
    std::uint32_t RetryLimit = 10;
    // "" : the file arrives identical; else the failures allowed (ours, "|"-separated).
    const char* Fails = "";
    // A nonzero value also turns resuming on at both ends: SetResume and -r for rz when we send,
    // the .part file and -r for sz when we receive.
    std::size_t Kept = 0;  // bytes of a partial file there from before (resuming)
};

class LrzszZmodem : public ::testing::TestWithParam<TZCase> {};

TEST_P(LrzszZmodem, FileIdenticalOrTheRightMessage) {
    const auto& c = GetParam();
    const std::string data = RandomBytes(c.Size, 91);
    const std::string name = "z.bin";
    TScratchFolder ours, theirs;
    TTransferLimits limits;
    limits.RetryLimit = c.RetryLimit;
    limits.BlockTimeoutMs = 2000;  // lost answers are found out sooner
    TPeerRun run;
    // Sender and receiver live only inside their branch, so the figures and the content are copied
    // out for the checks that both directions share.
    std::uint64_t moved = 0;
    std::string got, notes;
    if (c.WeSend) {
        WriteFile(ours.Path() + "/" + name, data);
        // rz continues a file that has the plain name, while our own sink looks for the .part
        // name, as the other branch sets it up. The kept bytes are a true beginning of the data,
        // so the joined file must equal the whole.
        if (c.Kept != 0) WriteFile(theirs.Path() + "/" + name, data.substr(0, c.Kept));
        TDiskSource source({ours.Path() + "/" + name});
        TZmodemSender sender(source, limits);
        // Window and resuming are set before RunWithPeer, which drives the transfer from its
        // start.
        sender.SetWindow(c.Window);
        sender.SetResume(c.Kept != 0);
        // rz waits 2 s (not 10) before it asks again after a lost answer.
        std::vector<std::string> argv = {"rz", "-q", "-b", "-t", "20"};
        if (c.Kept != 0) argv.push_back("-r");
        run = RunWithPeer(sender, argv, theirs.Path(), c.Faults);
        moved = sender.Figures().FileBytes;
        got = ReadAll(theirs.Path() + "/" + name);
    } else {
        WriteFile(theirs.Path() + "/" + name, data);
        if (c.Kept != 0) WriteFile(ours.Path() + "/" + name + ".part", data.substr(0, c.Kept));
        TDiskSink sink(ours.Path());
        TZmodemReceiver receiver(sink, limits);
        receiver.SetBufferSize(c.Buffer);
        std::vector<std::string> argv = {"sz", "-q", "-b"};
        if (c.Window != 0) argv.insert(argv.end(), {"-w", std::to_string(c.Window)});
        if (c.Kept != 0) argv.push_back("-r");
        argv.push_back(name);
        run = RunWithPeer(receiver, argv, theirs.Path(), c.Faults);
        moved = receiver.Figures().FileBytes;
        got = ReadAll(ours.Path() + "/" + name);
        // Looked at only when we receive, because the .part name is our sink's way of marking an
        // incomplete file.
        if (std::string(c.Fails).empty()) {
            EXPECT_FALSE(fs::exists(ours.Path() + "/" + name + ".part"));
        } else {
            // What came is kept under a name that says so.
            EXPECT_TRUE(fs::exists(ours.Path() + "/" + name + ".part"));
            EXPECT_FALSE(fs::exists(ours.Path() + "/" + name));
        }
    }
    for (const auto& e : run.Events) {
        if (e.Kind == ETransferEvent::Note) notes += e.Text;
    }
    if (std::string(c.Fails).empty()) {
        ASSERT_TRUE(run.Finished) << Describe(run);
        EXPECT_EQ(run.PeerStatus, 0) << Describe(run);
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
        // rz resumes at a whole kilobyte at or below what it has.
        EXPECT_LE(moved, data.size() - c.Kept + (c.WeSend ? 1024 : 0));
        // With 70000 of 200000 bytes kept, 130000 are missing. rz goes back to 68 whole kilobytes,
        // 69632, so we send 130368, within the limit of 131024; our receiver continues at exactly
        // 70000. The upper limit also means that data sent again after a fault must not swell the
        // figure.
        EXPECT_GE(moved, data.size() - c.Kept);
        if (c.Kept != 0 && !c.WeSend) {
            EXPECT_NE(notes.find("Resuming"), std::string::npos) << notes;
        }
    } else {
        EXPECT_FALSE(run.Finished);
        EXPECT_NE(run.PeerStatus, 0);
        // Bars around both texts make the search match whole messages only. An empty failure text
        // becomes "||", which does not occur in the list, so it is refused too.
        const std::string allowed = std::string("|") + c.Fails + "|";
        EXPECT_NE(allowed.find("|" + run.Failure + "|"), std::string::npos) << Describe(run);
    }
}

std::vector<TZCase> ZmodemCases() {
    std::vector<TZCase> cases;
    const std::size_t size = 200000;
    // Window and buffer are small against the 200000 bytes: 8192 goes into them more than 24 times
    // and 4096 more than 48 times, so the sender has to wait for answers again and again.
    cases.push_back({"send_window_8192", true, size, 8192});
    cases.push_back({"receive_sz_window_8192", false, size, 8192});
    cases.push_back({"receive_buffer_4096", false, size, 0, 4096});
    // Data and answers both spoilt: answers lost or changed now and then.
    TRelayFaults both;
    both.CorruptEvery = 45000;
    both.DropEvery = 70001;
    both.BackSkip = 40;
    both.BackCorruptEvery = 23;
    for (bool weSend : {true, false}) {
        // Direction and limit are set anew in each round; push_back copies the faults, so the case
        // already listed keeps its own.
        both.ToPeer = weSend;
        // A few answers lost, each costing a time-out (2 s; sz waits 10 s).
        both.BackMax = weSend ? 3 : 2;
        cases.push_back({weSend ? "send_faults_both_ways" : "receive_faults_both_ways", weSend,
                         size, 0, 0, both});
    }
    // A line that spoils every subpacket: the transfer ends and says why.
    TRelayFaults heavy;
    // A changed byte every 300 hits every subpacket of at least that length, and a repeat fares no
    // better.
    heavy.CorruptEvery = 300;
    heavy.Skip = 400;
    heavy.ToPeer = true;
    // rz may give up first; when its cancel is lost with it, our own
    // time-out ends the run.
    heavy.AfterPeerMs = 15000;
    // Three ends are possible, depending on who gives up first: our retries run out on refused
    // data, rz's cancel reaches us, or that cancel is lost and we wait in vain after sending all
    // 200000 bytes. The limit of 3 retries keeps the run short.
    cases.push_back({"send_every_subpacket_spoilt", true, size, 0, 0, heavy, 3,
                     "Failed after 3 retries at offset 0: data refused.|Cancelled by the far "
                     "end.|Failed after 3 retries at offset 200000: no answer."});
    // The same line turned round. Now our receiver sees the bad data itself, so only one message
    // is allowed.
    heavy.ToPeer = false;
    heavy.AfterPeerMs = 1000;
    cases.push_back({"receive_every_subpacket_spoilt", false, size, 0, 0, heavy, 3,
                     "Failed after 3 retries at offset 0: bad subpacket."});
    // Crash recovery: the part there from before is kept, the rest comes.
    cases.push_back({"send_resume", true, size, 0, 0, {}, 10, "", 70000});
    // The values before 70000 are the defaults, written out because the fields are filled in order
    // and Kept is the last. 70000 is no multiple of 1024, so the rounding of the resume point is
    // tested when we send.
    cases.push_back({"receive_resume", false, size, 0, 0, {}, 10, "", 70000});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, LrzszZmodem, ::testing::ValuesIn(ZmodemCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A receiver that protects its files skips the one it has; the batch goes on.
TEST(LrzszZmodemSkip, FileTheReceiverHasIsSkipped) {
    TScratchFolder ours, theirs;
    WriteFile(ours.Path() + "/a", "new");
    WriteFile(ours.Path() + "/b", "bee");
    WriteFile(theirs.Path() + "/a", "old");
    // The file to be skipped comes first, so the arrival of "b" proves that the batch went on
    // after it.
    TDiskSource source({ours.Path() + "/a", ours.Path() + "/b"});
    TZmodemSender sender(source);
    const TPeerRun run = RunWithPeer(sender, {"rz", "-q", "-b", "-p"}, theirs.Path());
    ASSERT_TRUE(run.Finished) << Describe(run);
    EXPECT_EQ(ReadAll(theirs.Path() + "/a"), "old");
    EXPECT_EQ(ReadAll(theirs.Path() + "/b"), "bee");
    std::string closed;
    for (const auto& e : run.Events) {
        if (e.Kind == ETransferEvent::FileClosed) closed += e.File.Name + ":" + e.Text + ";";
    }
    // Both files are closed, in the order they were offered; only the skipped one carries a text.
    EXPECT_EQ(closed, "a:Skipped by the far end.;b:;");
    // The skipped file does not count as sent.
    EXPECT_EQ(sender.Figures().Files, 1u);
}

// ---- Python's xmodem package as a second XMODEM peer -----------------------

const char* kPythonPeer = R"(
import os, select, sys, tty
import xmodem
tty.setraw(0)
def getc(size, timeout=1):
    data = b''
    while len(data) < size:
        r, _, _ = select.select([0], [], [], timeout)
        if not r:
            return data or None
        chunk = os.read(0, size - len(data))
        if not chunk:
            return data or None
        data += chunk
    return data
def putc(data, timeout=1):
    os.write(1, data)
    return len(data)
what, mode, name = sys.argv[1], sys.argv[2], sys.argv[3]
m = xmodem.XMODEM(getc, putc, mode=mode)
if what == 'send':
    with open(name, 'rb') as f:
        ok = m.send(f, retry=16, timeout=10)
else:
    with open(name, 'wb') as f:
        ok = m.recv(f, crc_mode=(mode != 'xmodem-sum'), retry=16, timeout=10) is not None
sys.exit(0 if ok else 1)
)";

struct TPyCase {
    EXmodemKind Kind;
    bool WeSend;
    std::size_t Size;
};

class PythonXmodemPeer : public ::testing::TestWithParam<TPyCase> {};

TEST_P(PythonXmodemPeer, FileArrivesWithPaddingOnly) {
    const auto& c = GetParam();
    // The test is skipped, not failed, on a machine without the interpreter that the commands
    // below start by this same path.
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string data = c.Size == 256 ? AllByteValues() : RandomBytes(c.Size, 11);
    // Used as it stands when Python sends: the receiver picks checksum or CRC, so only the block
    // size has to be told. When Python receives a checksum transfer, "xmodem-sum" replaces it, and
    // the script turns that into crc_mode=False.
    const std::string mode = c.Kind == EXmodemKind::OneK ? "xmodem1k" : "xmodem";
    TScratchFolder ours, theirs;
    if (c.WeSend) {
        WriteFile(ours.Path() + "/f", data);
        TDiskSource source({ours.Path() + "/f"});
        TXmodemSender sender(c.Kind, source);
        const TPeerRun run =
            RunWithPeer(sender,
                        {"/usr/bin/python3", "-c", kPythonPeer, "recv",
                         c.Kind == EXmodemKind::Checksum ? "xmodem-sum" : mode, "got"},
                        theirs.Path());
        ASSERT_TRUE(run.Finished) << Describe(run);
        EXPECT_EQ(run.PeerStatus, 0) << Describe(run);
        // Not exact, as XMODEM carries no size: the script writes the padding of the last block
        // into the file too.
        ExpectSameFile(ReadAll(theirs.Path() + "/got"), data, false);
    } else {
        WriteFile(theirs.Path() + "/f", data);
        TDiskSink sink(ours.Path());
        TXmodemReceiver receiver(c.Kind, sink, "got");
        const TPeerRun run = RunWithPeer(
            receiver, {"/usr/bin/python3", "-c", kPythonPeer, "send", mode, "f"}, theirs.Path());
        ASSERT_TRUE(run.Finished) << Describe(run);
        EXPECT_EQ(run.PeerStatus, 0) << Describe(run);
        ExpectSameFile(ReadAll(ours.Path() + "/got"), data, false);
    }
}

// 129 bytes need a second block with 127 bytes of padding, 256 covers all byte values, and 100000
// bytes sent in 1024-byte blocks take 98 of them, 100352 bytes, with 352 of padding.
INSTANTIATE_TEST_SUITE_P(Cases, PythonXmodemPeer,
                         ::testing::Values(TPyCase{EXmodemKind::Checksum, true, 129},
                                           TPyCase{EXmodemKind::Crc, true, 256},
                                           TPyCase{EXmodemKind::OneK, true, 100000},
                                           TPyCase{EXmodemKind::Checksum, false, 1},
                                           TPyCase{EXmodemKind::Crc, false, 256},
                                           TPyCase{EXmodemKind::OneK, false, 100000}),
                         [](const auto& info) {
                             // Direction, kind and size together make the name unique, for example
                             // "receive_1k_100000".
                             return std::string(info.param.WeSend ? "send_" : "receive_") +
                                    (info.param.Kind == EXmodemKind::Checksum ? "sum_"
                                     : info.param.Kind == EXmodemKind::Crc    ? "crc_"
                                                                              : "1k_") +
                                    std::to_string(info.param.Size);
                         });

}  // namespace
